// One writer per data folder, as a user meets it: the built program running under Xvfb, a
// second start on the same folder, keys from xdotool and the live report as the witness.
#include <gtest/gtest.h>

#include <signal.h>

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
    std::string xdotool(const std::string& args) const {
        return testkit::run("DISPLAY=" + display_ + " xdotool " + args);
    }
    void make_song(const fs::path& path, const char* title) const {
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "
                                    "-metadata title=" + std::string(title) + " -c:a flac '" + path.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
    std::string window = xdotool("search --sync --pid " + std::to_string(first_));
    window = window.substr(0, window.find('\n'));
    xdotool("windowfocus --sync " + window);
    xdotool("key --delay 40 3");
    ASSERT_TRUE(first_shows("\"library_page\": 3,"));
    xdotool("key --delay 40 Down ctrl+f");
    ASSERT_TRUE(first_shows("\"last_status\": \"Added One to favorites\""));

    // The second start hands its file over and ends, long before its own exit time.
    const test::Outcome second = run({file("extra.flac").string(), "--exit-after", "30"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_LT(second.seconds, 25);
    EXPECT_TRUE(first_shows("\"title\": \"Extra\",")) << test::read_text(file("first.json"));
    EXPECT_TRUE(first_shows("\"queue_len\": 1,"));

    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
    EXPECT_NE(stored("library/favorites"), "<none>");
    // The next start sees the favourite: its heart key takes it away.
    const test::Outcome next = run_until(
        {"--exit-after", "3", "--report=" + file("r.json").string(), "--press", "1:3", "--press", "1.5:Down", "--press",
         "2:ctrl+f"},
        [&](const test::Outcome&) { return has(report(), "\"last_status\": \"Removed One from favorites\""); });
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_TRUE(has(report(), "\"last_status\": \"Removed One from favorites\"")) << report();
}

TEST_F(InstanceProgram, ASecondStartWithoutFilesSavesNothingAndSaysSo) {
    start_first({"--paused"});
    ASSERT_TRUE(first_shows("\"frames_presented\""));

    const test::Outcome second =
        run({"--window", "800x600", "--exit-after", "2", "--report=" + file("second.json").string()});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(has(second.err, "changes made in this window will not be saved")) << second.err;
    EXPECT_TRUE(has(test::read_text(file("second.json")), "\"last_status\": \"Another Sonderquay window is using"));
    // Its quit wrote no window size; the first's quit does.
    EXPECT_EQ(stored("desktop/window"), "<none>");
    EXPECT_EQ(end_first(), 0) << test::read_text(file("first.err"));
    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
}

TEST_F(InstanceProgram, APipeForALockFileIsSaidAtOnce) {
    fs::create_directories(data());
    ASSERT_EQ(::mkfifo((data() / "instance.lock").c_str(), 0600), 0);
    const test::Outcome got = run({"--exit-after", "1"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(has(got.err, "instance.lock is not a regular file")) << got.err;
    EXPECT_EQ(stored("desktop/window"), "<none>");
}

}  // namespace
}  // namespace kwz::host
