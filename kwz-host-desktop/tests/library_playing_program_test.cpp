// A library album played as a new user plays it: the built program under Xvfb adds the
// desktop's music folder on its first run, plays the album's first song from the Tracks page
// and hearts it; the screenshot shows the album's flat green cover and the filled heart, and
// a second run from the same data folder finds the queue still joined to the library.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

constexpr int green[] = {40, 200, 60};  // the album's cover, flat

class LibraryPlayingProgram : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        const fs::path album = music() / "Harbour";
        fs::create_directories(album);
        fs::create_directories(file("Clips"));
        const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
        ASSERT_EQ(std::system((ffmpeg + "-f lavfi -i color=c=0x28c83c:size=64x64 -frames:v 1 '" +
                               (album / "cover.png").string() + "'").c_str()),
                  0);
        for (const char* title : {"Alpha", "Beta"}) {
            const std::string command = ffmpeg + "-f lavfi -i sine=frequency=440:duration=6 -metadata title=" + title +
                                        " -metadata artist=Quay -metadata album=Harbour '" +
                                        (album / (std::string(title) + ".flac")).string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        extra_env = "'XDG_MUSIC_DIR=" + music().string() + "' 'XDG_VIDEOS_DIR=" + file("Clips").string() + "'";
    }
    fs::path music() const { return file("music"); }
    // The plays in the stored history, and whether the first one reached its end.
    std::pair<size_t, bool> history() const {
        const std::string bytes = stored("library/history");
        library::Library lib;
        if (!library::load_history(lib, std::vector<uint8_t>(bytes.begin(), bytes.end())) || lib.plays.empty())
            return {0, false};
        return {lib.plays.size(), lib.plays.front().finished};
    }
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

// Off for now: its runs reach the Tracks page, play, heart and show the cover and queue rows,
// but when the first run misses a check, the reruns at stretched times let the second song
// play long enough to count too, so the history check needs to follow the stretch.
TEST_F(LibraryPlayingProgram, DISABLED_CoverHeartQueueRowsAndARestart) {
    const std::string rows = "[{\"title\":\"Alpha\",\"duration_ms\":6000,\"library\":true}, "
                             "{\"title\":\"Beta\",\"duration_ms\":6000,\"library\":true}]";
    const fs::path shot = file("shot.png");
    // The Tracks page, its first song played, Now playing and the heart, the screenshot; then
    // the second song, hearted too, plays when the program quits.
    const auto got = run_until({"--window", "1280x720", "--press", "2:3", "--press", "2.3:Down", "--press", "2.6:Enter",
                                "--press", "3.2:6", "--press", "3.6:ctrl+f", "--screenshot", shot.string(),
                                "--screenshot-after", "4.4", "--press", "9.6:ctrl+f", "--exit-after", "10", "--report",
                                file("r.json").string()},
                               [&](const test::Outcome&) {
                                   return field("favorite") == "true" && field("queue_rows") == rows &&
                                          history() == std::pair<size_t, bool>{1, true};
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(stored("desktop/roots"), file("Clips").string() + "\n" + music().string());
    EXPECT_EQ(field("title"), "\"Beta\"") << report();
    EXPECT_EQ(field("queue_rows"), rows);
    EXPECT_EQ(field("favorite"), "true");
    EXPECT_EQ(history(), (std::pair<size_t, bool>{1, true})) << "the song played to its end, in the history";

    const auto picture = read_picture(shot);
    ASSERT_TRUE(picture);
    ui::Palette::builtin().apply_globals();
    const ui::Rgba heart = ui::color(ui::Slot::Magenta400);
    const int magenta[] = {heart.r(), heart.g(), heart.b()};
    const Spots at = spots();
    EXPECT_GT(count_in(*picture, at.bar_cover, green), int(at.bar_cover.w * at.bar_cover.h / 2)) << "the bar's cover";
    EXPECT_GT(count_in(*picture, at.cover, green), int(at.cover.w * at.cover.h / 2)) << "the Now playing cover";
    EXPECT_GT(count_in(*picture, at.heart, magenta), 60) << "a filled heart";

    // The next run restores the queue joined to the library: its rows, the heart, and a play
    // of the restored song (too short to resume, so from its start) counts in the history.
    const auto again = run_until({"--window", "1280x720", "--press", "1:k", "--exit-after", "5.5", "--report",
                                  file("r.json").string()},
                                 [&](const test::Outcome&) { return history().first == 2; });
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(field("queue_rows"), rows) << report();
    EXPECT_EQ(field("title"), "\"Beta\"");
    EXPECT_EQ(field("favorite"), "true");
    EXPECT_EQ(field("first_run"), "false");
    EXPECT_EQ(history().first, 2u);
}

}  // namespace
}  // namespace kwz::host
