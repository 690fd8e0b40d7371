// Every button action and switch kind of the services dialogs, pressed on the row the open
// dialog itself offers, against real desktop services of an AppImage in temporary XDG
// folders whose updater reads a signed release over loopback HTTPS.
#include <gtest/gtest.h>

#include <variant>

#include "kwz-app/tests/services_support.h"
#include "kwz-ui/src/audio_panel.h"
#include "testkit/env_var.h"

namespace kwz::app {
namespace {

using A = SettingsAction;
using T = SettingsToggle;
using D = ServicesDialog;
using C = UpdateView::Code;
using K = update::InstallKind::Kind;
using host::services::menu_absent;
using host::services::menu_present;
using testkit::EnvVar;

// The clock every row runs on, so a saved check time is exactly last_check=2000000000.
constexpr int64_t unix_now = 2'000'000'000;
// Put on the message line before a press. A row that expects it afterwards shows that its action
// leaves the line alone; a row that expects none shows that the press clears it.
const std::string earlier = "An earlier message.";
// Three tokens are enough for a theme that can be previewed and applied.
const std::string css = ":root { --background: #101018; --foreground: #f0f0f0; --primary: #ff3366; }";

// Where the updater stands when the row is pressed.
enum class Stage { Idle, UpToDate, Available, Downloading };

// Looks at the phase at this moment only. The updater moves on by itself, so a phase that takes
// time to arrive is awaited with eventually.
template <class Phase>
bool is(const update::Updater& updater) {
    return std::holds_alternative<Phase>(updater.snapshot());
}

// The phases in which the updater has work under way; run() waits for them to end before it lets
// go of a row.
bool busy(const update::Updater& updater) {
    namespace p = update::phase;
    return is<p::Checking>(updater) || is<p::Downloading>(updater) || is<p::Installing>(updater);
}

// The application and the host a row runs in: a fresh data folder, XDG folders and services.
struct Bench {
    // Stands first because the variables below take their paths from f.dir, and members are built
    // in the order they are declared. They go in reverse, so app is destroyed before the fixture.
    Fixture f;
    EnvVar data{"XDG_DATA_HOME", (f.dir / "xdg-data").c_str()};
    EnvVar config{"XDG_CONFIG_HOME", (f.dir / "xdg-config").c_str()};
    // Flatpak sets this inside its sandbox. The rows are about an AppImage, so it must not come in
    // from the surroundings of the test run.
    EnvVar flatpak{"FLATPAK_ID", nullptr};
    App app = make_app(true);

    // Only valid once install_services has run, which run() sees to before anything else uses it.
    host::services::DesktopServices& services() { return *f.host->services; }
    update::Updater& updater() { return services().updater; }
    // The added line break makes the match reach the end of the line, so asking for viz_secs=12 is
    // not satisfied by viz_secs=120.
    bool saved_has(const std::string& line) const { return f.stored("settings/app").find(line + "\n") != std::string::npos; }
};

// One press and what must be true after it. The defaults are expectations too: a row that names no
// status, message or saved lines is checked for having none. A new row therefore lists just what
// its action changes.
struct Row {
    std::string name;
    D dialog;  // open when the row is pressed
    // The type held here also picks the command: an action goes out as ServicesButton, a toggle as
    // ServicesSwitch.
    std::variant<A, ToggleRow> press;
    D after;  // open afterwards
    Stage stage = Stage::Idle;
    // Runs once the updater has reached its stage but before the dialog is set and built, so what
    // it changes shows in the rows.
    std::function<void(Bench&)> prepare = {};
    std::optional<UpdateView> shown = {};  // what the dialog showed when built, when not the updater's state
    bool stale = false;                    // the index is one past the dialog's rows
    // Turned off for the theme rows, which press with an empty message line.
    bool earlier_message = true;           // a message line shows when the row is pressed
    std::string status = "";
    std::optional<std::string> message = {};
    std::vector<std::string> saved = {};  // lines of "settings/app"; none: not written
    std::function<void(Bench&)> check = {};
};

// The argument tells apart rows of the same kind, such as FileKind with the number of the file
// kind; the other switches leave it at 0.
ToggleRow toggle(T kind, uint8_t argument = 0) { return {kind, argument}; }

class SettingsActions : public ::testing::Test {
protected:
    // The release and both manifests are made once and shared by the whole suite; what a press can
    // change lives in the Bench of its row.
    static void SetUpTestSuite() {
        release_ = new update::release_files::Release;
        auto entry = release_->publish("sq.AppImage", update::release_files::appimage_bytes("v2"));
        // A download that trickles on for a minute: every row ends it long before.
        entry.size = 20'000'000;
        // 20,000,000 bytes in pieces of 8192 are about 2,442 pieces, and at 20 ms each they take
        // some 49 s. The size set above agrees with the length asked for here.
        entry.url = release_->url("/trickle/20000000?piece=8192&ms=20");
        // 2.0.0 is above the running 1.0.0-rc9.1, so a check against this manifest ends in
        // Available.
        newer_ = new std::string(release_->manifest("2.0.0", {{"linux-appimage", entry}}));
        // The version that is running, so a check ends in UpToDate. It has a file name of its own,
        // so that both manifests can be served side by side.
        same_ = new std::string(release_->manifest("1.0.0-rc9.1", {{"linux-appimage", entry}}, "same.json"));
    }
    static void TearDownTestSuite() {
        delete same_;
        delete newer_;
        delete release_;
    }

    // Takes the real updater to a stage through its own calls, waiting wherever a phase needs
    // time. Downloading is reached by way of Available. It returns void because the ASSERT macros
    // leave a function with a plain return.
    static void reach(update::Updater& updater, Stage stage) {
        namespace p = update::phase;
        if (stage == Stage::Idle) return;
        updater.start_check();
        if (stage == Stage::UpToDate) {
            ASSERT_TRUE(eventually([&] { return is<p::UpToDate>(updater); }));
            return;
        }
        ASSERT_TRUE(eventually([&] { return is<p::Available>(updater); }));
        if (stage == Stage::Downloading) {
            updater.start_install();
            // No waiting here: the phase is expected to be Downloading as soon as start_install
            // returns.
            ASSERT_TRUE(is<p::Downloading>(updater));
        }
    }

    // The expected message with "{dir}" standing for the test's folder.
    static std::optional<std::string> in_folder(std::optional<std::string> message, const std::filesystem::path& dir) {
        // Without a message the position is npos, so nothing is replaced and an empty optional
        // stays empty. Only the first "{dir}" is replaced; 5 is its length.
        if (const size_t at = message ? message->find("{dir}") : std::string::npos; at != std::string::npos)
            message->replace(at, 5, dir.string());
        return message;
    }

    // Finds the row by what it does in the dialog just built, so the table needs no indexes and
    // rows may move. An empty result means the dialog doesn't offer the action or switch.
    static std::optional<uint8_t> row_index(const App& app, const Row& row) {
        const bool button = std::holds_alternative<A>(row.press);
        // The size is the first index past the end: with 5 buttons, 0 to 4, it gives 5.
        if (row.stale) return uint8_t(button ? app.row_actions.size() : app.toggle_rows.size());
        // Generic, because the two lists hold different types, actions and toggle rows; it needs
        // only that their elements compare equal.
        const auto at = [](const auto& rows, const auto& wanted) -> std::optional<uint8_t> {
            const auto it = std::ranges::find(rows, wanted);
            if (it == rows.end()) return std::nullopt;
            return uint8_t(it - rows.begin());
        };
        return button ? at(app.row_actions, std::get<A>(row.press)) : at(app.toggle_rows, std::get<ToggleRow>(row.press));
    }

    // Takes one row through its life in an application of its own: install the services, reach the
    // stage, prepare, build the dialog, press, compare. The order of the steps before the press
    // matters, as noted at each.
    static void run(const Row& row) {
        SCOPED_TRACE(row.name);
        Bench b;
        // Comes before reach and prepare, which both use the services. Only the UpToDate stage
        // gets the manifest with the running version; the others need a newer one to find.
        install_services(b.f, *release_, K::AppImage, row.stage == Stage::UpToDate ? *same_ : *newer_);
        b.app.unix_clock = [] { return unix_now; };
        b.app.settings_read = true;
        // Both offers count as already considered, so update_offers below doesn't put one in place
        // of the row's dialog.
        b.app.offers.menu_offer_considered = b.app.offers.player_offer_considered = true;
        reach(b.updater(), row.stage);
        if (row.prepare) row.prepare(b);
        b.app.services_dialog = row.dialog;
        b.app.update_offers(*b.f.host, b.f.us());
        // After update_offers, which brings the snapshot up to date and would undo this, and
        // before the build, which reads it.
        if (row.shown) b.app.services_snapshot.update = *row.shown;
        // Fills row_actions and toggle_rows, which row_index searches next.
        b.app.build_view(b.f.us());
        const std::optional<uint8_t> index = row_index(b.app, row);
        ASSERT_TRUE(index) << "the dialog offers no such row";
        // Set only after the build and the search. A message line reduces the default-player page
        // to a Close button, so with an earlier one the wanted row would not be found.
        if (row.earlier_message) b.app.panel_message = earlier;
        // Reaching the stage or preparing may have left a status; what is compared below must come
        // from the press alone.
        b.app.ui.status.reset();
        const ViewModel before = b.app.view;

        const Command command = std::holds_alternative<A>(row.press) ? Command::ServicesButton : Command::ServicesSwitch;
        b.app.run_command(*b.f.host, UiCommand::with_byte(command, *index), b.f.us());
        b.app.finish_library_writes(*b.f.host);  // what it saved is written on a thread of its own
        EXPECT_EQ(b.app.services_dialog, row.after);
        // The panel must be there exactly when a dialog is open, which shows that the command
        // rebuilt the view after acting.
        EXPECT_EQ(b.app.view.services_panel.has_value(), row.after != D::None) << "the view follows";
        if (row.stale) {
            EXPECT_EQ(b.app.view, before) << "a stale row does not even rebuild the view";
        }
        // No status and an empty one count as the same, so a row without a status expects the
        // press to say nothing.
        EXPECT_EQ(b.app.ui.status.value_or(""), row.status);
        EXPECT_EQ(b.app.panel_message, in_folder(row.message, b.f.dir));
        if (row.saved.empty()) {
            EXPECT_EQ(b.f.stored("settings/app"), "<none>");
        }
        for (const std::string& line : row.saved) EXPECT_TRUE(b.saved_has(line)) << line << " in " << b.f.stored("settings/app");
        if (row.check) row.check(b);

        // Some rows leave a check or the slow download running. It is cancelled and waited for
        // here, while the services still exist and before the next row starts its own.
        b.updater().cancel();
        EXPECT_TRUE(eventually([&] { return !busy(b.updater()); }));
    }

    // Static because the suite's set-up and tear-down run without a test object. The suite owns
    // all three, and TearDownTestSuite deletes them.
    static inline update::release_files::Release* release_ = nullptr;
    static inline std::string* newer_ = nullptr;
    static inline std::string* same_ = nullptr;
};

TEST_F(SettingsActions, EveryActionAndSwitchOnRealServices) {
    namespace p = update::phase;
    const std::string restart_failed =
        "Couldn't restart: there is no installed update to start. Close Sonderquay and open it again to start the new "
        "version.";
    // Ten is the number of file kinds; a list of another size would be replaced by the defaults
    // when the page is built.
    const auto tick_all = [](Bench& b) { b.app.kind_ticks.assign(10, true); };
    // Starts the preview directly instead of pressing its button, so that the one press of the row
    // is left for Apply.
    const auto preview = [](Bench& b) {
        b.app.theme_paste = css;
        b.app.start_theme_preview(*b.f.host);
    };
    const Row rows[] = {
        {.name = "0 check for updates",
         .dialog = D::Update,
         .press = A::CheckForUpdates,
         .after = D::Update,
         .prepare = [](Bench& b) { b.app.offers.auto_check_pending = true; },
         .saved = {"last_check=2000000000"},
         .check =
             [](Bench& b) {
                 EXPECT_FALSE(b.app.offers.auto_check_pending) << "a manual check's outcome stays visible";
                 // Asks for anything but Idle, not for Checking, because a check over loopback may
                 // already be done by now.
                 EXPECT_FALSE(is<p::Idle>(b.updater()));
             }},
        {.name = "1 update now",
         .dialog = D::Update,
         .press = A::UpdateNow,
         .after = D::Update,
         .stage = Stage::Available,
         .check = [](Bench& b) { EXPECT_TRUE(is<p::Downloading>(b.updater())); }},
        {.name = "2 cancel",
         .dialog = D::Update,
         .press = A::CancelDownload,
         .after = D::Update,
         .stage = Stage::Downloading,
         .check =
             [](Bench& b) {
                 // Cancelling leads back to Available, not to Idle, so the same version can still
                 // be installed. It takes effect after a moment, hence the wait.
                 EXPECT_TRUE(eventually([&] { return is<p::Available>(b.updater()); }));
                 EXPECT_EQ(b.services().update_status(), (UpdateView{C::Available, "2.0.0"}));
             }},
        {.name = "3 restart asked mid-download",
         .dialog = D::Update,
         .press = A::RestartNow,
         .after = D::Update,
         .stage = Stage::Downloading,
         .shown = UpdateView{C::ReadyToRestart, "2.0.0"},
         .message = restart_failed,
         .check =
             [](Bench& b) {
                 // The dialog was made to show ReadyToRestart while the updater was still
                 // downloading. The press finds no installed update, so no restart is requested
                 // and the download goes on.
                 EXPECT_FALSE(*b.services().restart);
                 EXPECT_TRUE(is<p::Downloading>(b.updater()));
             }},
        {.name = "4 close acknowledges a finished check",
         .dialog = D::Update,
         .press = A::Close,
         .after = D::None,
         .stage = Stage::UpToDate,
         .check = [](Bench& b) { EXPECT_TRUE(is<p::Idle>(b.updater())); }},
        {.name = "5 skip this version",
         .dialog = D::Update,
         .press = A::SkipVersion,
         .after = D::None,
         .stage = Stage::Available,
         .status = "Skipped. You can still update from the right-click menu.",
         .saved = {"skipped=2.0.0"}},
        {.name = "6 add to the app menu",
         .dialog = D::AppMenuOffer,
         .press = A::AddToMenu,
         .after = D::None,
         .status = "Added to the app menu",
         .saved = {"integration=done"},
         .check = [](Bench& b) { EXPECT_EQ(b.services().menu_entry_status(), menu_present); }},
        {.name = "6 add to the app menu fails",
         .dialog = D::AppMenuOffer,
         .press = A::AddToMenu,
         .after = D::AppMenuOffer,
         .prepare =
             [](Bench& b) {
                 // The parent folder must exist before the file below can be written into it.
                 std::filesystem::create_directories(b.f.dir / "xdg-data");
                 // A plain file stands where the folder for menu entries has to go, so creating
                 // that folder fails with "Not a directory". The offer stays open with the reason,
                 // and no answer is saved.
                 std::ofstream(b.f.dir / "xdg-data/applications") << "in the way";
             },
         .message = "Couldn't add it: cannot create {dir}/xdg-data/applications: Not a directory. You can try again from "
                    "Settings."},
        {.name = "7 no thanks to the app menu",
         .dialog = D::AppMenuOffer,
         .press = A::NoThanks,
         .after = D::None,
         .status = "You can add it later in Settings.",
         .saved = {"integration=never", "default_player=ask"}},
        {.name = "7 no thanks to the default player",
         .dialog = D::DefaultPlayerOffer,
         .press = A::NoThanks,
         .after = D::None,
         .status = "You can set it later in Settings.",
         .saved = {"integration=ask", "default_player=never"}},
        {.name = "8 clear history",
         .dialog = D::ClearHistory,
         .press = A::ClearHistory,
         .after = D::None,
         .prepare = [](Bench& b) { b.app.library.plays.push_back(library::Play{}); },
         .status = "History cleared",
         .check =
             [](Bench& b) {
                 // The play added in the preparation is gone, and the emptied history is already
                 // in the store.
                 EXPECT_TRUE(b.app.library.plays.empty());
                 EXPECT_NE(b.f.stored("library/history"), "<none>");
             }},
        {.name = "9 audio settings",
         .dialog = D::Settings,
         .press = A::AudioSettings,
         .after = D::None,
         .message = earlier,
         .check =
             [](Bench& b) {
                 EXPECT_EQ(b.app.ui.audio_panel, ui::audio_panel::from_settings);
                 // The action is remembered although Settings has closed, so that coming back can
                 // put the focus on this row again.
                 EXPECT_EQ(b.app.focus_action, A::AudioSettings);
             }},
        {.name = "10 theme", .dialog = D::Settings, .press = A::Theme, .after = D::ThemePage,
         .check = [](Bench& b) { EXPECT_EQ(b.app.focus_action, A::Theme); }},
        {.name = "11 default player page",
         .dialog = D::Settings,
         .press = A::DefaultPlayerPage,
         .after = D::DefaultPlayerPage,
         .check =
             [](Bench& b) {
                 // Opening the page from Settings ticks all ten kinds.
                 EXPECT_EQ(b.app.kind_ticks, std::vector<bool>(10, true));
                 EXPECT_EQ(b.app.focus_action, A::DefaultPlayerPage);
             }},
        {.name = "12 add to app menu",
         .dialog = D::Settings,
         .press = A::ToggleMenuEntry,
         .after = D::Settings,
         .status = "Added to the app menu",
         .saved = {"integration=done"},
         .check = [](Bench& b) { EXPECT_EQ(b.services().menu_entry_status(), menu_present); }},
        {.name = "12 remove from app menu",
         .dialog = D::Settings,
         .press = A::ToggleMenuEntry,
         .after = D::Settings,
         .prepare = [](Bench& b) { ASSERT_TRUE(b.services().set_menu_entry(true)); },
         .status = "Removed from the app menu",
         .saved = {"integration=never"},
         .check = [](Bench& b) { EXPECT_EQ(b.services().menu_entry_status(), menu_absent); }},
        {.name = "13 check for updates from Settings",
         .dialog = D::Settings,
         .press = A::CheckFromSettings,
         .after = D::Update,
         .saved = {"last_check=2000000000"},
         .check =
             [](Bench& b) {
                 // Remembers where the update dialog was opened from, which gives it the way back
                 // to Settings checked next.
                 EXPECT_TRUE(b.app.update_from_settings);
                 EXPECT_EQ(b.app.view.services_panel->back, "Settings");
                 EXPECT_EQ(b.app.focus_action, A::CheckFromSettings);
                 EXPECT_FALSE(is<p::Idle>(b.updater()));
             }},
        {.name = "13 no second check while a download runs",
         .dialog = D::Settings,
         .press = A::CheckFromSettings,
         .after = D::Update,
         .stage = Stage::Downloading,
         .check = [](Bench& b) { EXPECT_TRUE(is<p::Downloading>(b.updater())); }},
        {.name = "14 visualizer order",
         .dialog = D::Settings,
         .press = A::VizOrder,
         .after = D::Settings,
         .message = earlier,
         .saved = {"viz_random=1"}},
        {.name = "15 cycle time wraps",
         .dialog = D::Settings,
         .press = A::VizCycleTime,
         .after = D::Settings,
         .prepare = [](Bench& b) { b.app.settings.viz_secs = 600; },
         .message = earlier,
         .saved = {"viz_secs=15"}},
        {.name = "15 cycle time off the steps",
         .dialog = D::Settings,
         .press = A::VizCycleTime,
         .after = D::Settings,
         .prepare = [](Bench& b) { b.app.settings.viz_secs = 90; },
         .message = earlier,
         .saved = {"viz_secs=120"}},
        {.name = "16 set as default",
         .dialog = D::DefaultPlayerPage,
         .press = A::SetAsDefault,
         .after = D::None,
         .prepare = [](Bench& b) { b.app.kind_ticks = {true, false, true, false, false, false, false, false, false, true}; },
         .status = "Sonderquay now opens 3 kinds of files",
         .saved = {"default_player=done"},
         .check =
             [](Bench& b) {
                 // The XDG file of default applications, with a line for each MIME type naming the
                 // desktop entry that opens it. Kinds 0, 2 and 9 are ticked, which makes the 3 in
                 // the status.
                 const std::string list = testkit::read_file(b.f.dir / "xdg-config/mimeapps.list");
                 EXPECT_NE(list.find("video/webm=org.sonderquay.Sonderquay.desktop;"), std::string::npos) << list;
                 // Matroska is kind 1, which is not ticked, so it must get no line.
                 EXPECT_EQ(list.find("video/x-matroska="), std::string::npos) << list;
             }},
        {.name = "16 set as default with nothing ticked",
         .dialog = D::DefaultPlayerPage,
         .press = A::SetAsDefault,
         .after = D::DefaultPlayerPage,
         .prepare = [](Bench& b) { b.app.kind_ticks.assign(10, false); },
         .message = "Couldn't set it: no kind of file was chosen. You can set Sonderquay as the default yourself in "
                    "your system's default-apps settings."},
        {.name = "17 check all",
         .dialog = D::DefaultPlayerPage,
         .press = A::CheckAll,
         .after = D::DefaultPlayerPage,
         .prepare = [](Bench& b) { b.app.kind_ticks = {true, true, true, false, true, true, true, true, true, true}; },
         .check = [](Bench& b) { EXPECT_EQ(b.app.kind_ticks, std::vector<bool>(10, true)); }},
        {.name = "17 uncheck all",
         .dialog = D::DefaultPlayerPage,
         .press = A::CheckAll,
         .after = D::DefaultPlayerPage,
         .prepare = tick_all,
         .check = [](Bench& b) { EXPECT_EQ(b.app.kind_ticks, std::vector<bool>(10, false)); }},
        {.name = "18 preview",
         .dialog = D::ThemePage,
         .press = A::PreviewTheme,
         .after = D::ThemePage,
         .prepare = [](Bench& b) { b.app.theme_paste = css; },
         .earlier_message = false,
         .check = [](Bench& b) { EXPECT_TRUE(b.app.preview_theme); }},
        {.name = "19 apply",
         .dialog = D::ThemePage,
         .press = A::ApplyTheme,
         .after = D::ThemePage,
         .prepare = preview,
         .earlier_message = false,
         .status = "Theme: Pasted theme",
         .check =
             [](Bench& b) {
                 // Applying has to reach both the running application and the store, from which a
                 // later start can take the theme.
                 EXPECT_TRUE(b.app.active_theme);
                 EXPECT_TRUE(b.f.stored("settings/theme").starts_with("kwz-theme 1"));
             }},
        {.name = "20 reset",
         .dialog = D::ThemePage,
         .press = A::ResetTheme,
         .after = D::ThemePage,
         .prepare =
             [&](Bench& b) {
                 // Captured by reference, which holds because the rows run inside this function.
                 // The preview has to come first, since apply_theme applies the theme being
                 // previewed.
                 preview(b);
                 b.app.apply_theme(*b.f.host, b.f.us());
             },
         .earlier_message = false,
         .check =
             [](Bench& b) {
                 EXPECT_FALSE(b.app.active_theme);
                 // The key is gone, not overwritten with a default.
                 EXPECT_EQ(b.f.stored("settings/theme"), "<none>");
             }},
        {.name = "stale button", .dialog = D::Settings, .press = A::Close, .after = D::Settings, .stale = true,
         .message = earlier},
        {.name = "switch 0 automatic checks",
         .dialog = D::Update,
         .press = toggle(T::AutoCheck),
         .after = D::Update,
         .saved = {"auto_check=1"}},
        {.name = "switch 1 app menu",
         .dialog = D::Update,
         .press = toggle(T::MenuEntry),
         .after = D::Update,
         .status = "Added to the app menu",
         .saved = {"integration=done"},
         .check = [](Bench& b) { EXPECT_EQ(b.services().menu_entry_status(), menu_present); }},
        {.name = "switch 2 tooltips", .dialog = D::Settings, .press = toggle(T::Tooltips), .after = D::Settings,
         .saved = {"tooltips=0"}},
        {.name = "switch 3 visualizer cycle",
         .dialog = D::Settings,
         .press = toggle(T::VizCycle),
         .after = D::Settings,
         .saved = {"viz_cycle=1"},
         .check = [](Bench& b) { EXPECT_EQ(b.app.viz_changed_at, b.f.us()) << "the interval starts again"; }},
        {.name = "switch 4 pause history", .dialog = D::Settings, .press = toggle(T::HistoryPaused), .after = D::Settings,
         .saved = {"history_paused=1"}},
        {.name = "switch 5 a file kind",
         .dialog = D::DefaultPlayerPage,
         .press = toggle(T::FileKind, 4),
         .after = D::DefaultPlayerPage,
         .prepare = tick_all,
         .check =
             [](Bench& b) {
                 // All ten start ticked and the argument is 4, so exactly that tick goes off and
                 // the other nine stay.
                 std::vector<bool> ticks(10, true);
                 ticks[4] = false;
                 EXPECT_EQ(b.app.kind_ticks, ticks) << "ticks live until the page acts; nothing saved";
             }},
        {.name = "stale switch", .dialog = D::Settings, .press = toggle(T::Tooltips), .after = D::Settings, .stale = true,
         .message = earlier},
    };
    // Each row runs in a Bench of its own, so their order doesn't matter. A failed ASSERT in run()
    // ends that row only and the rest still run, with the row's name in the failure output.
    for (const Row& row : rows) run(row);
}

}  // namespace
}  // namespace kwz::app
