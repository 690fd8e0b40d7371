/*
 * Checks how DesktopServices shows updates, changes the app menu and sets the default player for
 * different ways of installing the program. A test builds an updater config for one install kind,
 * pairs it with a set of system parts, usually fakes, and then reads the services' answers and
 * what they left behind. The fixture points the data, configuration and roaming folders into a
 * temporary folder, so entries and defaults are written there. State carries over on purpose:
 * services built one after another in a test share the fakes and folders, which is how a later
 * start of the program is played out.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "kwz-host-desktop/src/services.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/integration/menu_entry.h"
#include "kwz-update/tests/release_files.h"
#include "testkit/eventually.h"
#include "testkit/unprivileged.h"
#include "testkit/shell.h"

namespace kwz::host::services {
namespace {

namespace fs = std::filesystem;
using K = update::InstallKind::Kind;
using C = UpdateView::Code;

// Drops the commands it is handed, so menu tests on fakes start none of the desktop's own tools.
// The interface returns nothing, so a caller cannot tell.
struct NoCommands final : update::CommandRunner {
    void run(std::string_view, const std::vector<std::string>&) override {}
};

// Records Windows helper programs; the shortcut "script" makes its file when asked to.
struct FakePrograms final : update::ProgramRunner {
    // The exit code and text follow shortcut_works alone, whichever program is called: 0 with no
    // text, or 1 with "no COM".
    std::expected<update::ProgramExit, std::error_code> run(const update::ProgramCall& call) override {
        calls.push_back(call.program);
        for (const auto& [name, value] : call.extra_env) {
            // The variable's value is the path of the shortcut to make. A missing parent folder
            // would not be created by the stream, and the exit code would still be 0.
            if (name == "SQ_LNK" && shortcut_works) std::ofstream(value) << "lnk";
        }
        return update::ProgramExit{shortcut_works ? 0 : 1, shortcut_works ? "" : "no COM"};
    }
    std::vector<std::string> calls;
    bool shortcut_works = true;
};

// Stands for one machine. Each call of system() hands out the same registry and program recorder,
// so services built later find what earlier ones registered.
struct Fakes {
    std::shared_ptr<update::MemoryRegistry> registry = std::make_shared<update::MemoryRegistry>();
    std::shared_ptr<FakePrograms> programs = std::make_shared<FakePrograms>();
    int notified = 0;

    ServicesSystem system() {
        // The callback keeps a bare pointer to this object, so Fakes must stay in place and
        // outlive the services made from it.
        return {std::make_shared<NoCommands>(), registry, programs, [this] { ++notified; }};
    }
};

// The kind also carries the program's path where there is one. A fetcher is filled in, but the
// tests using this config start no check themselves.
update::UpdaterConfig config_for(update::InstallKind kind) {
    update::UpdaterConfig config;
    config.install_kind = std::move(kind);
    config.current_version = *update::parse_version("1.0.0-rc9.1");
    config.fetcher = update::build_http_agent(update::HttpAgentOptions{});
    return config;
}

class DesktopServicesTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return dir_ / name; }
    // Must stay the first member: the variables below are built from its path, and members are
    // destroyed in reverse order, so the folder outlives them.
    test::TempDir dir_;
    test::EnvVar data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
    test::EnvVar config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
    test::EnvVar appdata_{"APPDATA", (dir_ / "appdata").c_str()};
    // Null means unset here, so a test run inside a Flatpak does not pass its own identity on to
    // the services.
    test::EnvVar flatpak_{"FLATPAK_ID", nullptr};
    Fakes fakes_;
};

TEST_F(DesktopServicesTest, EveryPhaseIsMapped) {
    namespace p = update::phase;
    const auto v2 = *update::parse_version("2.0.0");
    // A manual offer brings advice and a link, which the view must carry. The install offer below
    // has neither, so its view stops at the version.
    const update::UpdateOffer manual = update::ManualOffer{v2, "", "Use your store.", "https://x/y.dmg"};
    const update::UpdateOffer install = update::InstallOffer{{}, v2, ""};
    // The views are filled by position: Downloading{5, 9} leaves three texts empty so that 5 and 9
    // land in the number fields. Phases also lose details on the way: UpToDate shows no version,
    // and Installed drops its "2026".
    const struct {
        update::UpdatePhase phase;
        UpdateView view;
    } cases[] = {
        {p::Idle{}, {C::Idle}},
        {p::Checking{}, {C::Checking}},
        {p::UpToDate{v2}, {C::UpToDate}},
        {p::Available{install}, {C::Available, "2.0.0"}},
        {p::Available{manual}, {C::Available, "2.0.0", "Use your store.", "https://x/y.dmg"}},
        {p::Downloading{5, 9}, {C::Downloading, {}, {}, {}, 5, 9}},
        {p::Installing{}, {C::Installing}},
        {p::Installed{v2, "2026"}, {C::ReadyToRestart, "2.0.0"}},
        {p::Failed{"no"}, {C::Failed, "no"}},
    };
    for (const auto& c : cases) EXPECT_EQ(view_of_phase(c.phase), c.view) << c.view.text;

    DesktopServices flatpak(config_for({K::Flatpak, {}}), fakes_.system());
    EXPECT_EQ(flatpak.update_status(), UpdateView{C::Idle});
    // The same phase gives two views: Idle until this flag is set, then Elsewhere with a sentence
    // on who does the updating.
    flatpak.elsewhere_check = true;
    EXPECT_EQ(flatpak.update_status(),
              (UpdateView{C::Elsewhere, "Sonderquay from Flatpak is updated through Flatpak or your software store."}));
    EXPECT_EQ(flatpak.request_restart().error(), "there is no installed update to start");
    EXPECT_FALSE(*flatpak.restart);
}

TEST_F(DesktopServicesTest, AppImageMenuEntryNoteAndDefaultPlayer) {
    // The space in the folder name makes the entry carry a path that takes care to write and read
    // back.
    const fs::path app = path("my apps/Sonderquay.AppImage");
    fs::create_directories(app.parent_path());
    update::release_files::write_file(app, update::release_files::appimage_bytes("x"), 0755);
    DesktopServices services(config_for({K::AppImage, app}), fakes_.system());
    EXPECT_EQ(services.target.data_home, path("data"));
    EXPECT_EQ(services.menu_entry_status(), menu_absent);
    EXPECT_EQ(services.default_player_note(),
              (DefaultPlayerNote{"Sonderquay is added to the app menu first, so the system can find it.", true}));
    EXPECT_EQ(services.set_default_player({}).error(), "no kind of file was chosen");
    // An unknown key is passed over rather than failing the call, so three keys give a count of
    // two.
    const std::vector<std::string> keys = {"mp4", "bogus", "mp3"};
    auto done = services.set_default_player(keys);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->kinds, 2u);
    EXPECT_FALSE(done->note);
    EXPECT_EQ(services.menu_entry_status(), menu_present) << "the entry is added first";
    EXPECT_EQ(services.default_player_note(), (DefaultPlayerNote{"", true}));
    if (testkit::shell("command -v gio >/dev/null") == 0) {
        // With no system data folders to look in, gio can only find the entry in the fixture's
        // data folder. The answer therefore shows that both the entry and the default were written
        // in a form another program reads.
        const std::string out = testkit::run("env XDG_DATA_DIRS=/nonexistent gio mime video/mp4 2>&1");
        EXPECT_NE(out.find("Default application for “video/mp4”: org.sonderquay.Sonderquay.desktop"), std::string::npos)
            << out;
    }
    // Any value will do: it only makes the cached status look filled, so that the change below has
    // something to empty.
    services.menu_status_at = 5;
    ASSERT_TRUE(services.set_menu_entry(false));
    EXPECT_FALSE(services.menu_status_at) << "a change empties the cache";
    EXPECT_EQ(services.menu_entry_status(), menu_absent);
    // Removing the entry also takes out the lines for the two kinds set above; just the group
    // header is left.
    EXPECT_EQ(test::read_text(path("config/mimeapps.list")), "[Default Applications]\n")
        << "defaults naming the removed entry stay behind";
    // Another program's entry of our name is not ours to manage.
    fs::create_directories(path("data/applications"));
    // The file has the right name but not our contents, so the status is neither present nor
    // absent and the entry is left alone.
    std::ofstream(update::menu_entry_path(path("data"))) << "[Desktop Entry]\nName=Other\n";
    EXPECT_EQ(services.menu_entry_status(), menu_not_applicable);
}

// The user sees the integration's own sentence, and a system failure names its file.
TEST_F(DesktopServicesTest, MenuEntryFailuresKeepTheirTexts) {
    // No file is made at this path: the line feed in its name is enough for the refusal.
    DesktopServices line_feed(config_for({K::AppImage, path("a\nb.AppImage")}), fakes_.system());
    EXPECT_EQ(line_feed.set_menu_entry(true).error(), "the AppImage's path has a control character in it");
    // As a user the folder's mode binds.
    fs::create_directories(path("data/applications"));
    // The other user must be able to pass through the outer folders, or the write would fail
    // earlier and for another reason. The innermost folder then allows reading and entering but no
    // new files.
    for (const char* folder : {"", "data"}) fs::permissions(path(folder), fs::perms(0755));
    fs::permissions(path("data/applications"), fs::perms(0555));
    // Root is not held back by mode bits, so the attempt runs as another user. The outcome comes
    // back as plain text, and an unexpected success reads "added" and fails the comparison. An
    // empty result means the user could not be changed, and the test is skipped.
    const auto seen = testkit::as_unprivileged([&] {
        DesktopServices denied(config_for({K::AppImage, path("sq.AppImage")}), fakes_.system());
        const auto added = denied.set_menu_entry(true);
        return added ? std::string("added") : added.error();
    });
    if (!seen) GTEST_SKIP() << "cannot drop to user " << testkit::unprivileged_uid << " to let the folder's mode bind";
    EXPECT_EQ(*seen, "cannot write " + update::menu_entry_path(path("data")).string() + ": Permission denied");
}

// The window's services run the desktop's tools on a thread of their own: one stuck on a
// named pipe among the entries holds no change of the app menu, and its note comes once.
TEST_F(DesktopServicesTest, TheWindowNeverWaitsForTheDesktopsTools) {
    // A missing tool fails the test instead of skipping it, since without the tool nothing below
    // would be tested.
    if (testkit::shell("command -v update-desktop-database >/dev/null") != 0) GTEST_FAIL() << "update-desktop-database is missing";
    const fs::path app = path("sq.AppImage");
    update::release_files::write_file(app, update::release_files::appimage_bytes("x"), 0755);
    fs::create_directories(path("data/applications"));
    // Opening a named pipe for reading blocks until a writer comes, and none does, so the tool
    // hangs when it reads this entry.
    ASSERT_EQ(::mkfifo(path("data/applications/stuck.desktop").c_str(), 0600), 0);
    // The real system parts are used here, because the fakes would never start the tool.
    DesktopServices services(config_for({K::AppImage, app}), ServicesSystem::of_this_system(true));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(services.set_menu_entry(true));
    // The tool is given 5 s, so a call that waited for it would go well past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    std::vector<std::string> notes;
    EXPECT_TRUE(testkit::eventually([&] {
        // Notes are gathered over all the polls, so the comparison below sees whatever was handed
        // over up to the first one.
        for (auto& note : services.take_notes()) notes.push_back(std::move(note));
        return !notes.empty();
    }));
    EXPECT_EQ(notes, std::vector<std::string>{"the desktop's update-desktop-database did not finish within 5 s and was "
                                              "stopped, so the app menu may take a while to show the change"});
}

TEST_F(DesktopServicesTest, KindsWithoutAMenuEntry) {
    // The last column is "done" where setting the default works, else the error expected.
    const struct {
        K kind;
        std::optional<DefaultPlayerNote> note;
        std::string default_player;
    } cases[] = {
        {K::SystemPackage, std::nullopt, "done"},
        {K::Other, std::nullopt, "done"},
        {K::MacApp, DefaultPlayerNote{"macOS may ask you to confirm the change.", true}, "this is not macOS"},
    };
    const std::vector<std::string> keys = {"flac"};
    for (const auto& c : cases) {
        DesktopServices services(config_for({c.kind, {}}), fakes_.system());
        EXPECT_EQ(services.menu_entry_status(), menu_not_applicable);
        EXPECT_EQ(services.set_menu_entry(true).error(), "this installation has no menu entry to change");
        EXPECT_EQ(services.default_player_note(), c.note);
        const auto set = services.set_default_player(keys);
        EXPECT_EQ(set ? "done" : set.error(), c.default_player);
    }
    // Written by the two kinds that succeed. They name the desktop entry without having made one
    // themselves.
    EXPECT_NE(test::read_text(path("config/mimeapps.list")).find("audio/flac=org.sonderquay.Sonderquay.desktop;"),
              std::string::npos);
    // Both must go: with only XDG_CONFIG_HOME unset, the folder would be looked for under HOME.
    test::EnvVar no_config("XDG_CONFIG_HOME", nullptr), no_home("HOME", nullptr);
    DesktopServices homeless(config_for({K::Other, {}}), fakes_.system());
    EXPECT_EQ(homeless.set_default_player(keys).error(), "cannot find the configuration folder");
}

TEST_F(DesktopServicesTest, WindowsKindsOnFakes) {
    const fs::path lnk = path("appdata/Microsoft/Windows/Start Menu/Programs/Sonderquay.lnk");
    // On this platform a backslash is an ordinary character, so the path is one long file name and
    // is never opened.
    const fs::path exe = "C:\\Portable\\sonderquay.exe";
    {
        DesktopServices fresh(config_for({K::Portable, exe}), fakes_.system());
        EXPECT_EQ(fresh.menu_entry_status(), menu_absent);
        EXPECT_EQ(fakes_.notified, 0) << "nothing registered: nothing refreshed";
        // The shortcut comes after the registration, so its failure has to take the registration
        // back. The error joins the exit code and the program's own text.
        fakes_.programs->shortcut_works = false;
        EXPECT_EQ(fresh.set_menu_entry(true).error(), "PowerShell could not create the Start menu shortcut (exit code: 1): no COM");
        EXPECT_TRUE(fakes_.registry->values.empty()) << "the registration is undone";
        fakes_.programs->shortcut_works = true;
        ASSERT_TRUE(fresh.set_menu_entry(true));
        EXPECT_EQ(fresh.menu_entry_status(), menu_present);
        // The count covers both the failed attempt and the one that worked.
        EXPECT_EQ(fakes_.notified, 2);
    }
    // Moved: the next start registers the new path again and remakes the shortcut.
    const fs::path moved = "D:\\Elsewhere\\sonderquay.exe";
    // Emptied so that the list below holds only what building the next services runs.
    fakes_.programs->calls.clear();
    // Building the services is itself the next start: nothing else is called before the checks. It
    // finds the registration of the old path, writes the new one, runs PowerShell once and
    // refreshes once, taking the count from 2 to 3.
    DesktopServices services(config_for({K::Portable, moved}), fakes_.system());
    EXPECT_EQ(update::file_types_registered(*fakes_.registry, moved).kind, update::RegistrationState::Kind::Current);
    EXPECT_EQ(fakes_.programs->calls, std::vector<std::string>{"powershell"});
    EXPECT_EQ(fakes_.notified, 3);
    fs::remove(lnk);  // the user deleted the shortcut by hand
    EXPECT_EQ(services.menu_entry_status(), menu_present) << "the registration alone counts";
    // Removal has to succeed although the shortcut is already gone.
    ASSERT_TRUE(services.set_menu_entry(false));
    EXPECT_EQ(services.menu_entry_status(), menu_absent);

    DesktopServices installer(config_for({K::WindowsInstaller, {}}), fakes_.system());
    EXPECT_EQ(installer.menu_entry_status(), menu_not_applicable);
    EXPECT_FALSE(installer.default_player_note()->sets_default_directly);
    // "playlist" is one kind that covers several file endings: it counts once, yet .pls is among
    // the registered types below.
    const std::vector<std::string> keys = {"mp4", "mkv", "playlist"};
    auto done = installer.set_default_player(keys);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->kinds, 3u);
    EXPECT_TRUE(done->note->starts_with("Sonderquay is registered, and Windows\u2019 Default apps page is open."));
    EXPECT_EQ(fakes_.programs->calls.back(), "cmd");
    EXPECT_TRUE(fakes_.registry->get_value("Software\\Classes\\Applications\\sonderquay.exe\\SupportedTypes", ".pls"));
}

// Only a Windows copy downloads through a temporary folder: this one makes none, so a killed
// process leaves none behind.
TEST_F(DesktopServicesTest, NoDownloadFolderAndRestartOnlyWhenInstalled) {
    fs::create_directories(path("tmp"));
    test::EnvVar tmp("TMPDIR", path("tmp").c_str());
    // Uses the program's own config builder in place of config_for, since what it creates is the
    // point. The address is never fetched.
    const update::UpdaterConfig config = updater_config("file:///nowhere.json", {"a"});
    EXPECT_TRUE(config.download_dir.empty());
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    EXPECT_EQ(config.restart_args, std::vector<std::string>{"a"});
    DesktopServices services(config, fakes_.system());
    EXPECT_EQ(services.request_restart().error(), "there is no installed update to start");
}

// A download that trickles on: the restart waits for an installed update, and a cancel
// brings the offer back with the AppImage untouched.
TEST_F(DesktopServicesTest, RestartAskedMidDownloadFails) {
    namespace p = update::phase;
    update::release_files::Release release;
    const fs::path app = path("apps/Sonderquay.AppImage");
    fs::create_directories(app.parent_path());
    update::release_files::write_file(app, update::release_files::appimage_bytes("1"), 0755);
    update::FileEntry entry = release.publish("sq.AppImage", update::release_files::appimage_bytes("2"));
    // The entry now promises 20,000,000 bytes from an address that asks for 8192 at a time, 20 ms
    // apart. That is about 2442 pieces or 49 s, so the download is still running when the restart
    // and the cancel come. Both changes must be made before the manifest is written from the
    // entry.
    entry.size = 20'000'000;
    entry.url = release.url("/trickle/20000000?piece=8192&ms=20");
    update::UpdaterConfig config = release.config({K::AppImage, app}, path("dl"));
    config.manifest_url = release.manifest("2.0.0", {{"linux-appimage", entry}});
    DesktopServices services(std::move(config), fakes_.system());
    // The updater works in the background, so each step waits for its view instead of reading it
    // once.
    const auto shows = [&](UpdateView::Code code) {
        return testkit::eventually([&] { return services.update_status().code == code; });
    };
    services.updater.start_check();
    ASSERT_TRUE(shows(C::Available));
    services.updater.start_install();
    // The phase can change before the first byte comes; waiting for a count above zero puts the
    // restart request truly mid-download.
    ASSERT_TRUE(testkit::eventually([&] { return services.update_status().done > 0; })) << "bytes arrive";

    EXPECT_EQ(services.request_restart().error(), "there is no installed update to start");
    EXPECT_FALSE(*services.restart);
    EXPECT_TRUE(std::holds_alternative<p::Downloading>(services.updater.snapshot())) << "the download goes on";

    services.updater.cancel();
    ASSERT_TRUE(shows(C::Available));
    // Comparing the whole view also shows that the byte counts are back to zero.
    EXPECT_EQ(services.update_status(), (UpdateView{C::Available, "2.0.0"}));
    EXPECT_EQ(test::read_text(app), update::release_files::appimage_bytes("1"));
    // The AppImage must be the only thing in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.parent_path()), fs::directory_iterator()), 1)
        << "no partial download is left";
    EXPECT_EQ(services.request_restart().error(), "there is no installed update to start");
}

}  // namespace
}  // namespace kwz::host::services
