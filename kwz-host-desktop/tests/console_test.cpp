#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-update/tests/release_files.h"
#include "testkit/eventually.h"
#include "testkit/processes.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using update::release_files::appimage_bytes;
using update::release_files::write_file;

struct Outcome {
    int code;
    std::string out, err;
};

class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite() { release_ = new update::release_files::Release; }
    static void TearDownTestSuite() { delete release_; }

    // The command that runs the program built to trust the test's release key and CA (or
    // `program`), as if started from an AppImage's mount, with the test's key and CA named and
    // the variables given; its output goes to the files "out" and "err".
    std::string command(const std::vector<std::string>& args, const std::string& env,
                        const std::string& program = SONDERQUAY_TESTKEYS_EXE) const {
        std::string command = "env -u FLATPAK_ID -u APPIMAGE KWZ_TEST_RELEASE_KEY='" +
                              (update::signed_fixtures::fixtures() / "release-key.asc").string() + "' KWZ_TEST_CA='" +
                              release_->ca().ca.string() + "' XDG_DATA_HOME='" + (dir_ / "data").string() +
                              "' XDG_CONFIG_HOME='" + (dir_ / "config").string() + "' APPDIR='" +
                              fs::path(program).parent_path().string() + "' " + env + " '" + program + "'";
        for (const auto& a : args) command += " '" + a + "'";
        return command + " >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    }
    Outcome run(const std::vector<std::string>& args, const std::string& env,
                const std::string& program = SONDERQUAY_TESTKEYS_EXE) {
        const int status = testkit::shell(command(args, env, program));
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(dir_ / "out"),
                test::read_text(dir_ / "err")};
    }
    // Starts the program as `run` does, without waiting for it; the shell gives way to it.
    pid_t start(const std::vector<std::string>& args, const std::string& env) const {
        const std::string line = "exec " + command(args, env);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    static update::release_files::Release* release_;
    test::TempDir dir_;
};

update::release_files::Release* Console::release_ = nullptr;

TEST_F(Console, UpdateNowReplacesTheAppImage) {
    const fs::path app = dir_ / "Sonder quay.AppImage";
    const std::string fresh = appimage_bytes("version 2");
    const update::FileEntry entry = release_->publish("sq.AppImage", fresh);
    update::FileEntry too_long = entry;
    too_long.size += 1;
    const std::string appimage = "APPIMAGE='" + app.string() + "'";
    struct Case {
        std::string version;
        update::FileEntry entry;
        std::string env;
        Outcome expected;
    };
    const std::string size = std::to_string(entry.size);
    const Case cases[] = {
        {"1.0.0-rc9.1", entry, appimage, {10, "up to date (latest is 1.0.0-rc9.1)\n", ""}},
        {"2.0.0", entry, "", {11, "2.0.0 is available. ", ""}},
        {"2.0.0", too_long, appimage,
         {1, "2.0.0 is available: downloading sq.AppImage\n",
          "sonderquay: the update was not installed: the download is damaged (" + size + " bytes instead of " +
              std::to_string(entry.size + 1) + "); nothing was changed\n"}},
        {"2.0.0", entry, appimage,
         {0, "2.0.0 is available: downloading sq.AppImage\n  " + size + " / " + size + " bytes\ninstalled and verified (Restart { exe: \"" +
                 app.string() + "\" }); it runs from the next start\n",
          ""}},
    };
    for (const Case& c : cases) {
        write_file(app, appimage_bytes("version 1"), 0755);
        const std::string address = release_->manifest(c.version, {{"linux-appimage", c.entry}});
        const Outcome got = run({"--update-manifest", address, "--update-now"}, c.env);
        const std::string kind = c.env.empty() ? "other" : "AppImage";
        EXPECT_EQ(got.code, c.expected.code) << got.err;
        EXPECT_TRUE(got.out.starts_with("sonderquay 1.0.0-rc9.1 (" + kind + "), manifest " + address + "\n" +
                                        c.expected.out))
            << got.out;
        EXPECT_EQ(got.err, c.expected.err);
        EXPECT_EQ(test::read_text(app), got.code == 0 ? fresh : appimage_bytes("version 1"));
        struct stat info {};
        ::stat(app.c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << "the new AppImage must stay executable";
        for (const auto& file : fs::directory_iterator(dir_.path())) {
            EXPECT_FALSE(file.path().extension() == ".part") << file.path();
        }
    }
}

TEST_F(Console, IntegrationAddsAndRemovesTheMenuEntry) {
    const fs::path app = dir_ / "sq.AppImage";
    write_file(app, appimage_bytes("x"), 0755);
    const std::string appimage = "APPIMAGE='" + app.string() + "'";
    struct Case {
        std::string action, env;
        Outcome expected;
    };
    const Case cases[] = {
        {"status", appimage, {10, "AppImage installation\nnot in the app menu\n", ""}},
        {"add", appimage, {0, "AppImage installation\nadded to the app menu\n", ""}},
        {"status", appimage, {0, "AppImage installation\nin the app menu\n", ""}},
        {"remove", appimage, {0, "AppImage installation\nremoved from the app menu\n", ""}},
        {"status", "", {11, "other installation\nnot applicable here\n", ""}},
        {"add", "", {11, "other installation\n", "sonderquay: this installation has no app-menu entry to change\n"}},
    };
    for (const Case& c : cases) {
        const Outcome got = run({"--integration", c.action}, c.env);
        EXPECT_EQ(got.code, c.expected.code) << c.action;
        EXPECT_EQ(got.out, c.expected.out) << c.action;
        EXPECT_EQ(got.err, c.expected.err) << c.action;
    }
}

// Killed at any moment of a download (SIGKILL included), the program leaves its partial file
// only until the next start or update, and an AppImage makes no temporary folder at all.
TEST_F(Console, KilledDownloadsLeaveNothingBehind) {
    const fs::path app = dir_ / "Sonderquay.AppImage", tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const std::string env = "APPIMAGE='" + app.string() + "' TMPDIR='" + tmp.string() + "'";
    update::FileEntry slow = release_->publish("slow.AppImage", std::string(100'000, 's'));
    slow.url = release_->url("/trickle/100000?piece=1000&ms=20");  // two seconds
    const std::string slow_manifest = release_->manifest("2.0.0", {{"linux-appimage", slow}}, "slow.json");
    const auto partials = [&] {
        size_t n = 0;
        for (const auto& file : fs::directory_iterator(dir_.path())) n += file.path().extension() == ".part";
        return n;
    };
    const auto kill_during_download = [&](int signal, int delay_ms) {
        write_file(app, appimage_bytes("version 1"), 0755);
        const pid_t pid = start({"--update-manifest", slow_manifest, "--update-now"}, env);
        // Once the download is under way (generously waited for), then a while into it.
        const fs::path own = dir_ / (".Sonderquay.AppImage.update-" + std::to_string(pid) + ".part");
        for (int i = 0; i < 3000 && !fs::exists(own); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(pid, signal);
        ::waitpid(pid, nullptr, 0);
    };
    for (const auto& [signal, delay_ms] : {std::pair{SIGKILL, 0}, {SIGTERM, 300}, {SIGINT, 700}, {SIGKILL, 1200}}) {
        kill_during_download(signal, delay_ms);
    }
    EXPECT_GE(partials(), 1u) << "no download was under way when the program was killed";
    const std::string current = release_->manifest("1.0.0-rc9.1", {{"linux-appimage", slow}}, "current.json");
    const Outcome up_to_date = run({"--update-manifest", current, "--update-now"}, env);
    EXPECT_EQ(up_to_date.code, 10) << up_to_date.err;
    EXPECT_EQ(partials(), 0u) << "an update that found nothing to install left them";

    kill_during_download(SIGKILL, 500);
    ASSERT_EQ(partials(), 1u);
    const Outcome started = run({"--integration", "status"}, env);
    EXPECT_EQ(started.code, 10) << started.err;
    EXPECT_EQ(partials(), 0u) << "a start left them";

    kill_during_download(SIGKILL, 500);
    const std::string fresh = appimage_bytes("version 2");
    const std::string good = release_->manifest("2.0.0", {{"linux-appimage", release_->publish("sq.AppImage", fresh)}});
    const Outcome updated = run({"--update-manifest", good, "--update-now"}, env);
    EXPECT_EQ(updated.code, 0) << updated.err;
    EXPECT_EQ(test::read_text(app), fresh);
    EXPECT_EQ(partials(), 0u) << "an update left them";
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary folder was left";
}

// Ctrl+C, SIGTERM or a closed terminal mid-download cancel it: the partial file goes at
// once and the program ends by that signal, as it would have without the download.
TEST_F(Console, SignalsCancelADownloadAndLeaveNothing) {
    const fs::path app = dir_ / "Sonderquay.AppImage";
    const std::string env = "APPIMAGE='" + app.string() + "'";
    update::FileEntry slow = release_->publish("slow.AppImage", std::string(100'000, 's'));
    slow.url = release_->url("/trickle/100000?piece=1000&ms=50");  // five seconds
    const std::string manifest = release_->manifest("2.0.0", {{"linux-appimage", slow}}, "slow-signals.json");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        write_file(app, appimage_bytes("version 1"), 0755);
        const pid_t pid = start({"--update-manifest", manifest, "--update-now"}, env);
        const fs::path own = dir_ / (".Sonderquay.AppImage.update-" + std::to_string(pid) + ".part");
        for (int i = 0; i < 3000 && !fs::exists(own); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(own)) << "no download under way";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_FALSE(fs::exists(own)) << signal;
        EXPECT_EQ(test::read_text(app), appimage_bytes("version 1"));
    }
}

// A named pipe among the menu entries holds update-desktop-database for ever: add and remove
// end within seconds all the same, and say which tool was stopped.
TEST_F(Console, APipeAmongTheEntriesHoldsNeitherAddNorRemove) {
    ASSERT_EQ(testkit::shell("command -v update-desktop-database >/dev/null"), 0) << "update-desktop-database is missing";
    const fs::path app = dir_ / "sq.AppImage";
    write_file(app, appimage_bytes("x"), 0755);
    fs::create_directories(dir_ / "data/applications");
    ASSERT_EQ(::mkfifo((dir_ / "data/applications/stuck.desktop").c_str(), 0600), 0);
    for (const std::string action : {"add", "remove"}) {
        const auto begin = std::chrono::steady_clock::now();
        const Outcome got = run({"--integration", action}, "APPIMAGE='" + app.string() + "'");
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30)) << action;
        EXPECT_EQ(got.code, 0) << action << ": " << got.err;
        EXPECT_EQ(got.err,
                  "sonderquay: the desktop's update-desktop-database did not finish within 5 s and was stopped, so the "
                  "app menu may take a while to show the change\n")
            << action;
    }
}

// The desktop's tools leave nothing running: one that ends leaves no process of its group
// behind, and one that hangs (on a named pipe) ends with its whole group when Ctrl+C, SIGTERM or
// a closed terminal ends the program, which then ends by that signal.
TEST_F(Console, TheDesktopsToolsLeaveNothingRunning) {
    const fs::path app = dir_ / "sq.AppImage", bin = dir_ / "bin", applications = dir_ / "data/applications";
    write_file(app, appimage_bytes("x"), 0755);
    fs::create_directories(bin);
    const auto tool = [&](const char* name, const std::string& body) {
        write_file(bin / name, "#!/bin/sh\n" + body + "\n", 0755);
    };
    tool("update-desktop-database", "(sleep 41.51 &)");
    tool("gtk-update-icon-cache", "sleep 41.52 & exit 0");
    const std::string env = "APPIMAGE='" + app.string() + "' PATH='" + bin.string() + ":/usr/bin:/bin'";
    const Outcome added = run({"--integration", "add"}, env);
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_FALSE(test::still_running("sleep 41.51"));
    EXPECT_FALSE(test::still_running("sleep 41.52"));

    fs::create_directories(applications);
    ASSERT_EQ(::mkfifo((applications / "stuck.desktop").c_str(), 0600), 0);
    tool("update-desktop-database", "sleep 41.53 & cat \"$2/stuck.desktop\"");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = start({"--integration", "remove"}, env);
        const bool hangs = testkit::eventually([] { return testkit::running_with("sleep 41.53"); });
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(hangs) << signal;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_FALSE(test::still_running("sleep 41.53")) << signal;
        EXPECT_FALSE(test::still_running("cat " + (applications / "stuck.desktop").string())) << signal;
    }
}

// The text of a signature file that is not proven yet reaches the terminal only as a short
// excerpt with its control bytes escaped.
TEST_F(Console, UnprovenTextReachesTheTerminalEscaped) {
    release_->manifest("2.0.0", {}, "hostile.json");
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31m" + std::string(30'000, 'A');
    write_file(release_->dir() / "hostile.json.asc",
               "-----BEGIN PGP " + hostile + "-----\n\n-----END PGP " + hostile + "-----\n");
    const Outcome got = run({"--update-manifest", (release_->dir() / "hostile.json").string(), "--update-now"}, "");
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err,
              "sonderquay: could not check for updates: the signature is unreadable: the armour holds a "
              "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m" + std::string(21, 'A') +
                  "\u2026, not a signature; nothing was changed\n");
}

// Every child of another AppImage inherits its APPIMAGE and APPDIR: that program's file and our
// menu entry stay as they are.
TEST_F(Console, AnInheritedAppImageIsNotOurs) {
    const fs::path other = dir_ / "OtherEditor-3.1.AppImage";
    write_file(other, appimage_bytes("other editor"), 0755);
    const std::string inherited = "APPIMAGE='" + other.string() + "' APPDIR=/tmp/.mount_OtherEd1x2y3z";
    const update::FileEntry entry = release_->publish("sq.AppImage", appimage_bytes("version 2"));
    const std::string address = release_->manifest("2.0.0", {{"linux-appimage", entry}});
    const Outcome update = run({"--update-manifest", address, "--update-now"}, inherited);
    EXPECT_EQ(update.code, 11) << update.err;
    EXPECT_TRUE(update.out.starts_with("sonderquay 1.0.0-rc9.1 (other), manifest ")) << update.out;
    EXPECT_EQ(test::read_text(other), appimage_bytes("other editor"));

    // Our entry, made by a copy elsewhere, is neither claimed nor rewritten.
    const fs::path entry_file = dir_ / "data/applications/org.sonderquay.Sonderquay.desktop";
    fs::create_directories(entry_file.parent_path());
    const std::string ours = "[Desktop Entry]\nX-Sonderquay-Integrated=true\nX-Sonderquay-AppImage=/opt/sq.AppImage\n";
    write_file(entry_file, ours);
    for (const std::string action : {"status", "add"}) {
        const Outcome got = run({"--integration", action}, inherited);
        EXPECT_EQ(got.code, 11) << action;
        EXPECT_EQ(got.out.substr(0, 19), "other installation\n") << action;
        EXPECT_EQ(test::read_text(entry_file), ours) << action;
    }
}

// The shipped program trusts only its built-in key and roots, whatever the environment names;
// the test build that the other tests run trusts the test's key and CA.
TEST_F(Console, TheShippedProgramIgnoresTestKeys) {
    const std::string program = test::read_text(SONDERQUAY_EXE);
    ASSERT_FALSE(program.empty());
    for (const char* variable : {"KWZ_TEST_RELEASE_KEY", "KWZ_TEST_CA"}) {
        EXPECT_EQ(program.find(variable), std::string::npos) << variable << " is read by the shipped program";
    }
    // A manifest on disk, signed by the test key: no TLS is involved, only the key decides.
    release_->manifest("1.0.0-rc9.1", {}, "local.json");
    const std::string local = (release_->dir() / "local.json").string();
    const Outcome test_build = run({"--update-manifest", local, "--update-now"}, "");
    EXPECT_EQ(test_build.code, 10) << test_build.err;
    const Outcome shipped = run({"--update-manifest", local, "--update-now"}, "", SONDERQUAY_EXE);
    EXPECT_EQ(shipped.code, 1);
    EXPECT_TRUE(shipped.err.starts_with("sonderquay: could not check for updates: ")) << shipped.err;
    // Over HTTPS the test's CA is not trusted either, and a key file that does not load is no
    // broken build for it.
    const std::string remote = release_->manifest("1.0.0-rc9.1", {});
    const Outcome https = run({"--update-manifest", remote, "--update-now"}, "KWZ_TEST_RELEASE_KEY=/dev/null", SONDERQUAY_EXE);
    EXPECT_EQ(https.code, 1);
    EXPECT_TRUE(https.err.starts_with("sonderquay: could not check for updates: cannot reach " + remote)) << https.err;
}

}  // namespace
}  // namespace kwz::host
