// Paths typed in a terminal, as a user meets them later: the built program under Xvfb is
// started in one folder with relative paths of songs, a play list and a library folder, then
// started again from another folder, as a desktop launcher does, and finds all of them; or,
// where the start folder cannot name them in full, finds none of them stored.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/deep_folder.h"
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
    // Songs "One" and "Two" in typed/alb, a play list in typed/lists naming "Two", and a library
    // folder typed/lib.
    fs::path typed_tree() {
        const fs::path typed = file("typed");
        song(typed / "alb" / "t1.flac", "One", "30");
        song(typed / "alb" / "t2.flac", "Two", "30");
        song(typed / "lib" / "s.flac", "Lib", "1");
        fs::create_directories(typed / "lists");
        test::write_text(typed / "lists" / "more.m3u8", "../alb/t2.flac\n");
        return typed;
    }
    // A start without arguments from `from` (else the test's own folder) restores no queue.
    void expect_nothing_restored(const std::string& r, const fs::path& from = {}) {
        start_folder = from;
        remove_start_folder = false;
        before_each_run = nullptr;
        run_until({"--exit-after", "1", "--report", r},
                  [&](const test::Outcome&) { return field("state") != "<missing>"; });
        EXPECT_EQ(field("queue_len"), "0") << report();
        EXPECT_EQ(field("state"), "\"Idle\"");
        EXPECT_EQ(field("title"), "\"\"");
    }
};

TEST_F(StartFolderProgram, WhatATerminalStartStoredIsFoundFromAnotherFolder) {
    const fs::path typed = typed_tree(), elsewhere = file("elsewhere");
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

// From a folder deeper than a path may be long, a name as typed still opens, as the system
// resolves it from there. No later start could, so the name is not saved, a folder named so
// becomes no library root, and one notice says both.
TEST_F(StartFolderProgram, ADeepFolderOpensNamesAsTypedAndStoresNone) {
    song(file("made") / "b.flac", "Bee", "30");
    song(file("made") / "s.flac", "Lib", "1");
    fs::create_directories(file("deep"));
    const test::DeepFolder deep(file("deep"));
    ASSERT_TRUE(deep.put("b.flac", file("made") / "b.flac"));
    ASSERT_TRUE(deep.put("lib/s.flac", file("made") / "s.flac"));
    const std::string r = file("r.json").string();

    start_folder = deep.path();
    run_until({"--exit-after", "2", "--report", r, "b.flac", "lib"},
              [&](const test::Outcome&) { return field("state") == "\"Playing\""; });
    EXPECT_EQ(field("title"), "\"Bee\"") << report();
    EXPECT_EQ(field("failure"), "null");
    EXPECT_EQ(field("queue_len"), "1");
    EXPECT_EQ(field("library_roots"), "[]");
    EXPECT_EQ(field("last_status"), "\"The folder Sonderquay was started in is too deep for a full path: lib can't be "
                                    "added to the library, and b.flac won't be in the queue at the next start.\"");
    EXPECT_EQ(stored("desktop/roots"), "<none>");
    expect_nothing_restored(r);
}

// From a folder removed under the shell, names through ".." still open, as the system resolves
// them; joined to another folder at a later start they would name other files, so none is
// saved: not the file, not the entries of a list named so, not a folder as a library root.
TEST_F(StartFolderProgram, AGoneStartFolderOpensNamesAsTypedAndStoresNone) {
    const fs::path typed = typed_tree(), elsewhere = file("elsewhere");
    song(elsewhere / "alb" / "t1.flac", "Other", "30");
    fs::create_directories(elsewhere / "sub");
    const std::string r = file("r.json").string();

    start_folder = typed / "sub";
    remove_start_folder = true;
    before_each_run = [&] { fs::create_directories(start_folder); };
    run_until({"--exit-after", "2", "--report", r, "../alb/t1.flac", "../lists/more.m3u8", "../lib"},
              [&](const test::Outcome&) { return field("queue_len") == "2"; });
    EXPECT_FALSE(fs::exists(start_folder));
    EXPECT_EQ(field("title"), "\"One\"") << report();
    EXPECT_EQ(field("failure"), "null");
    EXPECT_EQ(field("queue_len"), "2");
    EXPECT_EQ(field("library_roots"), "[]");
    EXPECT_EQ(field("last_status"), "\"The folder Sonderquay was started in is gone: ../lib can't be added to the "
                                    "library, and ../alb/t1.flac and ../lists/more.m3u8 won't be in the queue at the "
                                    "next start.\"");
    EXPECT_EQ(stored("desktop/roots"), "<none>");
    expect_nothing_restored(r, elsewhere / "sub");  // where "../alb/t1.flac" names another song
}

}  // namespace
}  // namespace kwz::host
