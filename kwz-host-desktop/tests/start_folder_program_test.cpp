// Paths typed in a terminal, as a user meets them later: the built program under Xvfb is
// started in one folder with relative paths of songs, a play list and a library folder, then
// started again from another folder, as a desktop launcher does, and finds all of them.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class StartFolderProgram : public test::ProgramTest {
protected:
    void song(const fs::path& path, const std::string& title, const char* seconds) {
        fs::create_directories(path.parent_path());
        ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=" + std::string(seconds) +
                                 " -ar 8000 -metadata title=" + title + " '" + path.string() + "'"),
                  0);
    }
};

TEST_F(StartFolderProgram, WhatATerminalStartStoredIsFoundFromAnotherFolder) {
    const fs::path typed = file("typed"), elsewhere = file("elsewhere");
    song(typed / "alb" / "t1.flac", "One", "30");
    song(typed / "alb" / "t2.flac", "Two", "30");
    song(typed / "lib" / "s.flac", "Lib", "1");
    fs::create_directories(typed / "lists");
    test::write_text(typed / "lists" / "more.m3u8", "../alb/t2.flac\n");
    fs::create_directories(elsewhere);
    const std::string r = file("r.json").string();

    start_folder = typed;
    run_until({"--exit-after", "2", "--report", r, "alb/./t1.flac", "lists/more.m3u8", "lib/"},
              [&](const test::Outcome&) { return field("queue_len") == "2" && field("library_tracks") == "1"; });
    ASSERT_EQ(field("queue_len"), "2") << report();
    EXPECT_EQ(stored("desktop/roots"), (typed / "lib").string());

    start_folder = elsewhere;
    auto restored = [&](const test::Outcome&) {
        return field("state") == "\"Paused\"" && field("library_tracks") == "1";
    };
    ASSERT_EQ(run_until({"--exit-after", "2", "--report", r}, restored).code, 0);
    EXPECT_EQ(field("title"), "\"One\"") << report();
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    EXPECT_EQ(field("failure"), "null");
    EXPECT_EQ(field("queue_len"), "2");
    EXPECT_EQ(field("library_roots_connected"), "1");
    EXPECT_EQ(field("library_tracks"), "1");

    // The play list's entry, joined to the list's folder, is found too.
    run_until({"--press", "1.5:n", "--exit-after", "2.5", "--report", r},
              [&](const test::Outcome&) { return field("title") == "\"Two\""; });
    EXPECT_EQ(field("title"), "\"Two\"") << report();
    EXPECT_EQ(field("failure"), "null");
    EXPECT_EQ(field("queue_len"), "2");
}

}  // namespace
}  // namespace kwz::host
