// The services dialogs: what Settings, the theme page and the offers hold, their buttons and
// switch rows, the paste box, and the commands that open, leave and close them.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

// The labels in button order, so one comparison checks which buttons are there, how they read and
// where they stand.
std::vector<std::string> labels(const ServicesPanel& p) {
    std::vector<std::string> out;
    for (const auto& b : p.buttons) out.push_back(b.label);
    return out;
}

// Gtest builds a new instance of this struct for each test, so settings, pasted text and stored
// keys don't carry over from one test to the next.
struct Services : ::testing::Test {
    Fixture f;
    App app = make_app(true);
    int64_t now() const { return f.us(); }
    // Builds the view from the dialog and snapshot as they stand now, then returns the panel. Call
    // it only while a dialog that yields a panel is open. The reference points into app.view, so a
    // test that needs the panel across a later build or command takes a copy.
    const ServicesPanel& panel() {
        app.build_view(now());
        EXPECT_TRUE(app.view.services_panel);
        return *app.view.services_panel;
    }
};

TEST_F(Services, SettingsWithoutDesktopServices) {
    // The command rebuilds the view itself, so the panel can be read straight away without
    // panel().
    app.run_command(*f.host, UiCommand::of(Command::OpenSettings), now());
    const ServicesPanel& p = *app.view.services_panel;
    EXPECT_EQ(p.title, "Settings");
    EXPECT_TRUE(p.compact);
    EXPECT_EQ(p.paragraphs, (std::vector<std::string>{"Sonderquay 1.0.0-rc9.1"}));
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Audio settings\u2026", "Theme\u2026", "Visualizer order: in turn",
                                                   "Visualizer cycle time: 1 min", "Close"}));
    using A = SettingsAction;
    // row_actions runs parallel to the buttons: the action at an index belongs to the button at
    // that index. ServicesButton carries this index, so in this dialog 2 presses the visualizer
    // order and 3 the cycle time.
    EXPECT_EQ(app.row_actions, (std::vector<A>{A::AudioSettings, A::Theme, A::VizOrder, A::VizCycleTime, A::Close}));
    EXPECT_TRUE(p.buttons.back().primary);
    ASSERT_EQ(p.switches.size(), 3u);
    EXPECT_EQ(p.switches[0].label, "Show tooltips");
    EXPECT_TRUE(p.switches[0].on);
    EXPECT_EQ(p.focus, std::nullopt);

    // With every service: the default-player, app-menu and update rows join in.
    ServicesSnapshot& snap = app.services_snapshot;
    // The rows are built from this snapshot, so filling it by hand is enough to bring them in.
    snap.version = "2.0.0";
    snap.note = DefaultPlayerNote{"", false};
    snap.has_services = snap.can_update = true;
    // An entry that is present makes the row offer to remove it; with none, the same row adds one.
    snap.menu_status = host::services::menu_present;
    // The new rows go in before Close, which moves from index 4 to 7. An index therefore means
    // something only for the dialog as it was last built.
    EXPECT_EQ(labels(panel()),
              (std::vector<std::string>{"Audio settings\u2026", "Theme\u2026", "Visualizer order: in turn",
                                        "Visualizer cycle time: 1 min", "Set as default media player\u2026",
                                        "Remove from app menu", "Check for updates\u2026", "Close"}));
    EXPECT_EQ(panel().paragraphs.front(), "Sonderquay 2.0.0");
}

TEST_F(Services, CycleTimesAndOrder) {
    EXPECT_EQ(cycle_time_text(30), "30 s");
    EXPECT_EQ(cycle_time_text(300), "5 min");
    // Whole minutes, with the remainder dropped: 90 s reads as 1 min.
    EXPECT_EQ(cycle_time_text(90), "1 min");
    app.open_settings(now());
    // The steps run 15, 30, 60, 120, 300, 600 and wrap to 15. A value that is not a step isn't
    // moved to the next one above it: 45 goes to 120, as 60 does, not to 60.
    const std::pair<uint16_t, uint16_t> steps[] = {{15, 30}, {60, 120}, {300, 600}, {600, 15}, {45, 120}};
    for (const auto& [from, to] : steps) {
        // Set directly, so each pair stands alone and doesn't depend on where the press before it
        // ended.
        app.settings.viz_secs = from;
        app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 3), now());
        EXPECT_EQ(app.settings.viz_secs, to) << from;
    }
    // The last pair, 45 to 120, is what the store must hold.
    EXPECT_NE(f.stored(app, "settings/app").find("viz_secs=120"), std::string::npos);
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 2), now());
    EXPECT_EQ(panel().buttons[2].label, "Visualizer order: random");
}

TEST_F(Services, SwitchRowsSaveAndStaleIndexesDoNothing) {
    app.open_settings(now());
    // Switch 0 is the tooltips row, which starts on, so one press turns it off, in the settings,
    // the view and the store alike.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 0), now());
    EXPECT_FALSE(app.settings.tooltips);
    EXPECT_FALSE(app.view.services_panel->switches[0].on);
    EXPECT_NE(f.stored(app, "settings/app").find("tooltips=0"), std::string::npos);
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 2), now());
    EXPECT_TRUE(app.settings.history_paused);

    // Indexes past the dialog last built: nothing, not even a rebuild.
    app.services_dialog = ServicesDialog::ClearHistory;
    // The dialog was changed without a build, so the view and its rows are still those of
    // Settings: 5 buttons and 3 switches. Button 5 and switch 3 are thus the first indexes past
    // the end. A rebuild would draw the history dialog and so differ from this copy.
    const ViewModel before = app.view;
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 5), now());
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesSwitch, 3), now());
    EXPECT_EQ(app.view, before);
    EXPECT_EQ(app.services_dialog, ServicesDialog::ClearHistory);
}

TEST_F(Services, FocusFollowsTheAction) {
    app.run_command(*f.host, UiCommand::of(Command::SettingsAtAudio), now());
    EXPECT_EQ(app.view.services_panel->focus, 0u);
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 1), now());  // Theme…
    EXPECT_EQ(app.view.services_panel->title, "Theme");
    app.run_command(*f.host, UiCommand::of(Command::ServicesBack), now());
    EXPECT_EQ(app.view.services_panel->title, "Settings");
    // Coming back puts the focus on the row that led away, Theme at index 1, not on the first row.
    EXPECT_EQ(app.view.services_panel->focus, 1u);
}

TEST_F(Services, AudioSettingsRowOpensThePanelWithAWayBack) {
    app.open_settings(now());
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), now());
    EXPECT_FALSE(app.view.services_panel);
    // The same press in settings_actions_test.cpp is checked against
    // ui::audio_panel::from_settings, the value that marks a panel opened from Settings.
    EXPECT_EQ(app.ui.audio_panel, 1);
    EXPECT_TRUE(app.ui.keyboard_mode);
}

TEST_F(Services, BackAndDismiss) {
    app.services_dialog = ServicesDialog::ClearHistory;
    // This dialog has no page to go back to, so Back leaves it open.
    app.run_command(*f.host, UiCommand::of(Command::ServicesBack), now());
    EXPECT_EQ(app.services_dialog, ServicesDialog::ClearHistory);
    EXPECT_EQ(panel().title, "Clear history?");
    EXPECT_EQ(app.row_actions, (std::vector{SettingsAction::ClearHistory, SettingsAction::Close}));
    // Declining also closes a dialog that is not an offer.
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), now());
    EXPECT_FALSE(app.view.services_panel);

    // Offers need the desktop services; declined without a message line they become never.
    app.services_snapshot.has_services = true;
    app.services_dialog = ServicesDialog::AppMenuOffer;
    // No build comes before this, so declining goes by services_dialog and not by the rows last
    // built. Only the setting of the offer that was open changes.
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), now());
    EXPECT_EQ(app.settings.integration, OfferState::Never);
    EXPECT_EQ(app.settings.default_player, OfferState::Ask);
    app.services_dialog = ServicesDialog::DefaultPlayerOffer;
    // With a message line showing, declining is a plain close: the answer stays Ask and is not
    // turned into Never.
    app.panel_message = "Couldn't set it";
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), now());
    EXPECT_EQ(app.settings.default_player, OfferState::Ask);
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
}

TEST_F(Services, ClearHistoryForgetsThePlaysAndWritesAtOnce) {
    library::Play play;
    play.seq = 1;
    app.library.plays.push_back(play);
    app.services_dialog = ServicesDialog::ClearHistory;
    // Builds the dialog so that index 0 below means its Clear history button; presses count
    // against the rows last built.
    panel();
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), now());
    EXPECT_TRUE(app.library.plays.empty());
    EXPECT_FALSE(app.library.history_dirty);
    EXPECT_NE(f.stored(app, "library/history"), "<none>");
    EXPECT_EQ(app.services_dialog, ServicesDialog::None);
    EXPECT_EQ(*app.ui.status, "History cleared");
}

TEST_F(Services, WithoutServicesOnlySomeDialogsStay) {
    // Without desktop services the build doesn't just hide these dialogs, it resets
    // services_dialog to None.
    for (auto d : {ServicesDialog::DefaultPlayerOffer, ServicesDialog::DefaultPlayerPage, ServicesDialog::AppMenuOffer}) {
        app.services_dialog = d;
        app.build_view(now());
        EXPECT_FALSE(app.view.services_panel);
        EXPECT_EQ(app.services_dialog, ServicesDialog::None);
    }
    for (auto d : {ServicesDialog::Settings, ServicesDialog::ThemePage, ServicesDialog::ClearHistory}) {
        app.services_dialog = d;
        app.build_view(now());
        EXPECT_TRUE(app.view.services_panel);
    }
}

TEST_F(Services, DefaultPlayerTicks) {
    app.services_snapshot.note = DefaultPlayerNote{"Windows asks you to confirm.", false};
    app.services_snapshot.has_services = true;
    app.services_dialog = ServicesDialog::DefaultPlayerOffer;
    // Three ticks don't fit the ten file kinds, so the build replaces them with the defaults.
    app.kind_ticks = {true, false, true};
    ServicesPanel p = panel();
    EXPECT_EQ(app.kind_ticks, default_kind_ticks());
    ASSERT_EQ(p.switches.size(), 10u);
    EXPECT_EQ(p.switches[1].label, "Matroska video (MKV)");
    EXPECT_EQ(p.paragraphs.back(), "Windows asks you to confirm.");
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Continue", "Uncheck all", "No thanks"}));

    // Ten ticks are the right size, so they are kept although all are off. With nothing chosen
    // there is nothing to continue with, and the other button now offers to check all.
    app.kind_ticks.assign(10, false);
    p = panel();
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Continue", "Check all", "No thanks"}));
    EXPECT_FALSE(p.buttons[0].enabled);

    app.services_dialog = ServicesDialog::DefaultPlayerPage;
    // On the page, with this flag set, the first button names the act itself, and a way back to
    // Settings stands where the offer had No thanks.
    app.services_snapshot.note->sets_default_directly = true;
    p = panel();
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Set as default", "Check all"}));
    EXPECT_EQ(p.back, "Settings");

    // A message line takes over the page: it replaces the paragraphs and switches, leaves Close as
    // the one button and drops the way back.
    app.panel_message = "Couldn't set it: no kind of file was chosen.";
    p = panel();
    EXPECT_EQ(p.paragraphs, (std::vector<std::string>{*app.panel_message}));
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Close"}));
    EXPECT_TRUE(p.switches.empty());
    EXPECT_FALSE(p.back);
}

TEST(PasteBox, ShownText) {
    EXPECT_EQ(paste_box_text(std::string(50, 'a')), std::string(50, 'a'));
    // One line of up to 120 characters is shown as it is; 121 gives the summary instead.
    EXPECT_EQ(paste_box_text(std::string(121, 'a')), "121 characters pasted (1 lines)");
    // A line break brings the summary however short the text is. The break counts as a character:
    // a, {, the break and } make 4.
    EXPECT_EQ(paste_box_text("a{\n}"), "4 characters pasted (2 lines)");
    // A break at the very end starts no new line, so this is still 1 line.
    EXPECT_EQ(paste_box_text("a{}\n"), "4 characters pasted (1 lines)");
    EXPECT_EQ(paste_box_text(std::string(120, 'e') + ""), std::string(120, 'e'));
}

TEST_F(Services, ThemePasteBox) {
    app.open_theme_page();
    // 9 is a tab. Typed as a key it is dropped, while a tab inside a paste is kept.
    app.run_command(*f.host, UiCommand::with_value(Command::ThemePasteChar, 9), now());
    app.run_command(*f.host, UiCommand::with_value(Command::ThemePasteChar, 0xE9), now());
    EXPECT_EQ(app.theme_paste, "\u00e9");
    // The character takes two bytes in UTF-8, and one backspace removes both.
    app.run_command(*f.host, UiCommand::of(Command::ThemePasteBackspace), now());
    EXPECT_EQ(app.theme_paste, "");
    // The controls \x01 and U+0085 go and \r\n becomes \n, leaving a, tab, b, break, c: 5
    // characters on 2 lines.
    app.theme_paste_text("a\tb\x01\r\nc\u0085", now());
    EXPECT_EQ(app.theme_paste, "a\tb\nc");
    EXPECT_EQ(app.view.services_panel->input->text, "5 characters pasted (2 lines)");

    // Hostile pastes stop at 400,000 characters, controls not counted; a link replaces it all.
    std::string huge;
    // Each third character is a control: 216,667 of them against 433,333 x's, enough to fill the
    // box. If controls counted, the first 400,000 characters would yield only 266,666 x's and the
    // size check would fail.
    for (int i = 0; i < 650'000; ++i) huge += i % 3 ? "x" : "\x07";
    app.theme_paste_text(huge, now());
    EXPECT_EQ(app.theme_paste.size(), theme_paste_limit);
    app.run_command(*f.host, UiCommand::with_value(Command::ThemePasteChar, 'y'), now());
    EXPECT_EQ(app.theme_paste.size(), theme_paste_limit);
    // The box is full here, so the link can only get in by replacing what is there. The spaces
    // around it are kept.
    app.theme_paste_text("  https://example.com/design  ", now());
    EXPECT_EQ(app.theme_paste, "  https://example.com/design  ");

    // Pastes arrive through the input step while the page is open, and nowhere else.
    f.host->input.push(core::input::Paste{"x"});
    // The frame takes the queued paste. A plain x is no link, so it is added at the end.
    f.frame(app);
    EXPECT_EQ(app.theme_paste, "  https://example.com/design  x");
    // Closing the page keeps the text in the box, which is why the last check still finds it,
    // without the y or the z.
    app.run_command(*f.host, UiCommand::of(Command::DeclineOffer), now());
    f.host->input.push(core::input::Paste{"y"});
    f.frame(app);
    app.run_command(*f.host, UiCommand::with_value(Command::ThemePasteChar, 'z'), now());
    EXPECT_EQ(app.theme_paste, "  https://example.com/design  x");
}

TEST_F(Services, ThemePageButtons) {
    app.services_dialog = ServicesDialog::ThemePage;
    ServicesPanel p = panel();
    EXPECT_EQ(p.paragraphs.front(), "Now: Glimmerfen.");
    EXPECT_EQ(p.back, "Settings");
    EXPECT_EQ(p.input->label, "Link or CSS");
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Preview", "Apply", "Reset to Glimmerfen", "Close"}));
    EXPECT_TRUE(p.buttons[0].primary);
    // Apply stays disabled until there is a preview to apply.
    EXPECT_FALSE(p.buttons[1].enabled);

    app.theme_paste = ":root { --background: #101018; --foreground: #f0f0f0; --primary: #ff3366; }";
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), now());
    ASSERT_TRUE(app.preview_theme);
    p = *app.view.services_panel;
    EXPECT_FALSE(p.buttons[0].primary);
    // With a preview there, the primary mark moves from Preview to Apply.
    EXPECT_TRUE(p.buttons[1].primary && p.buttons[1].enabled);
    EXPECT_TRUE(p.paragraphs[2].starts_with("Previewing Pasted theme: "));

    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 1), now());  // Apply
    EXPECT_TRUE(f.stored(app, "settings/theme").starts_with("kwz-theme 1"));
    EXPECT_EQ(app.view.services_panel->paragraphs.front(), "Now: Pasted theme.");
    // Reset removes the stored key instead of saving a default theme, and an empty active_theme
    // stands for the built-in one.
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 2), now());  // Reset
    EXPECT_EQ(f.stored(app, "settings/theme"), "<none>");
    EXPECT_FALSE(app.active_theme);
}

TEST_F(Services, PreviewWithoutTokensExplains) {
    app.services_dialog = ServicesDialog::ThemePage;
    // Builds the page, so that index 0 below is its Preview button.
    panel();
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), now());
    EXPECT_EQ(app.theme_notes, (std::vector<std::string>{"Paste a link or some CSS first."}));
    // Two imports name web addresses and the third a local file, so 3 are counted but only 2 can
    // be fetched.
    app.theme_paste = "@import url(https://a.example/x.css); @import 'https://a.example/y.css'; @import 'local.css';";
    app.run_command(*f.host, UiCommand::with_byte(Command::ServicesButton, 0), now());
    ASSERT_EQ(app.theme_notes.size(), 3u);
    EXPECT_EQ(app.theme_notes[0],
              "That CSS only imports 3 style sheets (@import) and has no design tokens of its own, so there is nothing to "
              "read yet.");
    EXPECT_EQ(app.theme_notes[1], "Press Preview again to fetch the 2 imported files from the web: https://a.example/x.css, "
                                  "https://a.example/y.css.");
    // The first press only names the addresses. They are remembered with the CSS for the second
    // press, which does the fetching.
    ASSERT_TRUE(app.remembered_css);
    EXPECT_EQ(app.remembered_css->addresses.size(), 2u);
}

}  // namespace
}  // namespace kwz::app
