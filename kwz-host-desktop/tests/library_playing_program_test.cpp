// A library album played as a new user plays it: the built program under Xvfb adds the
// desktop's music folder on its first run, plays the album's last song from the Tracks page
// and hearts it; the screenshot shows the album's flat green cover and the filled heart. A
// second run from the same data folder finds the queue still joined to the library, plays the
// restored song to its end and quits, and the history keeps that play, finished.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

constexpr int green[] = {40, 200, 60};  // the album's cover, flat

class LibraryPlayingProgram : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(album());
        fs::create_directories(file("Clips"));
        ASSERT_EQ(testkit::shell(ffmpeg + "-f lavfi -i color=c=0x28c83c:size=64x64 -frames:v 1 '" +
                                 (album() / "cover.png").string() + "'"),
                  0);
        make_songs();
        extra_env = "'XDG_MUSIC_DIR=" + music().string() + "' 'XDG_VIDEOS_DIR=" + file("Clips").string() + "'";
    }
    // The songs last as long as the script's times: a rerun at stretched times hears the
    // same share of each song, so its presses find the same song and the same plays count.
    void make_songs() {
        songs_stretch = stretch;
        for (const char* title : {"Alpha", "Beta"}) {
            const std::string command = ffmpeg + "-f lavfi -i sine=frequency=440:duration=" +
                                        std::to_string(int(6 * stretch)) + " -metadata title=" + title +
                                        " -metadata artist=Quay -metadata album=Harbour '" +
                                        (album() / (std::string(title) + ".flac")).string() + "'";
            ASSERT_EQ(testkit::shell(command), 0) << command;
        }
    }
    fs::path music() const { return file("music"); }
    fs::path album() const { return music() / "Harbour"; }
    // The queue's rows as the report gives them: both songs, from the library.
    std::string rows() const {
        const std::string ms = std::to_string(int(6000 * songs_stretch));
        return "[{\"title\":\"Alpha\",\"duration_ms\":" + ms + ",\"library\":true}, {\"title\":\"Beta\",\"duration_ms\":" +
               ms + ",\"library\":true}]";
    }
    // The stored history, oldest play first.
    std::vector<library::Play> plays() const {
        const std::string bytes = stored("library/history");
        library::Library lib;
        if (!library::load_history(lib, std::vector<uint8_t>(bytes.begin(), bytes.end()))) return {};
        return lib.plays;
    }
    // Every stored play is one of the song: a play counts once 30 s or half of it was heard.
    bool only_heard_plays_of(std::string_view song) const {
        const auto heard_enough = uint32_t(std::min(30'000.0, 3'000 * songs_stretch));
        return std::ranges::all_of(plays(), [&](const library::Play& p) {
            return p.key.starts_with(std::string(song) + ".flac|") && p.listened_ms >= heard_enough;
        });
    }
    // What the first run's report and screenshot miss, or nothing.
    std::string first_run_misses(const fs::path& shot) const;

    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    double songs_stretch = 1;
};

// Where the player bar's cover, the Now playing cover and its heart sit at 1280 x 720.
struct Spots {
    ui::Rect bar_cover, cover, heart;
};
Spots spots() {
    ui::Ui shell(true);
    shell.set_size(1280, 720, 1);
    shell.set_library_open(true);
    shell.show_page(ui::page::now_playing);
    ui::ViewModel view;
    view.state = ui::PlaybackState::Playing;
    view.library_item = 1;
    const auto g = ui::LibraryGeometry::compute(shell, false, true, ui::LibraryContext{ui::empty_library()});
    const auto l = ui::now_playing_layout(1, g, view);
    return {g.bar_cover, l.cover, l.heart.value_or(ui::Rect{})};
}

int count_in(const Picture& p, const ui::Rect& r, const int (&rgb)[3]) {
    return p.count_near(uint32_t(r.x), uint32_t(r.y), uint32_t(r.x + r.w), uint32_t(r.y + r.h), rgb[0], rgb[1], rgb[2]);
}

std::string LibraryPlayingProgram::first_run_misses(const fs::path& shot) const {
    std::string misses;
    auto want = [&](bool ok, const std::string& what) { misses += ok ? "" : what + "; "; };
    want(field("title") == "\"Beta\"", "the last song playing");
    want(field("queue_rows") == rows(), "the queue rows from the library");
    want(field("favorite") == "true", "a favourite");
    // Some 2 s of the 6 s song are heard, too few for a play; a frame that stalls adds up to
    // 2 s more, so what is asked is that nothing counts that was not heard long enough.
    want(only_heard_plays_of("harbour/beta"), "only plays heard long enough");
    const auto picture = read_picture(shot);
    if (!picture || picture->width != 1280 || picture->height != 720) return misses + "a 1280 x 720 screenshot";
    ui::Palette::builtin().apply_globals();
    const ui::Rgba heart = ui::color(ui::Slot::Magenta400);
    const int magenta[] = {heart.r(), heart.g(), heart.b()};
    const Spots at = spots();
    want(count_in(*picture, at.bar_cover, green) > int(at.bar_cover.w * at.bar_cover.h / 2), "the bar's cover");
    want(count_in(*picture, at.cover, green) > int(at.cover.w * at.cover.h / 2), "the Now playing cover");
    want(count_in(*picture, at.heart, magenta) > 60, "a filled heart");
    return misses;
}

TEST_F(LibraryPlayingProgram, CoverHeartQueueRowsAndARestart) {
    // The Tracks page, its last song played, Now playing and the heart, the screenshot, and
    // quit before half the song is heard.
    const fs::path shot = file("shot.png");
    before_each_run = [&] {
        fs::remove(shot);
        if (stretch != songs_stretch) make_songs();
    };
    const auto got = run_until({"--window", "1280x720", "--press", "2:3", "--press", "2.2:Down", "--press", "2.4:Down",
                                "--press", "2.6:Enter", "--press", "3.2:6", "--press", "3.6:ctrl+f", "--screenshot",
                                shot.string(), "--screenshot-after", "4.4", "--exit-after", "4.8", "--report",
                                file("r.json").string()},
                               [&](const test::Outcome&) { return first_run_misses(shot).empty(); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(first_run_misses(shot), "") << report();
    EXPECT_EQ(stored("desktop/roots"), file("Clips").string() + "\n" + music().string());

    // The next run restores the queue joined to the library: its rows and the heart. The
    // restored song plays to its end and the program quits right after: the history keeps
    // that play, finished.
    before_each_run = nullptr;
    const size_t plays_before = plays().size();
    auto played_to_the_end = [&] {
        const auto p = plays();
        return p.size() == plays_before + 1 && p.back().finished && only_heard_plays_of("harbour/beta");
    };
    const auto again = run_until({"--window", "1280x720", "--press", "1:k", "--exit-after", "9", "--report",
                                  file("r.json").string()},
                                 [&](const test::Outcome&) { return field("state") == "\"Ended\"" && played_to_the_end(); });
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(field("queue_rows"), rows()) << report();
    EXPECT_EQ(field("title"), "\"Beta\"");
    EXPECT_EQ(field("state"), "\"Ended\"");
    EXPECT_EQ(field("favorite"), "true");
    EXPECT_EQ(field("first_run"), "false");
    EXPECT_TRUE(played_to_the_end()) << "one more play of the restored song, finished, in the history";
}

}  // namespace
}  // namespace kwz::host
