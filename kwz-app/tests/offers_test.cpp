/*
 * Runs the app frame by frame against an update release kept for the suite, and checks which
 * services dialog opens, what it shows and what its buttons and switches do. The fixture holds the
 * app, its host and a clock the tests set. A test installs desktop services for one install kind,
 * lets frames copy the updater's state into the app's snapshot, then sends commands whose byte
 * picks a row of the open dialog. Rows are looked up in lists the app rebuilds with its dialogs,
 * so a test must reach the right dialog before pressing. The last test skips frames and builds the
 * update dialog straight from a table of statuses.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kwz-app/tests/services_support.h"
#include "testkit/env_var.h"

namespace kwz::app {
namespace {

using K = update::InstallKind::Kind;
using C = UpdateView::Code;
using testkit::EnvVar;

constexpr int64_t t0 = 2'000'000'000;  // the test's Unix time

// Member order matters: the environment variables take their paths from f.dir, so f has to be
// constructed before them.
class Offers : public ::testing::Test {
protected:
    // The manifest is made from the entry that publishing returns, so publishing comes first. Both
    // objects are shared by the suite's tests.
    static void SetUpTestSuite() {
        release_ = new update::release_files::Release;
        const auto entry = release_->publish("sq.AppImage", update::release_files::appimage_bytes("v2"));
        manifest_ = new std::string(release_->manifest("2.0.0", {{"linux-appimage", entry}}));
    }
    static void TearDownTestSuite() {
        delete manifest_;
        delete release_;
    }

    // Real desktop services for the install kind, over the test's release server.
    void services(K kind) {
        install_services(f, *release_, kind, *manifest_);
        // The clock reads unix_now at each call, so a test moves time just by assigning it.
        app.unix_clock = [this] { return unix_now; };
    }
    // Frames until the update status shows the code, generously.
    bool frames_until(C code) {
        // 2,000 rounds with a 5 ms sleep give the updater at least 10 s. The sleep lets its work
        // go on between frames, and the code is read after a frame because the frame refreshes the
        // snapshot.
        for (int i = 0; i < 2000; ++i) {
            f.frame(app);
            if (app.services_snapshot.update.code == code) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The placeholder turns a missing panel into a failed comparison instead of a read of an empty
    // value.
    std::string title() const { return app.view.services_panel ? app.view.services_panel->title : "<none>"; }

    static update::release_files::Release* release_;
    static std::string* manifest_;
    Fixture f;
    App app = make_app();
    int64_t unix_now = t0;
    // Points the user's data and configuration folders into the fixture's own directory, so menu
    // entries and defaults set here stay out of the real home.
    EnvVar data_{"XDG_DATA_HOME", (f.dir / "xdg-data").c_str()};
    EnvVar config_{"XDG_CONFIG_HOME", (f.dir / "xdg-config").c_str()};
    EnvVar offers_{"KWZ_NO_OFFERS", nullptr};
};

update::release_files::Release* Offers::release_ = nullptr;
std::string* Offers::manifest_ = nullptr;

TEST_F(Offers, DailyCheckOffersTheUpdateOnce) {
    services(K::Other);
    // The next check is due 86,400 s after the last one. At t0 only 86,399 s have passed; at t0 +
    // 1, set below, it is exactly 86,400.
    f.store("settings/app", "kwz-app-settings 1\nauto_check=1\nlast_check=" + std::to_string(t0 - 86'399) + "\n");
    f.frame(app);
    EXPECT_EQ(app.services_snapshot.update.code, C::Idle) << "86,399 s: not yet";
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
    // Clears the flags that record what this run has already considered, so the following frames
    // look at the automatic check again.
    app.offers = {};
    unix_now = t0 + 1;
    ASSERT_TRUE(frames_until(C::Available));
    // The time of the new check replaces the stored one, which is what the next day's wait counts
    // from.
    EXPECT_NE(f.stored("settings/app").find("last_check=" + std::to_string(t0 + 1)), std::string::npos);
    EXPECT_EQ(app.services_dialog, ServicesDialog::Update);
    EXPECT_EQ(title(), "Sonderquay 2.0.0 is available");
    EXPECT_EQ(app.view.services_panel->buttons[0].label, "Close") << "an Other copy cannot install it itself";
    EXPECT_EQ(app.view.services_panel->buttons[1].label, "Skip this version");
    // Skip: the version is kept exactly as offered and never offered again.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 1), f.us());
    EXPECT_EQ(app.settings.skipped, "2.0.0");
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
    // With the offer flags and the mark of the last offer both cleared, the skipped version in the
    // settings is what has to keep the dialog shut.
    app.offers = {};
    app.offered_mark.clear();
    // The clock now stands at t0 + 86,401, exactly one day after the stored check at t0 + 1.
    unix_now += 86'400;
    ASSERT_TRUE(frames_until(C::Available));
    // One more frame, so a dialog opening just after the status changed would be caught too.
    f.frame(app);
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
}

TEST_F(Offers, UpdateDialogWinsOverTheMenuOfferAndThePlayerOfferWaits) {
    services(K::AppImage);
    // The automatic check's outcome arrives in the first frame, with the menu offer due too.
    app.offers.auto_check_pending = app.offers.auto_checked = true;
    auto& updater = f.host->services->updater;
    updater.start_check();
    // Waits on the updater's own state, without frames, so that the outcome is already there when
    // the first frame runs.
    eventually([&] { return std::holds_alternative<update::phase::Available>(updater.snapshot()); });
    f.frame(app);
    ASSERT_EQ(app.services_dialog, ServicesDialog::Update);
    ASSERT_TRUE(app.view.services_panel);
    // The menu offer counts as considered though the update dialog won, which is why it does not
    // come up after that dialog closes.
    EXPECT_TRUE(app.offers.menu_offer_considered);
    EXPECT_EQ(app.view.services_panel->buttons[0].label, "Update now");
    ASSERT_EQ(app.view.services_panel->switches.size(), 2u);
    EXPECT_EQ(app.view.services_panel->switches[1].label, "Show in the app menu");
    // Escape closes it; the default-player offer opens in a later frame, the menu offer never.
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), f.us());
    f.frame(app);
    EXPECT_EQ(app.services_dialog, ServicesDialog::DefaultPlayerOffer);
    EXPECT_EQ(app.kind_ticks, std::vector<bool>(10, true));
    // A stale row index does nothing; "No thanks" sets only the player offer to never.
    app.row_actions = {SettingsAction::NoThanks};
    // The byte is an index into row_actions, which now has one entry: 5 lies past its end, while 0
    // below picks NoThanks.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 5), f.us());
    EXPECT_EQ(app.services_dialog, ServicesDialog::DefaultPlayerOffer);
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());
    EXPECT_EQ(app.settings.default_player, OfferState::Never);
    // The menu offer was never shown or answered, so its setting still says to ask.
    EXPECT_EQ(app.settings.integration, OfferState::Ask);
    EXPECT_EQ(*app.ui.status, "You can set it later in Settings.");
}

TEST_F(Offers, InstallAndRestartFromTheDialog) {
    services(K::AppImage);
    // Both offers and the automatic check are turned off, leaving the command below as what opens
    // the dialog.
    app.settings.integration = OfferState::Never;
    app.settings.default_player = OfferState::Never;
    app.settings.auto_check = false;
    f.frame(app);  // the services dialogs stay closed until a frame has read the services
    app.run_command(*f.host, UiCommand::of(Command::CheckForUpdates), f.us());
    ASSERT_TRUE(frames_until(C::Available));
    EXPECT_EQ(title(), "Sonderquay 2.0.0 is available");
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());  // Update now
    // Button 0 means Update now before this point and Restart now after it, so the second press
    // must wait for the new status.
    ASSERT_TRUE(frames_until(C::ReadyToRestart));
    ASSERT_EQ(title(), "Restart to finish updating");
    EXPECT_EQ(app.view.services_panel->paragraphs[0], "Sonderquay 2.0.0 is installed. Restart to start using it.");
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());  // Restart now
    // Restarting only sets a request flag in the services; the test process itself goes on.
    EXPECT_TRUE(*f.host->services->restart);
}

TEST_F(Offers, NoOffersAndFlatpak) {
    EnvVar no_offers("KWZ_NO_OFFERS", "1");
    services(K::AppImage);
    f.frame(app);
    EXPECT_EQ(app.services_dialog, ServicesDialog::AppMenuOffer) << "the menu offer does not read KWZ_NO_OFFERS";
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), f.us());
    EXPECT_EQ(app.settings.integration, OfferState::Never);
    f.frame(app);
    // In the previous order of offers the default-player offer followed here; KWZ_NO_OFFERS holds
    // it back.
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);

    services(K::Flatpak);
    app.offers = {};
    app.settings.auto_check = true;
    // A last check at 0 makes the automatic check long overdue, so the updater staying idle below
    // is due to the install kind and not to the clock.
    app.settings.last_check = 0;
    f.frame(app);
    EXPECT_TRUE(f.host->services->elsewhere_check);
    EXPECT_TRUE(std::holds_alternative<update::phase::Idle>(f.host->services->updater.snapshot()));
    app.run_command(*f.host, UiCommand::of(Command::CheckForUpdates), f.us());
    f.frame(app);
    ASSERT_TRUE(app.view.services_panel);
    EXPECT_EQ(app.view.services_panel->paragraphs,
              (std::vector<std::string>{"You are running Sonderquay 1.0.0-rc9.1.",
                                        "Sonderquay from Flatpak is updated through Flatpak or your software store."}));
}

TEST_F(Offers, MenuEntrySwitchAndDefaultPlayerPage) {
    services(K::AppImage);
    app.settings_read = true;
    app.services_dialog = ServicesDialog::Update;  // no offer opens over it
    f.frame(app);
    // The switch byte indexes toggle_rows, so a row put there by hand can be pressed without
    // building the page that shows it.
    app.toggle_rows = {{SettingsToggle::MenuEntry, 0}};
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 0), f.us());
    EXPECT_EQ(*app.ui.status, "Added to the app menu");
    EXPECT_EQ(app.settings.integration, OfferState::Done);
    // Asks the services for the entry's state, so the test does not rest on the status message
    // alone.
    EXPECT_EQ(f.host->services->menu_entry_status(), host::services::menu_present);

    app.row_actions = {SettingsAction::DefaultPlayerPage, SettingsAction::CheckAll, SettingsAction::SetAsDefault};
    // Index 0 picks DefaultPlayerPage from the list set by hand. Opening the page replaces that
    // list with its own, where index 0 is SetAsDefault and 1 is CheckAll.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());
    EXPECT_EQ(app.services_dialog, ServicesDialog::DefaultPlayerPage);
    EXPECT_EQ(app.row_actions, (std::vector{SettingsAction::SetAsDefault, SettingsAction::CheckAll}));
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 1), f.us());  // Uncheck all
    EXPECT_EQ(app.kind_ticks, std::vector<bool>(10, false));
    // With no kind ticked the request fails, the page stays open and the reason goes to the panel,
    // not the status line.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());
    EXPECT_EQ(*app.panel_message, "Couldn't set it: no kind of file was chosen. You can set Sonderquay as the default "
                                  "yourself in your system's default-apps settings.");
    // A row past the file-kind table only clears the message; the rebuilt page ticks row 4.
    app.toggle_rows = {{SettingsToggle::FileKind, 4}, {SettingsToggle::FileKind, 200}};
    // Row 1 names kind 200, far past the ten ticks, so no tick may change.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 1), f.us());
    EXPECT_FALSE(app.panel_message);
    EXPECT_EQ(app.kind_ticks, std::vector<bool>(10, false));
    // Index 4 would be past the two rows set by hand; it works because the previous command
    // rebuilt the page's rows.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 4), f.us());
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), f.us());
    EXPECT_EQ(*app.ui.status, "Sonderquay now opens 1 kind of file");
    EXPECT_EQ(app.settings.default_player, OfferState::Done);
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
}

// A desktop tool the services had to stop is told once, in the status line.
TEST_F(Offers, AStoppedDesktopToolIsToldInTheStatusLine) {
    auto commands = std::make_shared<NoCommands>();
    commands->notes = {"the desktop's update-desktop-database did not finish within 5 s and was stopped"};
    // Calls the installer directly, as the fixture's helper has no way to pass the commands that
    // carry the note.
    install_services(f, *release_, K::Other, *manifest_, commands);
    f.frame(app);
    // The note arrives without a capital or a full stop; the app adds both.
    EXPECT_EQ(app.ui.status.value_or(""),
              "The desktop's update-desktop-database did not finish within 5 s and was stopped.");
    // Clearing the status and running another frame shows that the note was taken, not just read.
    app.ui.status.reset();
    f.frame(app);
    EXPECT_FALSE(app.ui.status);
}

TEST(UpdateDialog, ContentFollowsTheStatus) {
    App app = make_app();
    app.services_snapshot.version = "1.0.0";
    app.services_snapshot.offered_version = "2.0.0";
    app.services_snapshot.can_update = true;
    struct Case {
        UpdateView update;
        std::string title;
        std::vector<std::string> paragraphs;
        std::string buttons;  // labels, "*" marking the primary ones
        size_t switches;
        // Thousandths, rounded down; empty when the dialog has no progress bar.
        std::optional<uint16_t> progress;
    };
    // Progress is done over total: 512 of 1024 gives 500 and "50%", 1 of 3 gives 333 and "33%". A
    // total of 0 gives 0 rather than a division, and 9 of 3 is held at 1000. In the Available case
    // the "Use apt." text leads to Close as the primary button, even though can_update is true.
    const Case cases[] = {
        {{C::Idle}, "Updates", {"You are running Sonderquay 1.0.0."}, "*Check for updates|Close", 1, {}},
        {{C::Checking}, "Updates", {"Checking for a newer version\u2026"}, "Close", 1, {}},
        {{C::UpToDate}, "Updates", {"Sonderquay 1.0.0 is the newest version."}, "*Check for updates|Close", 1, {}},
        {{C::Elsewhere, "By the store."}, "Updates", {"You are running Sonderquay 1.0.0.", "By the store."}, "*Close", 1, {}},
        {{C::Available, "2.0.0", "Use apt."}, "Sonderquay 2.0.0 is available", {"You have 1.0.0.", "Use apt."},
         "*Close|Skip this version", 1, {}},
        {{C::Downloading, {}, {}, {}, 512, 1024}, "Downloading Sonderquay 2.0.0", {"50%"}, "Cancel", 0, 500},
        {{C::Downloading, {}, {}, {}, 1, 3}, "Downloading Sonderquay 2.0.0", {"33%"}, "Cancel", 0, 333},
        {{C::Downloading, {}, {}, {}, 7, 0}, "Downloading Sonderquay 2.0.0", {"0%"}, "Cancel", 0, 0},
        {{C::Downloading, {}, {}, {}, 9, 3}, "Downloading Sonderquay 2.0.0", {"100%"}, "Cancel", 0, 1000},
        {{C::Installing}, "Installing Sonderquay 2.0.0", {"Checking the signature and putting the update in place\u2026"},
         "", 0, {}},
        {{C::ReadyToRestart, "2.0.0"}, "Restart to finish updating",
         {"Sonderquay 2.0.0 is installed. Restart to start using it."}, "*Restart now|Later", 1, {}},
        {{C::Failed, "It broke."}, "Update problem", {"It broke.", "Couldn't restart: x."}, "*Check for updates|Close", 1, {}},
    };
    for (const Case& c : cases) {
        app.services_snapshot.update = c.update;
        // Only the Idle case counts as opened from the settings, so it alone expects a way back to
        // them.
        app.update_from_settings = c.update.code == C::Idle;
        // The message is not cleared afterwards, so the Failed case has to stay last in the table.
        if (c.update.code == C::Failed) app.panel_message = "Couldn't restart: x.";
        const ServicesPanel panel = app.build_update_dialog();
        std::string buttons;
        for (const auto& b : panel.buttons) buttons += (buttons.empty() ? "" : "|") + std::string(b.primary ? "*" : "") + b.label;
        EXPECT_EQ(panel.title, c.title);
        EXPECT_EQ(panel.paragraphs, c.paragraphs) << c.title;
        EXPECT_EQ(buttons, c.buttons) << c.title;
        EXPECT_EQ(panel.switches.size(), c.switches) << c.title;
        EXPECT_EQ(panel.progress, c.progress) << c.title;
        EXPECT_EQ(panel.back, app.update_from_settings ? std::optional<std::string>("Settings") : std::nullopt);
        // A press finds its action by the button's index, so the two lists must have the same
        // length.
        EXPECT_EQ(app.row_actions.size(), panel.buttons.size());
    }
}

}  // namespace
}  // namespace kwz::app
