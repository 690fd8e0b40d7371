// One writer per data folder, as a user meets it: the built program running under Xvfb, a
// second start on the same folder, keys from xdotool and the live report as the witness.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

#include "kwz-host-desktop/src/handover.h"
#include "kwz-host-desktop/tests/bus_support.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class InstanceProgram : public test::ProgramTest {
protected:
    void TearDown() override {
        if (first_ > 0 && ::waitpid(first_, nullptr, WNOHANG) == 0) {
            ::kill(first_, SIGKILL);
            ::waitpid(first_, nullptr, 0);
        }
    }
    // The first instance, with a live report, until the test ends it.
    void start_first(std::vector<std::string> args) {
        args.insert(args.begin(), {SONDERQUAY_EXE, "--no-media-keys", "--data-dir=" + data().string(), "--window",
                                   "1280x720", "--report=" + file("first.json").string(), "--exit-after", "600"});
        first_ = spawn(std::move(args), file("first.err"));
    }
    bool first_shows(const std::string& part) const {
        return eventually([&] { return has(test::read_text(file("first.json")), part); });
    }
    // Ends the first instance the way a desktop does (SIGTERM closes the window).
    int end_first() {
        ::kill(first_, SIGTERM);
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(first_, &status, WNOHANG) == first_; });
        first_ = 0;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Presses `keys` (xdotool's names) in the window of `pid`.
    void press(pid_t pid, const std::string& keys) const {
        std::string window = xdotool("search --sync --pid " + std::to_string(pid));
        window = window.substr(0, window.find('\n'));
        xdotool("windowfocus --sync " + window);
        xdotool("key --delay 40 " + keys);
    }
    // Hearts the first song of the Songs page in a window (the first unless told), whose live
    // report it reads.
    bool add_favourite(const fs::path& report, pid_t pid = 0) const {
        press(pid ? pid : first_, "3");
        if (!shows(report, "\"library_page\": 3,")) return false;
        press(pid ? pid : first_, "Down ctrl+f");
        return shows(report, "\"last_status\": \"Added One to favorites\"");
    }
    // Makes the playlist "mix" of the song under the cursor, through its menu.
    bool add_playlist(const fs::path& report, pid_t pid) const {
        press(pid, "shift+F10");
        if (!shows(report, "\"menu_levels\": 1,")) return false;
        press(pid, "Down Down Down Right Return");  // Add to playlist, New playlist...
        if (!shows(report, "\"prompt\": \"\",")) return false;
        press(pid, "m i x Return");
        return shows(report, "\"last_status\": \"Made playlist mix\"");
    }
    // The next start sees the favourite: its heart key takes it away.
    void next_start_has_the_favourite() {
        const test::Outcome next = run_until(
            {"--exit-after", "3", "--report=" + file("r.json").string(), "--press", "1:3", "--press", "1.5:Down",
             "--press", "2:ctrl+f"},
            [&](const test::Outcome&) { return has(report(), "\"last_status\": \"Removed One from favorites\""); });
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_TRUE(has(report(), "\"last_status\": \"Removed One from favorites\"")) << report();
    }
    void make_song(const fs::path& path, const char* title) const {
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "
                                    "-metadata title=" + std::string(title) + " -c:a flac '" + path.string() + "'";
        ASSERT_EQ(testkit::shell(command), 0) << command;
    }

    // A start of the program with a live report, its error output beside it.
    pid_t start(const fs::path& data, const fs::path& report, std::vector<std::string> args) const {
        args.insert(args.begin(), {SONDERQUAY_EXE, "--no-media-keys", "--data-dir=" + data.string(),
                                   "--report=" + report.string()});
        fs::path err = report;
        return spawn(std::move(args), err.replace_extension(".err"));
    }
    static bool shows(const fs::path& report, const std::string& part) {
        return eventually([&] { return has(test::read_text(report), part); });
    }
    static int end(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The data folder gone at once: a window writing into it meanwhile cannot make the
    // removal fail.
    void gone() const {
        fs::rename(data(), file("gone"));
        fs::remove_all(file("gone"));
    }

    pid_t first_ = 0;
};

TEST_F(InstanceProgram, ASecondStartHandsItsFileToTheFirstAndNothingIsLost) {
    fs::create_directories(file("music"));
    make_song(file("music") / "one.flac", "One");
    make_song(file("extra.flac"), "Extra");
    start_first({"--paused", file("music").string()});
    ASSERT_TRUE(first_shows("\"library_tracks\": 1,")) << test::read_text(file("first.err"));
    ASSERT_TRUE(first_shows("\"library_busy\": false,"));

    // A favourite made in the first window.
    ASSERT_TRUE(add_favourite(file("first.json")));

    // The second start hands its file over and ends, long before its own exit time.
    const test::Outcome second = run({file("extra.flac").string(), "--exit-after", "30"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_LT(second.seconds, 25);
    EXPECT_TRUE(first_shows("\"title\": \"Extra\",")) << test::read_text(file("first.json"));
    EXPECT_TRUE(first_shows("\"queue_len\": 1,"));

    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
    EXPECT_NE(stored("library/favorites"), "<none>");
    next_start_has_the_favourite();
}

// A dozen clients that connect and say nothing, or stop halfway, do not turn a real second
// start away: it still hands its file over and ends.
TEST_F(InstanceProgram, StalledClientsDoNotTurnASecondStartAway) {
    make_song(file("extra.flac"), "Extra");
    start_first({"--paused"});
    ASSERT_TRUE(first_shows("\"frames_presented\"")) << test::read_text(file("first.err"));
    const auto socket = handover::socket_path(data());
    ASSERT_TRUE(socket) << socket.error();
    std::vector<int> stalled;
    for (int i = 0; i < 12; ++i) {
        const int fd = test::connect_unix(*socket);
        ASSERT_GE(fd, 0);
        if (i % 2 == 0) {
            ASSERT_EQ(::send(fd, "KWZO\x01/half", 10, MSG_NOSIGNAL), 10);
        }
        stalled.push_back(fd);
    }
    const test::Outcome second = run({file("extra.flac").string(), "--exit-after", "30"});
    for (const int fd : stalled) ::close(fd);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_LT(second.seconds, 25);
    EXPECT_TRUE(first_shows("\"title\": \"Extra\",")) << test::read_text(file("first.json"));
    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
}

TEST_F(InstanceProgram, ASecondStartWithoutFilesSavesNothingAndSaysSo) {
    start_first({"--paused"});
    ASSERT_TRUE(first_shows("\"frames_presented\""));

    const test::Outcome second =
        run({"--window", "800x600", "--exit-after", "2", "--report=" + file("second.json").string()});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(has(second.err, "changes made in this window will not be saved")) << second.err;
    EXPECT_TRUE(has(test::read_text(file("second.json")), "\"read_only\": \"Another Sonderquay window is using"));
    // Its quit wrote no window size; the first's quit does.
    EXPECT_EQ(stored("desktop/window"), "<none>");
    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
}

// Two starts at the same moment with different files, on a folder no window holds yet: one
// keeps its window, the other hands its file over, and both files are queued in the window.
// Several times, as which start wins is the system's choice.
TEST_F(InstanceProgram, TwoStartsAtOnceQueueBothFiles) {
    make_song(file("a.flac"), "Alpha");
    make_song(file("b.flac"), "Beta");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = dir_ / ("round" + std::to_string(round));
        fs::create_directories(folder);
        pid_t starts[2];
        for (int i = 0; i < 2; ++i) {
            const std::string name = i == 0 ? "a" : "b";
            starts[i] = start(folder / "data", folder / (name + ".json"),
                              {"--paused", "--window", "640x360", "--exit-after", "600", file((name + ".flac").c_str())});
        }
        int status = 0, handed = -1;
        const bool one_ended = eventually([&] {
            for (int i = 0; i < 2 && handed < 0; ++i)
                if (::waitpid(starts[i], &status, WNOHANG) == starts[i]) handed = i;
            return handed >= 0;
        });
        if (!one_ended) {
            end(starts[0]);
            end(starts[1]);
            FAIL() << "both starts kept a window";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_text(folder / (handed ? "b.err" : "a.err"));
        const fs::path report = folder / (handed ? "a.json" : "b.json");
        const bool both = shows(report, "\"queue_len\": 2,") && shows(report, "a.flac") && shows(report, "b.flac");
        EXPECT_EQ(end(starts[1 - handed]), 0);
        EXPECT_TRUE(both) << test::read_text(report);
    }
}

// A window whose lock file went away takes the lock again, so a later start hands over or
// saves nothing; when a start took the folder first, the window stops saving and says so.
TEST_F(InstanceProgram, AWindowWhoseLockFileWentAwayTakesItAgainOrStopsSaving) {
    start_first({"--paused"});
    ASSERT_TRUE(first_shows("\"frames_presented\""));
    gone();
    ASSERT_TRUE(eventually([&] { return fs::exists(data() / "instance.lock"); }));
    const test::Outcome second =
        run({"--window", "800x600", "--exit-after", "2", "--report=" + file("second.json").string()});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(has(test::read_text(file("second.json")), "\"read_only\": \"Another Sonderquay window is using"))
        << test::read_text(file("second.json"));

    // Stopped, the window cannot see its lock file go before the next start takes the folder.
    ::kill(first_, SIGSTOP);
    fs::remove(data() / "instance.lock");
    const pid_t third = start(data(), file("third.json"), {"--window", "800x600", "--exit-after", "600"});
    const bool third_writes = shows(file("third.json"), "\"read_only\": null,");
    ::kill(first_, SIGCONT);
    EXPECT_TRUE(third_writes) << test::read_text(file("third.err"));
    EXPECT_TRUE(first_shows("\"read_only\": \"Another Sonderquay window took over this library"))
        << test::read_text(file("first.json"));
    EXPECT_TRUE(has(test::read_text(file("first.err")), "no longer holds the data folder"));
    EXPECT_EQ(end(third), 0);
    EXPECT_EQ(stored("desktop/window"), "800 600 0");
    EXPECT_EQ(end_first(), 0);
    EXPECT_EQ(stored("desktop/window"), "800 600 0");  // the first wrote nothing at its quit
}

// A window whose lock file went away and cannot be made again (its folder read-only for a
// while; a folder swapped in for it, then removed) saves nothing and says why, trying again
// every few seconds. Once it holds the lock anew, a favourite made meanwhile and a data file
// removed meanwhile are on disk, and the next start has them; before, it stopped saving for
// the rest of its run.
TEST_F(InstanceProgram, AWindowThatCannotMakeItsLockFileAgainSavesOnceItCan) {
    const fs::path lock = data() / "instance.lock", swapped = data() / "swapped";
    const struct {
        const char* name;
        const char* why;
        std::function<void()> block, clear;
    } cases[] = {
        {"read-only folder", "the data folder is read-only",
         [&] {
             fs::permissions(data(), fs::perms(0500));
             fs::remove(lock);
         },
         [&] { fs::permissions(data(), fs::perms(0700)); }},
        {"folder swapped in", "something that is not a file has its name; remove it",
         [&] {
             fs::create_directory(swapped);
             ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, lock.c_str(), RENAME_EXCHANGE), 0);
         },
         [&] { fs::remove(lock); }},
    };
    const fs::path index = data() / "library%2findex.bin", favourites = data() / "library%2ffavorites.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run as a user the folder's permissions bind, with its music and report in its home.
        fs::remove_all(data());
        fs::remove_all(home());
        for (const fs::path& own : {data(), home()}) {
            fs::create_directories(own);
            if (test::is_root()) {
                ASSERT_EQ(::chown(own.c_str(), testkit::unprivileged_uid, testkit::unprivileged_uid), 0);
            }
        }
        make_song(home() / "one.flac", "One");
        unprivileged = true;
        const fs::path report = home() / "first.json";
        first_ = start(data(), report, {"--paused", "--window", "1280x720", "--exit-after", "600", home().string()});
        ASSERT_TRUE(shows(report, "\"library_busy\": false,")) << test::read_text(home() / "first.err");
        ASSERT_TRUE(shows(report, "\"library_tracks\": 1,"));
        ASSERT_TRUE(eventually([&] { return fs::exists(index); }));
        const std::string favourites_before = test::read_text(favourites);

        c.block();
        EXPECT_TRUE(shows(report, "\"read_only\": \"This library's lock file is gone and cannot be made again (" +
                                      std::string(c.why) + "): changes made here are not saved until it can be\""))
            << test::read_text(report);
        ASSERT_TRUE(add_favourite(report));
        fs::remove(index);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(test::read_text(favourites), favourites_before);
        EXPECT_TRUE(has(test::read_text(report), "\"read_only\": \"This library's lock file is gone"));

        c.clear();
        const auto cleared = std::chrono::steady_clock::now();
        EXPECT_TRUE(shows(report, "\"read_only\": null,")) << test::read_text(report);
        const bool saved = eventually([&] { return fs::exists(index) && test::read_text(favourites) != favourites_before; });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - cleared;
        EXPECT_TRUE(saved) << test::read_text(home() / "first.err");
        if (saved) std::cout << c.name << ": saved again " << took.count() << " s after the way was clear\n";
        EXPECT_EQ(end_first(), 0) << test::read_text(home() / "first.err");
        EXPECT_TRUE(fs::exists(index));
        next_start_has_the_favourite();
        EXPECT_TRUE(fs::exists(index));
    }
}

// A lock file left by a run as another user (root here) cannot be opened to lock: every
// window this user starts on the folder saves nothing and says why, where before each one
// wrote the folder beside the others.
TEST_F(InstanceProgram, ALockFileThisUserCannotOpenGivesWindowsThatSaveNothing) {
    fs::create_directories(data());
    fs::create_directories(home());
    test::write_text(data() / "instance.lock", "");
    fs::permissions(data() / "instance.lock", fs::perms(0444));
    for (const fs::path& own : {data(), home()}) {
        if (test::is_root()) {
            ASSERT_EQ(::chown(own.c_str(), testkit::unprivileged_uid, testkit::unprivileged_uid), 0);
        }
    }
    unprivileged = true;
    const std::string notice = "\"read_only\": \"The data folder cannot be locked (Permission denied): changes made "
                               "here will not be saved\"";
    const pid_t first = start(data(), home() / "first.json", {"--exit-after", "600"});
    const bool first_says = shows(home() / "first.json", notice);
    const pid_t second = start(data(), home() / "second.json", {"--exit-after", "600"});
    const bool second_says = shows(home() / "second.json", notice);
    EXPECT_TRUE(first_says) << test::read_text(home() / "first.err");
    EXPECT_TRUE(second_says) << test::read_text(home() / "second.err");
    EXPECT_TRUE(has(test::read_text(home() / "second.json"), "\"last_status\": \"The data folder cannot be locked"));
    EXPECT_EQ(end(second), 0);
    EXPECT_EQ(end(first), 0);
    EXPECT_TRUE(has(test::read_text(home() / "first.err"), "cannot lock the data folder"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"instance.lock"});
}

// The regular files of a folder but the instance's own (its lock and the record of its take), by
// name and bytes; none while it is missing.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(dir, missing))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("instance."))
            files[entry.path().filename().string()] = test::read_text(entry.path());
    return files;
}

// The data files of a running window removed under it (all of them, as rm -f DATA/* does,
// or the whole folder) come back while it runs, each with the value it held, and are still
// so after its quit; before, a window wrote back only its size and position, and later the
// rest but the resume positions of files other than the open one.
TEST_F(InstanceProgram, DataFilesRemovedUnderAWindowComeBackAtOnce) {
    fs::create_directories(file("music"));
    make_song(file("music") / "one.flac", "One");
    // A library with a favourite and a play heard to its end, the queue, the first-run record
    // and the folders.
    const auto played = [&] { return fs::exists(data() / "library%2fhistory.bin") && has(report(), "\"saw_ended\": true"); };
    const test::Outcome seeded =
        run_until({"--exit-after", "7", "--report=" + file("r.json").string(), "--press", "1.5:3", "--press",
                   "2:Down", "--press", "2.5:ctrl+f", "--press", "3:Return", file("music").string()},
                  [&](const test::Outcome&) { return played() && fs::exists(data() / "library%2ffavorites.bin"); });
    ASSERT_EQ(seeded.code, 0) << seeded.err;
    ASSERT_TRUE(played()) << report();
    test::write_text(data() / "settings%2fapp.bin",
                     "kwz-app-settings 1\nauto_check=0\nlast_check=0\nskipped=\nintegration=ask\ndefault_player=ask\n"
                     "tooltips=0\nviz_cycle=0\nviz_random=0\nviz_secs=300\nhistory_paused=0\n");
    test::write_text(data() / "settings%2faudio.bin", "kwz-audio-settings 1\ncrossfade=1\ncrossfade_secs=7\n"
                                                      "auto_level=0\ntarget_lufs=-14\nlevel_mode=track\n");
    test::write_text(data() / "resume%3aother.mkv.bin", std::string("\x10\x27\0\0\0\0\0\0", 8));
    fs::copy(data(), file("seed"), fs::copy_options::recursive);

    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "folder removed" : "files removed");
        fs::remove_all(data());
        fs::copy(file("seed"), data(), fs::copy_options::recursive);
        fs::remove(file("first.json"));  // the report of the round before
        start_first({"--paused"});
        ASSERT_TRUE(first_shows("\"library_tracks\": 1,")) << test::read_text(file("first.err"));
        ASSERT_TRUE(first_shows("\"crossfade\": true,"));
        ASSERT_TRUE(first_shows("\"queue_len\": 1,"));
        const auto held = files_in(data());
        // The eight files of the run, the two settings records and where another file was left.
        ASSERT_EQ(held.size(), 11u);
        if (whole) {
            gone();
        } else {
            for (const auto& entry : fs::directory_iterator(data()))
                if (!entry.is_directory()) fs::remove(entry.path());
        }
        const bool back = eventually([&] {
            const auto now = files_in(data());
            return std::ranges::all_of(held, [&](const auto& file) { return now.contains(file.first); });
        });
        EXPECT_EQ(::waitpid(first_, nullptr, WNOHANG), 0);  // still running
        EXPECT_TRUE(back) << test::read_text(file("first.err"));
        EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
        const auto after = files_in(data());
        for (const auto& [name, bytes] : held) {
            const auto it = after.find(name);
            EXPECT_TRUE(it != after.end() && it->second == bytes) << name;
        }
    }
}

TEST_F(InstanceProgram, APipeForALockFileIsSaidAtOnce) {
    fs::create_directories(data());
    ASSERT_EQ(::mkfifo((data() / "instance.lock").c_str(), 0600), 0);
    const test::Outcome got = run({"--exit-after", "1"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(has(got.err, "instance.lock: it is not a regular file")) << got.err;
    EXPECT_EQ(stored("desktop/window"), "<none>");
}

// A window whose lock file had a pipe in its place for a moment, while another start took the
// folder, saved and ended (the window stopped meanwhile, as when all that happens between two
// of its tries), finds that start's record on taking the lock back: it writes nothing more and
// says so. That start's queue, playlist and favourite stand after the retake, after the
// window's quit and at the next start; before, the window wrote its older files over them.
TEST_F(InstanceProgram, AWindowThatTakesItsLockBackLeavesAnotherWindowsSavesAlone) {
    fs::create_directories(file("music"));
    make_song(file("music") / "one.flac", "One");
    make_song(file("A.flac"), "A");
    make_song(file("B.flac"), "B");
    start_first({"--paused", file("A.flac").string()});
    ASSERT_TRUE(first_shows("\"queue_rows\": [{\"title\":\"A.flac\""));
    const fs::path lock = data() / "instance.lock", pipe = file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::rename(pipe, lock);
    ASSERT_TRUE(first_shows("\"read_only\": \"This library's lock file is gone")) << test::read_text(file("first.json"));
    fs::remove(lock);
    ::kill(first_, SIGSTOP);

    const fs::path other_report = file("other.json");
    const pid_t other = start(data(), other_report,
                              {"--window", "1280x720", "--paused", "--exit-after", "600", file("B.flac").string(),
                               file("music").string()});
    const bool made = shows(other_report, "\"library_tracks\": 1,") && add_favourite(other_report, other) &&
                      add_playlist(other_report, other);
    EXPECT_EQ(end(other), 0);
    ASSERT_TRUE(made) << test::read_text(other_report);
    const auto saved = files_in(data());
    for (const char* name : {"library%2fqueue.bin", "library%2fplaylists.bin", "library%2ffavorites.bin"})
        EXPECT_TRUE(saved.contains(name)) << name;
    EXPECT_TRUE(has(saved.at("library%2fqueue.bin"), "B.flac"));

    // The names of the files that are not as that start left them.
    const auto changed = [&] {
        std::string names;
        const auto now = files_in(data());
        for (const auto& [name, bytes] : saved)
            if (!now.contains(name) || now.at(name) != bytes) names += name + " ";
        return names;
    };
    ::kill(first_, SIGCONT);
    EXPECT_TRUE(first_shows("\"read_only\": \"Another Sonderquay window took over this library: changes made here are "
                            "no longer saved\"")) << test::read_text(file("first.json"));
    EXPECT_EQ(changed(), "");
    EXPECT_EQ(end_first(), 0);
    EXPECT_EQ(changed(), "");
    EXPECT_TRUE(has(test::read_text(file("first.err")), "no longer holds the data folder"));
    next_start_has_the_favourite();
    EXPECT_TRUE(has(report(), "\"queue_rows\": [{\"title\":\"B.flac\"")) << report();
    EXPECT_TRUE(has(report(), "\"playlists\": [{\"name\":\"mix\",\"tracks\":[\"One\"]}]")) << report();
}

// A window whose record of its take cannot be written (a folder has its name) saves nothing
// and says why; once the way is clear it writes the record, then what it holds and, at its
// quit, its size. Before, it saved on without a record, which another window's retake could
// then write over.
TEST_F(InstanceProgram, AWindowThatCannotWriteItsRecordSavesNothingUntilItCan) {
    fs::create_directories(data() / "instance.owner" / "in the way");
    start_first({"--paused"});
    EXPECT_TRUE(first_shows("\"read_only\": \"This library's instance.owner file cannot be written (Is a directory): "
                            "changes made here are not saved until it can be\""))
        << test::read_text(file("first.json"));
    EXPECT_EQ(files_in(data()).size(), 0u);  // not even the first frame's first-run record
    fs::remove_all(data() / "instance.owner");
    EXPECT_TRUE(first_shows("\"read_only\": null,")) << test::read_text(file("first.json"));
    EXPECT_TRUE(eventually([&] { return files_in(data()).contains("settings%2fsetup.bin"); }));
    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
}

// A window that takes its lock back writes on only over a record of its own. Another window
// that took the folder and saved meanwhile, whose record then went (its lock file is there),
// or a record of a terabyte (read no further than a record's size), make it write nothing more
// and say so. Before, it wrote its older files over the other window's, or ended on bad_alloc.
TEST_F(InstanceProgram, AWindowTakingItsLockBackWritesOnOnlyOverItsOwnRecord) {
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        const char* window;  // the size stored at the end
    } cases[] = {
        {"another window saved and ended, then its record went",
         [&] {
             const test::Outcome other = run({"--window", "800x600", "--exit-after", "2"});
             EXPECT_EQ(other.code, 0) << other.err;
             fs::remove(data() / "instance.owner");
         },
         "800 600 0"},
        {"a record of a terabyte", [&] { fs::resize_file(data() / "instance.owner", 1ull << 40); }, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::remove(file("first.json"));
        start_first({"--paused"});
        ASSERT_TRUE(first_shows("\"frames_presented\"")) << test::read_text(file("first.err"));
        ::kill(first_, SIGSTOP);
        fs::remove(data() / "instance.lock");
        c.meanwhile();
        ::kill(first_, SIGCONT);
        EXPECT_TRUE(first_shows("\"read_only\": \"Another Sonderquay window took over this library"))
            << test::read_text(file("first.json"));
        EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
        EXPECT_EQ(stored("desktop/window"), c.window);
    }
}

// The first read of the record when the window takes its lock back fails for want of
// descriptors (strace injects it): it is read again, and the window writes on, its quit saving
// its size. Before, it took the failure for another window's record and saved nothing more.
TEST_F(InstanceProgram, ARecordReadFailingForAMomentIsReadAgain) {
    const fs::path record = data() / "instance.owner", trace = file("trace");
    const char* asan = std::getenv("ASAN_OPTIONS");
    program = "/usr/bin/strace";
    first_ = spawn({"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=openat", "-e",
                    "inject=openat:error=EMFILE:when=1", "-P", record.string(), "-o", trace.string(), SONDERQUAY_EXE,
                    "--no-media-keys", "--data-dir=" + data().string(), "--window", "1280x720",
                    "--report=" + file("first.json").string(), "--exit-after", "600", "--paused"},
                   file("first.err"),
                   // The leak checker of a sanitized build cannot run under strace.
                   {std::string("ASAN_OPTIONS=") + (asan ? asan + std::string(":") : "") + "detect_leaks=0"});
    ASSERT_TRUE(first_shows("\"frames_presented\"")) << test::read_text(file("first.err"));
    const std::string taken = test::read_text(record);
    fs::remove(data() / "instance.lock");
    EXPECT_TRUE(eventually([&] { return has(test::read_text(trace), "EMFILE (Too many open files) (INJECTED)"); }))
        << test::read_text(trace);
    // Taken back: the window records its new take.
    EXPECT_TRUE(eventually([&] { return test::read_text(record) != taken; })) << test::read_text(file("first.json"));
    EXPECT_FALSE(has(test::read_text(file("first.json")), "took over this library"));
    // strace holds back the signal that closes the window: it goes to the program.
    const std::string children = test::read_text("/proc/" + std::to_string(first_) + "/task/" +
                                                 std::to_string(first_) + "/children");
    ASSERT_FALSE(children.empty());
    ::kill(std::stoi(children), SIGTERM);
    int status = 0;
    EXPECT_TRUE(eventually([&] { return ::waitpid(first_, &status, WNOHANG) == first_; }));
    first_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_text(file("first.err"));
    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
}

}  // namespace
}  // namespace kwz::host
