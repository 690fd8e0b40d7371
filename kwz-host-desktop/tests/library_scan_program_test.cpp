// The first start's scan as a new user meets it: the built program under Xvfb adds a music
// folder of a few hundred songs and an empty videos folder, and its status line, read from the
// live report as the window runs, says nothing of the library until both folders are in.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class LibraryScanProgram : public test::ProgramTest {};

TEST_F(LibraryScanProgram, TheFirstScanIsToldOnceBothFoldersAreIn) {
    const fs::path music = file("music"), videos = file("videos");
    fs::create_directories(music);
    fs::create_directories(videos);
    // One short song under three hundred names.
    const std::string song = (music / "0.wav").string();
    ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.2 -ar 8000 -ac 1 '" + song + "'"), 0);
    for (int i = 1; i < 300; ++i) fs::copy_file(song, music / (std::to_string(i) + ".wav"));

    const pid_t pid = spawn({program, "--no-media-keys", "--data-dir=" + data().string(), "--report=" + file("r.json").string(),
                             "--exit-after", "120"},
                            file("err"), {"XDG_MUSIC_DIR=" + music.string(), "XDG_VIDEOS_DIR=" + videos.string()});
    ASSERT_GT(pid, 0);
    const std::string summary = "\"Library updated: 300 tracks (300 new, 0 changed, 0 gone)\"";
    std::vector<std::string> said_before;  // every other status text shown, in turn
    const auto start = std::chrono::steady_clock::now();
    // One read of the report a turn: the summary may land between two.
    for (std::string status; (status = field("last_status")) != summary &&
                             std::chrono::steady_clock::now() - start < std::chrono::seconds(60) &&
                             ::waitpid(pid, nullptr, WNOHANG) == 0;) {
        if (status != "<missing>" && status != "null" && (said_before.empty() || said_before.back() != status))
            said_before.push_back(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string seen = report();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(said_before, std::vector<std::string>{});
    EXPECT_TRUE(has(seen, "\"last_status\": " + summary + ",")) << seen << test::read_text(file("err"));
    EXPECT_TRUE(has(seen, "\"library_tracks\": 300,")) << seen;
}

}  // namespace
}  // namespace kwz::host
