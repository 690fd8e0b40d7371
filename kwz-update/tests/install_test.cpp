/*
 * Takes an update from a published file to a running program. download_and_install checks the
 * entry, fetches and verifies the file and returns a plan; apply_update_and_restart then carries a
 * plan out, here with shell scripts that record how they were started. Plans and errors are mostly
 * compared as text through describe. The published release is shared by the suite, while each test
 * has its own folder, cancel flag and installed program. Many cases also check what must be left
 * untouched on disk after a failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kwz-update/src/install/install.h"
#include "kwz-update/tests/release_files.h"
#include "testkit/unprivileged.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using K = InstallKind::Kind;
using release_files::appimage_bytes;
using release_files::write_file;
using testkit::read_file;

std::string describe(const std::expected<RestartPlan, UpdateError>& plan) {
    return plan ? restart_plan_text(*plan) : update_error_text(plan.error());
}

// Files in a folder whose names begin with `prefix`.
size_t count_files(const fs::path& dir, const std::string& prefix) {
    size_t n = 0;
    // The iterator does not list "." and "..", so counting the prefix "." gives the hidden files
    // alone, which is how partial downloads are named.
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().filename().string().starts_with(prefix);
    return n;
}

// Waits (generously) for a file that a started program writes.
std::string await_file(const fs::path& path) {
    // The wait is for the ".done" mark, since the output file exists from the moment the script
    // opens it and could be read half written. After 1000 rounds of 10 ms, about ten seconds, the
    // read goes ahead and the comparison fails.
    for (int i = 0; i < 1000 && !fs::exists(path.string() + ".done"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(path);
}

// A script that records its arguments, one a line, then the named variables, into `out`.
void recording_script(const fs::path& script, const fs::path& out) {
    // The first redirection starts the file afresh, the second appends, and the mark is made last.
    // For OWD the eval runs [ -n "${OWD+x}" ], which is true when the variable is set, even to
    // nothing. Variables come out in the order of the list, not of the environment. The path
    // stands in single quotes, so it must not contain one.
    write_file(script,
               "#!/bin/sh\nfor a in \"$@\"; do echo \"arg $a\"; done > '" + out.string() +
                   "'\nfor v in APPDIR ARGV0 OWD APPIMAGE KEEP; do eval \"[ -n \\\"\\${$v+x}\\\" ] && echo env $v\" "
                   ">> '" + out.string() + "'; done\ntouch '" + out.string() + ".done'\n",
               0755);
}

class Install : public ::testing::Test {
protected:
    static void SetUpTestSuite() { release_ = new release_files::Release; }
    static void TearDownTestSuite() { delete release_; }
    fs::path path(const std::string& name) const { return dir_.path() / name; }

    static release_files::Release* release_;
    testkit::TempDir dir_;
    // Handed to each install; a test sets it beforehand to have the download cancelled.
    std::atomic<bool> cancel_{false};
    DownloadProgress quiet_ = [](uint64_t, uint64_t) {};
};

release_files::Release* Install::release_ = nullptr;

TEST_F(Install, AppImageIsReplacedInPlaceKeepingItsMode) {
    const std::string fresh = appimage_bytes("new version");
    const FileEntry good = release_->publish("a.AppImage", fresh);
    // Each variant differs from the good entry in one field, so just one check can object. The
    // first hash digit becomes 1 if it was 0 and 0 otherwise, which makes it differ whatever the
    // hash. The wrong signature is one published for other bytes.
    FileEntry short_size = good, bad_hash = good, bad_signature = good;
    short_size.size = good.size + 1;
    bad_hash.sha256[0] = bad_hash.sha256[0] == '0' ? '1' : '0';
    bad_signature.signature_url = release_->publish("other", "other bytes").signature_url;
    // The published hash is accepted in upper case and with white space around it.
    FileEntry upper = good;
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
    upper.sha256 = " " + upper.sha256 + "\n";
    struct Case {
        FileEntry entry;
        std::string expected;
    };
    const fs::path app = path("Sonder quay.AppImage");
    const Case cases[] = {
        {short_size, "the download is damaged (" + std::to_string(good.size) + " bytes instead of " +
                         std::to_string(good.size + 1) + "); nothing was changed"},
        {bad_hash, "the download is damaged (its SHA-256 differs from the published one); nothing was changed"},
        {bad_signature, "the signature does not match the file; nothing was changed"},
        {upper, "Restart { exe: \"" + app.string() + "\" }"},
    };
    for (const Case& c : cases) {
        const std::string old = appimage_bytes("old version");
        // Written anew for each case, with a mode that a fresh download would not have, so that a
        // kept mode can be told from a default one.
        write_file(app, old, 0750);
        const UpdaterConfig config = release_->config({K::AppImage, app}, path("downloads"));
        EXPECT_EQ(describe(download_and_install(config, c.entry, cancel_, quiet_)), c.expected);
        // A refused update must leave the old bytes in place; an accepted one must leave exactly
        // the new ones.
        EXPECT_EQ(read_file(app), c.expected.starts_with("Restart") ? fresh : old) << c.expected;
        struct stat info {};
        ::stat(app.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0750u);
        // The partial file is made beside the program, not in the download folder, so this is
        // where a leftover would show.
        EXPECT_EQ(count_files(dir_.path(), "."), 0u) << "a partial file was left";
    }
}

TEST_F(Install, RefusesBeforeAnyDownload) {
    FileEntry entry;
    // Nothing is expected to answer on this port. An error about the manifest instead of the
    // connection shows that the name was checked first.
    entry.url = "https://127.0.0.1:1/never";
    // The length is given for the last name because a plain C string would end at the zero byte
    // and leave the valid name "a".
    const std::string names[] = {"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)};
    // Other cannot install at all, yet a bad name is still what gets reported: the name check
    // comes before the one on the kind.
    for (K kind : {K::AppImage, K::Other}) {
        for (const std::string& name : names) {
            entry.name = name;
            const auto plan = download_and_install(release_->config({kind, path("x")}, path("d")), entry, cancel_, quiet_);
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().kind, UpdateError::Kind::InvalidManifest);
        }
    }
    // With a valid name, these kinds are turned away for what they are, again without a
    // connection.
    entry.name = "fine.bin";
    for (K kind : {K::Flatpak, K::SystemPackage, K::MacApp, K::Other}) {
        const auto plan = download_and_install(release_->config({kind, {}}, path("d")), entry, cancel_, quiet_);
        EXPECT_EQ(plan.error(), UpdateError::package_managed());
    }
    // An APPIMAGE that is not an AppImage (inherited from elsewhere) is never overwritten.
    write_file(path("plain"), "not an appimage");
    // The release file is genuine, so the refusal can come from the target alone.
    const FileEntry good = release_->publish("b.AppImage", appimage_bytes("b"));
    const auto plan = download_and_install(release_->config({K::AppImage, path("plain")}, path("d")), good, cancel_,
                                           quiet_);
    EXPECT_EQ(describe(plan), path("plain").string() + " is not an AppImage");
    EXPECT_EQ(read_file(path("plain")), "not an appimage");
}

// The writability check runs before any download, as a user the folder's mode binds.
TEST_F(Install, ReadOnlyFolderIsNoPermission) {
    // The unprivileged user has to pass through this folder to reach the one under test. Without
    // that right, the failure would have a different cause.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directory(path("ro"));
    // Placed before the folder is made read-only, since an ordinary user could not create it
    // afterwards.
    write_file(path("ro/a.AppImage"), appimage_bytes("old"), 0755);
    ::chmod(path("ro").c_str(), 0555);
    FileEntry entry;
    entry.name = "c.AppImage";
    entry.url = "https://127.0.0.1:1/never fetched";
    const UpdaterConfig config = release_->config({K::AppImage, path("ro/a.AppImage")}, path("d"));
    // Root is not held back by mode bits, so the install has to run as another user for the
    // folder's mode to count.
    const auto seen = testkit::as_unprivileged([&] { return describe(download_and_install(config, entry, cancel_, quiet_)); });
    if (!seen) GTEST_SKIP() << "cannot drop to user " << testkit::unprivileged_uid << " to let the folder's mode bind";
    // The error names the folder, not the program, because replacing a file needs write access to
    // the folder it is in.
    EXPECT_EQ(*seen, update_error_text(UpdateError::no_permission(path("ro").string())));
    EXPECT_EQ(read_file(path("ro/a.AppImage")), appimage_bytes("old"));
    EXPECT_EQ(count_files(path("ro"), "."), 0u) << "a partial file was left";
    ::chmod(path("ro").c_str(), 0755);  // so that the folder can be removed
}

TEST_F(Install, WindowsKindsDownloadToTheFolder) {
    const FileEntry setup = release_->publish("setup.exe", "installer bytes");
    // Neither folder exists yet, so the install has to create both levels.
    const UpdaterConfig installer = release_->config({K::WindowsInstaller, {}}, path("dl/nested"));
    EXPECT_EQ(download_and_install(installer, setup, cancel_, quiet_), RestartPlan(RunInstaller{path("dl/nested/setup.exe")}));
    EXPECT_EQ(read_file(path("dl/nested/setup.exe")), "installer bytes");

    // The program sits in a subfolder of the zip under an upper-case name, and it must be found
    // all the same.
    testkit::run("cd '" + dir_.path().string() + "' && mkdir -p pkg/Bin && printf program > pkg/Bin/SONDERQUAY.EXE && "
                 "cd pkg && zip -qr ../portable.zip Bin");
    const FileEntry zip = release_->publish("portable.zip", read_file(path("portable.zip")));
    const fs::path exe = path("app/sonderquay.exe");
    fs::create_directories(exe.parent_path());
    write_file(exe, "old program");
    const UpdaterConfig portable = release_->config({K::Portable, exe}, path("dl"));
    // The new program is placed beside the running one, under that one's name plus ".new".
    // Swapping them is left to the plan, so the old bytes stay in use until it is applied.
    EXPECT_EQ(download_and_install(portable, zip, cancel_, quiet_), RestartPlan(SwapExe{path("app/sonderquay.exe.new"), exe}));
    EXPECT_EQ(read_file(path("app/sonderquay.exe.new")), "program");
    // The zip has served its purpose once the program is extracted and is not kept.
    EXPECT_FALSE(fs::exists(path("dl/portable.zip")));
    // A ".new" whose plan was never applied counts as a leftover and is removed, while the current
    // program stays.
    clean_update_leftovers({K::Portable, exe});
    EXPECT_FALSE(fs::exists(path("app/sonderquay.exe.new")));
    EXPECT_EQ(read_file(exe), "old program");
}

TEST_F(Install, CancelledDownloadLeavesNothing) {
    const FileEntry big = release_->publish("big.bin", std::string(300'000, 'x'));
    // Set before the call, so the transfer is over before it has begun and no file may remain.
    cancel_ = true;
    const auto plan = download_and_install(release_->config({K::WindowsInstaller, {}}, path("dl")), big, cancel_, quiet_);
    EXPECT_EQ(plan.error(), UpdateError::cancelled());
    EXPECT_FALSE(fs::exists(path("dl/big.bin")));
}

// A process that has ended: its id names no process now (until the system reuses it).
pid_t ended_process() {
    const pid_t pid = ::fork();
    // The child leaves by _exit, so it runs none of the exit handlers or buffered output it
    // inherited from the test program.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The id is returned after waitpid, because a child not yet waited for still occupies its id
    // and would look alive.
    return pid;
}

TEST_F(Install, PartialDownloadsOfEndedProcessesAreRemoved) {
    const fs::path app = path("Sonder quay.AppImage");
    write_file(app, appimage_bytes("old"), 0755);
    // A leftover's name is a dot, the program's name, ".update-", the id of the process that wrote
    // it and ".part". It may go when that process has ended.
    const std::string dead = ".Sonder quay.AppImage.update-" + std::to_string(ended_process()) + ".part";
    // Each name breaks one condition for removal: a living process, an id that is not a number,
    // another program's name, or no such pattern at all. The id 99999999 is above what Linux hands
    // out, so that file survives by its name alone.
    const std::string kept[] = {
        ".Sonder quay.AppImage.update-" + std::to_string(::getpid()) + ".part",  // a running copy's
        ".Sonder quay.AppImage.update-1.part",                                    // init's: running
        ".Sonder quay.AppImage.update-12x.part", ".Other.AppImage.update-99999999.part", "notes.part",
    };
    const auto plant = [&] {
        write_file(path(dead), "partial");
        for (const std::string& name : kept) write_file(path(name), "keep");
    };
    plant();
    clean_update_leftovers({K::AppImage, app});
    EXPECT_FALSE(fs::exists(path(dead)));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(path(name))) << name;

    // An update removes them too, before its own download.
    plant();
    // The download folder is left empty, as an AppImage is fetched into its own folder and needs
    // no other.
    const FileEntry fresh = release_->publish("a.AppImage", appimage_bytes("new"));
    ASSERT_TRUE(download_and_install(release_->config({K::AppImage, app}, {}), fresh, cancel_, quiet_));
    EXPECT_FALSE(fs::exists(path(dead)));
    EXPECT_EQ(read_file(app), appimage_bytes("new"));
}

// Zips made with Python's zipfile (and zip for encryption), then read by the program's rules.
TEST_F(Install, ZipRules) {
    // The third item of an entry is a Unix mode. It goes into the upper 16 bits of the external
    // attributes, with system 3 marking them as Unix, which makes one entry a folder and another a
    // symbolic link. None leaves the attributes alone.
    const std::string make = R"(
import sys, zipfile, os
d = sys.argv[1]
def z(name, entries):
    with zipfile.ZipFile(os.path.join(d, name), 'w', zipfile.ZIP_DEFLATED) as f:
        for n, data, mode in entries:
            i = zipfile.ZipInfo(n)
            if mode is not None:
                i.create_system = 3
                i.external_attr = mode << 16
            f.writestr(i, data)
z('folder.zip', [('sonderquay.exe/', b'', 0o040755)])
z('link.zip', [('sonderquay.exe', b'target', 0o120777)])
z('two.zip', [('a/sonderquay.exe', b'first', None), ('b/SonderQuay.EXE', b'second', None)])
z('other.zip', [('readme.txt', b'hello', None)])
z('limit.zip', [('sonderquay.exe', b'x' * 1000, None)])
z('over.zip', [('sonderquay.exe', b'x' * 1001, None)])
)";
    write_file(path("make.py"), make);
    testkit::run("python3 '" + path("make.py").string() + "' '" + dir_.path().string() + "'");
    // Just the first file is encrypted and the program is not. The zip is refused even so, because
    // reading it stops at the encrypted entry.
    testkit::run("cd '" + dir_.path().string() + "' && printf secret > first.txt && printf prog > sonderquay.exe && "
                 "zip -q -P pw enc.zip first.txt && zip -q enc.zip sonderquay.exe");
    write_file(path("garbage.zip"), "not a zip at all");
    struct Case {
        std::string zip;
        std::string expected;  // the program's bytes, or the error's sentence
    };
    const std::string none = "the download is damaged (the zip has no sonderquay.exe); nothing was changed";
    const std::string large = "the download is damaged (the program in the zip is too large); nothing was changed";
    // A folder or a link with the right name does not count as the program. Of two matches the
    // earlier entry wins, whatever its case. The limit is inclusive: 1000 bytes pass and 1001 do
    // not.
    const Case cases[] = {
        {"folder.zip", none},
        {"link.zip", none},
        {"other.zip", none},
        {"two.zip", "first"},
        {"limit.zip", std::string(1000, 'x')},
        {"over.zip", large},
        {"enc.zip", "the download is damaged (No password provided); nothing was changed"},
        {"garbage.zip", "the download is damaged (the zip is unreadable: Not a zip archive); nothing was changed"},
        {"missing.zip", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // Removed first, so that an earlier case's output cannot be read as this one's.
        fs::remove(path("out"));
        auto done = extract_program_from_zip(path(c.zip), path("out"), 1000);
        EXPECT_EQ(done ? read_file(path("out")) : update_error_text(done.error()), c.expected) << c.zip;
    }
    // A refusal by the system is turned into the no-permission error for the folder that holds the
    // given path, here /opt/app.
    EXPECT_EQ(update_error_text(no_permission_if_denied(UpdateError::io("Permission denied"), "/opt/app/s.exe")),
              update_error_text(UpdateError::no_permission("/opt/app")));
}

TEST_F(Install, PlansStartTheNewVersion) {
    // The second argument contains a blank and must arrive as one argument, not two.
    const std::vector<std::string> args = {"--fullscreen", "a b.mp4"};
    // Restart: the arguments, without the AppImage runtime's variables.
    for (const char* name : {"APPDIR", "ARGV0", "OWD", "APPIMAGE", "KEEP"}) ::setenv(name, "x", 1);
    recording_script(path("app.AppImage"), path("restart.txt"));
    ASSERT_TRUE(apply_update_and_restart(RestartExe{path("app.AppImage")}, args));
    // KEEP comes through, so the environment is passed on with just the AppImage variables taken
    // out.
    EXPECT_EQ(await_file(path("restart.txt")), "arg --fullscreen\narg a b.mp4\nenv KEEP\n");
    // The installer gets its four switches and never our arguments.
    recording_script(path("setup.exe"), path("installer.txt"));
    ASSERT_TRUE(apply_update_and_restart(RunInstaller{path("setup.exe")}, args));
    // The AppImage variables are still there: they are removed for a restart, not for the
    // installer.
    EXPECT_EQ(await_file(path("installer.txt")),
              "arg /SP-\narg /SILENT\narg /CLOSEAPPLICATIONS\narg /RESTARTAPPLICATIONS\n"
              "env APPDIR\nenv ARGV0\nenv OWD\nenv APPIMAGE\nenv KEEP\n");
    // Cleared before the swap, whose expected record has no variables in it.
    for (const char* name : {"APPDIR", "ARGV0", "OWD", "APPIMAGE", "KEEP"}) ::unsetenv(name);
    // A swap over a stale ".old" starts the new program under the old name.
    const fs::path exe = path("sonderquay.exe");
    write_file(exe, "old");
    write_file(path("sonderquay.exe.old"), "stale");
    recording_script(path("sonderquay.exe.new"), path("swap.txt"));
    // The current program moves to ".old", replacing the stale one, and the new one takes its
    // place before it is started.
    ASSERT_TRUE(apply_update_and_restart(SwapExe{path("sonderquay.exe.new"), exe}, args));
    EXPECT_EQ(await_file(path("swap.txt")), "arg --fullscreen\narg a b.mp4\n");
    EXPECT_EQ(read_file(path("sonderquay.exe.old")), "old");
    EXPECT_FALSE(fs::exists(path("sonderquay.exe.new")));
    // A new program that cannot start: the running one keeps its name, no ".old" remains.
    write_file(path("sonderquay.exe.new"), "not executable", 0644);
    // The file lacks the execute bit, so the start fails after the names have been exchanged. The
    // exchange must be undone, which is why the program's name still exists and ".old" does not.
    const auto failed = apply_update_and_restart(SwapExe{path("sonderquay.exe.new"), exe}, args);
    EXPECT_EQ(update_error_text(failed.error()), "cannot start the new version: Permission denied");
    EXPECT_FALSE(fs::exists(path("sonderquay.exe.old")));
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(update_error_text(apply_update_and_restart(RestartExe{path("gone")}, args).error()),
              "cannot start " + path("gone").string() + ": No such file or directory");
    // The expected text is a raw string, so its backslashes are those printed: one in the path
    // comes out as two, and a tab, quote, carriage return or line feed as a backslash and one
    // character.
    EXPECT_EQ(restart_plan_text(SwapExe{"C:\\a\\s.exe.new", "tab\t\"q\"\r\n"}),
              R"(SwapExe { new: "C:\\a\\s.exe.new", current: "tab\t\"q\"\r\n" })");
}

}  // namespace
}  // namespace kwz::update
