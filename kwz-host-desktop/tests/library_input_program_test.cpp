// The library view driven as a user drives it: the built program in a window of Xvfb, keys
// and pointer from xdotool, a library of MP3, FLAC, Ogg and M4A files and a clip made by
// ffmpeg, and the program's live report and mutagen as the witnesses.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/md5.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// The files in the Tracks page's order (by title), with their track numbers.
struct Song {
    const char* file;
    const char* title;
    const char* codec;
    int track;
};
const Song songs[] = {{"4.m4a", "Four", "aac", 4}, {"1.mp3", "One", "libmp3lame", 1}, {"3.ogg", "Three", "libvorbis", 3},
                      {"2.flac", "Two", "flac", 2}};

// Prints a file's title and genre, then every other tag as mutagen reads it, one per line.
const char* tag_dump = R"(import mutagen, sys
f = mutagen.File(sys.argv[1])
easy = mutagen.File(sys.argv[1], easy=True)
print('title', easy.get('title'))
print('genre', easy.get('genre'))
skip = {'TIT2', 'TCON', 'title', 'genre', '\xa9nam', '\xa9gen'}
for k in sorted(f.tags.keys()):
    if k.split(':')[0] not in skip and k.lower() not in skip:
        print(k, f.tags[k])
)";

class LibraryInputProgramSlow : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        const fs::path album = file("music") / "Quay";
        fs::create_directories(album);
        for (const Song& s : songs) {
            const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 "
                                        "-metadata title=" + std::string(s.title) +
                                        " -metadata artist=Quay -metadata album=Harbour -metadata genre=Ambient "
                                        "-metadata date=2021 -metadata track=" + std::to_string(s.track) + " -c:a " +
                                        s.codec + " '" + (album / s.file).string() + "'";
            ASSERT_EQ(testkit::shell(command), 0) << command;
        }
        const std::string clip = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x90:duration=10 -f lavfi "
                                 "-i sine=duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                                 (file("music") / "clip.mp4").string() + "'";
        ASSERT_EQ(testkit::shell(clip), 0) << clip;
        test::write_text(file("tags.py"), tag_dump);
        start();
        ASSERT_TRUE(wait([](const std::string& r) {
            return has(r, "\"library_tracks\": 4,") && has(r, "\"library_videos\": 1,") && has(r, "\"library_busy\": false,");
        })) << report();
        window_ = trimmed(xdotool("search --sync --pid " + std::to_string(pid_)));
        ASSERT_FALSE(window_.empty());
        xdotool("mousemove --window " + window_ + " 640 300");
        xdotool("windowfocus --sync " + window_);
    }
    void TearDown() override {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start() {
        std::vector<std::string> args = {SONDERQUAY_EXE, "--no-media-keys", "--data-dir=" + data().string(), "--window",
                                         "1280x720", "--report=" + file("r.json").string(), "--exit-after", "600",
                                         file("music").string()};
        pid_ = spawn(std::move(args), file("err"));
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text.substr(0, text.find('\n'));
    }
    void keys(const std::string& names) const { xdotool("key --delay 40 " + names); }
    void click_at(float x, float y) const {
        xdotool("mousemove --window " + window_ + " " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " click 1");
    }
    // Waits, for a generous while, until the live report satisfies `done`.
    bool wait(const std::function<bool(const std::string&)>& done) const {
        for (int i = 0; i < 3000; ++i) {
            if (done(report())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done(report());
    }
    bool wait_for(const std::string& part) const {
        const bool seen = wait([&](const std::string& r) { return has(r, part); });
        EXPECT_TRUE(seen) << "waited for " << part << "\n" << report();
        return seen;
    }
    // The centre of the first `"label":"..."` or `"key":"..."` entry's rectangle in the report.
    std::optional<std::pair<float, float>> centre_of(const std::string& name) const {
        const std::string r = report();
        const size_t at = r.find(name);
        if (at == std::string::npos) return std::nullopt;
        float x, y, w, h;
        const size_t rect = r.find("\"rect\":{", at);
        if (std::sscanf(r.c_str() + rect, "\"rect\":{\"x\":%f,\"y\":%f,\"w\":%f,\"h\":%f", &x, &y, &w, &h) != 4)
            return std::nullopt;
        return std::pair{x + w / 2, y + h / 2};
    }
    bool click_on(const std::string& name) {
        wait_for(name);
        const auto c = centre_of(name);
        EXPECT_TRUE(c) << name << "\n" << report();
        if (c) click_at(c->first, c->second);
        return c.has_value();
    }
    std::string tags(const Song& s) const {
        return testkit::run("/usr/bin/python3 '" + file("tags.py").string() + "' '" + song_path(s).string() + "'");
    }
    fs::path song_path(const Song& s) const { return file("music") / "Quay" / s.file; }
    std::string checksum(const Song& s) const {
        const std::string bytes = test::read_text(song_path(s));
        return testkit::md5_hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }

    pid_t pid_ = 0;
    std::string window_;
};

TEST_F(LibraryInputProgramSlow, APlaylistFromAnAlbumIsRenamedAndEdited) {
    // The album's menu from the keyboard, its submenu and the prompt by pointer.
    keys("1 Down shift+F10");
    ASSERT_TRUE(click_on("{\"label\":\"Add to playlist\""));
    ASSERT_TRUE(click_on("{\"label\":\"New playlist\u2026\""));
    ASSERT_TRUE(wait_for("\"prompt\": \"\","));
    xdotool("type --delay 30 'Road Trip'");
    ASSERT_TRUE(wait_for("\"prompt\": \"Road Trip\","));
    click_at(786, 372);  // the prompt's Create button at 1280 x 720
    EXPECT_TRUE(wait_for("\"last_status\": \"Made playlist Road Trip\""));
    ASSERT_TRUE(wait_for("\"playlists\": [{\"name\":\"Road Trip\",\"tracks\":[\"One\", \"Two\", \"Three\", \"Four\"]}]"));

    // Renamed through the playlist's menu from the menu key.
    keys("4 Down Menu");
    ASSERT_TRUE(click_on("{\"label\":\"Rename\u2026\""));
    ASSERT_TRUE(wait_for("\"prompt\": \"Road Trip\","));
    keys("--repeat 9 BackSpace");
    xdotool("type --delay 30 'Night Drive'");
    ASSERT_TRUE(wait_for("\"prompt\": \"Night Drive\","));
    keys("Return");
    ASSERT_TRUE(wait_for("{\"name\":\"Night Drive\",\"tracks\":[\"One\", \"Two\", \"Three\", \"Four\"]}"));

    // Opened: the first entry moved down one, then removed.
    keys("Return Down alt+Down");
    ASSERT_TRUE(wait_for("\"tracks\":[\"Two\", \"One\", \"Three\", \"Four\"]"));
    keys("Delete");
    EXPECT_TRUE(wait_for("\"tracks\":[\"Two\", \"Three\", \"Four\"]"));
}

TEST_F(LibraryInputProgramSlow, TheTagFormOnEveryKindOfFile) {
    keys("3");
    ASSERT_TRUE(wait_for("\"library_page\": 3,"));
    for (const Song& s : songs) {
        SCOPED_TRACE(s.file);
        const std::string before = tags(s), sum = checksum(s);
        keys("Down");
        // Cancel and Escape change nothing.
        for (const char* way : {"cancel", "escape"}) {
            keys("e");
            ASSERT_TRUE(wait_for("\"subtitle\":\"" + std::string(s.file) + "\""));
            xdotool("type x");
            ASSERT_TRUE(wait_for("\"value\":\"" + std::string(s.title) + "x\""));
            if (way == std::string("cancel")) click_on("{\"id\":1,\"label\":\"Cancel\"");
            else keys("Escape");
            ASSERT_TRUE(wait_for("\"tag_form\": null,"));
        }
        EXPECT_EQ(checksum(s), sum);
        // A new title (which keeps the page's order) and no genre.
        keys("e");
        ASSERT_TRUE(wait_for("\"subtitle\":\"" + std::string(s.file) + "\""));
        xdotool("type ' (live)'");
        click_on("{\"key\":\"genre\"");
        ASSERT_TRUE(wait_for("\"key\":\"genre\",\"value\":\"Ambient\",\"orig\":\"Ambient\",\"mixed\":false,\"focus\":true"));
        keys("--repeat 7 BackSpace");
        ASSERT_TRUE(wait_for("\"key\":\"genre\",\"value\":\"\""));
        click_on("{\"id\":0,\"label\":\"Save\"");
        ASSERT_TRUE(wait([&](const std::string&) { return checksum(s) != sum; })) << report();
        ASSERT_TRUE(wait_for("\"tag_form\": null,"));  // the form waits for its save, then closes
        std::string want = before;
        want.replace(want.find("['" + std::string(s.title) + "']"), std::strlen(s.title) + 4,
                     "['" + std::string(s.title) + " (live)']");
        want.replace(want.find("['Ambient']"), 11, "None");
        EXPECT_EQ(tags(s), want);
    }
}

TEST_F(LibraryInputProgramSlow, ADoubleClickedPosterPlaysOn) {
    keys("8");
    ASSERT_TRUE(wait_for("\"library_page\": 4,"));
    // The poster's middle, its play button, at 1280 x 720: the first click plays the clip and
    // brings the player up under the pointer before the second.
    xdotool("mousemove --window " + window_ + " 422 189 click --repeat 2 --delay 100 1");
    ASSERT_TRUE(wait([](const std::string& r) {
        return has(r, "\"mode\": \"player\",") && (has(r, "\"state\": \"Playing\",") || has(r, "\"state\": \"Paused\","));
    })) << report();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    EXPECT_EQ(field("title"), "\"clip.mp4\"");
}

TEST_F(LibraryInputProgramSlow, KeysReachAboutAndTheKeyboardMenu) {
    keys("F1");
    EXPECT_TRUE(wait_for("\"library_page\": 11,"));
    keys("3 Down shift+F10");
    EXPECT_TRUE(wait_for("{\"label\":\"Edit tags\u2026\""));
    keys("Escape");
    EXPECT_TRUE(wait_for("\"menu_levels\": 0,"));
    keys("Menu");
    EXPECT_TRUE(wait_for("{\"label\":\"Edit tags\u2026\""));
}

}  // namespace
}  // namespace kwz::host
