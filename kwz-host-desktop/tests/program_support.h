#pragma once
// The built program in a window of a virtual X display (Xvfb), one display per suite, with
// sound on SDL's dummy driver and a data folder of the test's own.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/shell.h"

namespace kwz::host::test {

struct Outcome {
    int code;
    std::string err;
    double seconds = 0;  // how long the program ran
};

class ProgramTest : public ::testing::Test {
protected:
    // One display for the suite: Xvfb picks a free number and writes it to a pipe.
    static void SetUpTestSuite() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a suite killed for its time takes its display along
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        const std::string number = testkit::read_line(fds[0], std::chrono::seconds(60)).value_or("");
        ::close(fds[0]);
        if (number.empty()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        xvfb_ = pid;
        display_ = ":" + number;
    }
    static void TearDownTestSuite() {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
        xvfb_ = 0;
    }
    void SetUp() override {
        if (display_.empty()) GTEST_FAIL() << "Xvfb is missing or did not start";
    }

    // Runs the program on the display with sound off and a data folder of the test's own.
    Outcome run(const std::vector<std::string>& args, const std::string& display = display_) {
        // A home of its own: a first run adds the music and video folders it finds there.
        // A folder at a time: a start folder may be deeper than a whole path can name.
        std::string command;
        for (const auto& part : start_folder)
            if (!part.empty()) command += "cd -P '" + part.string() + "' && ";
        if (remove_start_folder) command += "rmdir '../" + start_folder.filename().string() + "' && ";
        command += "env -u WAYLAND_DISPLAY -u XDG_MUSIC_DIR -u XDG_VIDEOS_DIR -u XDG_CONFIG_HOME ";
        command += display.empty() ? "-u DISPLAY" : "DISPLAY=" + display;
        command += " 'HOME=" + home().string() + "' SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LSAN_OPTIONS=print_suppressions=0:suppressions=" KWZ_TEST_DATA "/lsan.supp " + extra_env;
        command += " '" + program + "' --no-media-keys '--data-dir=" + data().string() + "'";
        for (const auto& a : args) command += " '" + a + "'";
        command += " 2>'" + (dir_ / "err").string() + "'";
        const auto start = std::chrono::steady_clock::now();
        const int status = testkit::shell(command);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir_ / "err"), took.count()};
    }
    // Starts the program on the display in the background, its error output to `err`;
    // `env` holds NAME=value words. Returns the child's id.
    pid_t spawn(std::vector<std::string> args, const fs::path& err, std::vector<std::string> env = {}) const {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_MUSIC_DIR", "XDG_VIDEOS_DIR", "XDG_CONFIG_HOME"}) ::unsetenv(name);
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" KWZ_TEST_DATA "/lsan.supp", 1);
        for (auto& word : env) ::putenv(word.data());
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(fd, 2);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(testkit::unprivileged_uid, testkit::unprivileged_uid, testkit::unprivileged_uid) != 0 ||
             ::setresuid(testkit::unprivileged_uid, testkit::unprivileged_uid, testkit::unprivileged_uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed for its time takes the program along
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Runs the program and expects it to exit with 0; its error output shows when it does not.
    bool run_ok(const std::vector<std::string>& args) {
        const Outcome got = run(args);
        EXPECT_EQ(got.code, 0) << got.err;
        return got.code == 0;
    }
    // Runs the program until `done` holds for its outcome and report. A loaded machine starts
    // the program late and runs its frames slowly, so a run whose effects have not all shown
    // yet is repeated with every scripted time (presses, screenshot, exit) stretched 2, 4, 8
    // and 16 times, each time from the data folder as it was before the first run.
    Outcome run_until(const std::vector<std::string>& args, const std::function<bool(const Outcome&)>& done) {
        const fs::path seed = dir_ / "data-seed";
        std::error_code ec;
        fs::remove_all(seed, ec);
        if (fs::exists(data())) fs::copy(data(), seed, fs::copy_options::recursive);
        Outcome got{};
        for (double s = 1; s <= 16; s *= 2) {
            stretch = s;
            fs::remove_all(data(), ec);
            if (fs::exists(seed)) fs::copy(seed, data(), fs::copy_options::recursive);
            fs::remove(dir_ / "r.json", ec);
            if (before_each_run) before_each_run();
            got = run(stretched(args, stretch));
            if (done(got)) break;
        }
        return got;
    }
    static std::vector<std::string> stretched(std::vector<std::string> args, double stretch) {
        auto scale = [stretch](const std::string& seconds) { return std::to_string(std::stod(seconds) * stretch); };
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i - 1] == "--exit-after" || args[i - 1] == "--screenshot-after") args[i] = scale(args[i]);
            else if (args[i - 1] == "--press") args[i] = scale(args[i].substr(0, args[i].find(':'))) + args[i].substr(args[i].find(':'));
        }
        return args;
    }
    // Runs xdotool on the display. Its waits (--sync: for a window to map, take the focus or the
    // pointer) end within a minute, far beyond a loaded machine's seconds, or the test fails
    // naming the command.
    static std::string xdotool(const std::string& args) {
        return testkit::run("DISPLAY=" + display_ + " xdotool " + args, std::chrono::seconds(60));
    }
    fs::path data() const { return dir_ / "data"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path file(const char* name) const { return dir_ / name; }
    std::string stored(std::string_view key) const {
        auto bytes = storage::read_key(Storage(data()), key);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }
    std::string report() const { return read_text(dir_ / "r.json"); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // The raw text of a report field: the rest of its line, without the comma that ends it
    // (a field is one line, and arrays and texts hold commas of their own).
    std::string field(const std::string& name) const {
        const std::string r = report(), key = "\n  \"" + name + "\": ";
        const size_t at = r.find(key);
        if (at == std::string::npos) return "<missing>";
        const size_t from = at + key.size();
        std::string value = r.substr(from, r.find('\n', from) - from);
        if (value.ends_with(',')) value.pop_back();
        return value;
    }

    std::string extra_env;  // NAME=value words put before the program, over the defaults above
    fs::path start_folder;  // the folder run starts the program in, when not the test's own
    bool remove_start_folder = false;  // run removes that (empty) folder under the shell first
    bool unprivileged = false;  // spawn runs the program as the unprivileged user when the tests run as root
    // The shipped program, or the build that trusts the test's key and CA (KWZ_TEST_RELEASE_KEY, KWZ_TEST_CA).
    std::string program = SONDERQUAY_EXE;
    std::function<void()> before_each_run;  // clears what a run leaves behind, for run_until
    // The stretch of run_until's run under way, or of its last run: a test whose media must
    // last as long as its stretched script makes them again from it in before_each_run.
    double stretch = 1;

    TempDir dir_;
    static inline pid_t xvfb_ = 0;
    static inline std::string display_;
};

}  // namespace kwz::host::test
