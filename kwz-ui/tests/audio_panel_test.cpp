// The audio panel: slider values, keys, pointer, wheel, the way back to Settings and a window
// too short for the card.
#include <gtest/gtest.h>

#include "kwz-ui/src/audio_panel.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;
using Commands = std::vector<UiCommand>;
namespace in = core::input;
namespace ap = audio_panel;

// Drives the audio panel through its layout and event functions, with no window or player behind
// it. Each test opens the panel on a fresh Ui, hands events to handle_event together with a view
// model, and checks the commands that come back and the panel state left in the Ui. The view model
// holds the current settings and the tests never apply a returned command to it, so each step is
// computed from the values first put there. Pointer positions come from ap::layout, which has to
// be taken again after a change of size or focus.
ui::ViewModel view_with(bool crossfade, uint8_t secs, bool level = false, int8_t lufs = -14,
                         player::LevelMode mode = player::LevelMode::Track) {
    ui::ViewModel v;
    // The braces fill the settings by position: both switches come first, then the mode and the
    // two slider values, which is not the order of the parameters.
    v.audio_settings = {crossfade, level, mode, secs, lufs};
    return v;
}

Ui open_panel(uint8_t how = ap::open) {
    Ui ui(true);
    ui.open_audio_panel();
    // Set after open_audio_panel, so this value is the one that stays and a test can choose the
    // way the panel was opened.
    ui.audio_panel = how;
    return ui;
}

// The leading false marks a first press rather than a repeat of a held key.
in::KeyDown key(core::UiKey k, core::Modifiers mods = {}) { return {false, mods, std::move(k)}; }
in::KeyDown named(core::NamedKey k, core::Modifiers mods = {}) { return key(core::UiKey::named(k), mods); }

const Rect& control(const ap::Layout& l, uint8_t kind) {
    // The search result is used without a check, so the kind must be in the layout. The reference
    // points into it, so callers copy the Rect or keep the layout alive.
    return std::ranges::find(l.controls, kind, &ap::Control::kind)->control;
}

TEST(AudioPanel, SliderValueAlongTheTrack) {
    Ui ui = open_panel();
    const ap::Layout l = ap::layout(ui);
    const Rect t = control(l, ap::LengthSlider);
    struct Case {
        float x;
        int32_t secs, lufs;
    };
    // Positions beyond either end give the end value. At 0.5625 of the track the length is 2 + 8 *
    // 0.5625 = 6.5, which rounds to 7, and the target is -23 + 13 * 0.5625 = -15.69, which rounds
    // to -16.
    for (const Case& c : {Case{t.x, 2, -23}, Case{t.x + t.w, 10, -10}, Case{t.x + 0.5625f * t.w, 7, -16},
                          Case{t.x - 50, 2, -23}, Case{t.x + t.w + 50, 10, -10}}) {
        EXPECT_EQ(ap::slider_value(ap::LengthSlider, l.controls, c.x), c.secs) << c.x;
        // Reuses x positions taken from the length slider, so it also relies on both tracks having
        // the same left edge and width.
        EXPECT_EQ(ap::slider_value(ap::TargetSlider, l.controls, c.x), c.lufs) << c.x;
    }
}

TEST(AudioPanel, KeysOnTheFocusedControl) {
    struct Case {
        const char* what;
        uint64_t focus;
        ui::ViewModel view;
        in::KeyDown key;
        Commands want;
    };
    const auto left = named(core::NamedKey::Left), right = named(core::NamedKey::Right);
    // Focus counts the controls from the top: 0 and 2 are the switches, 1 and 3 the sliders, 4 the
    // track or album choice. A key that would leave the value as it is, such as Home at 2 s or
    // Right at -10, must give no command.
    const Case cases[] = {
        {"right on an on switch", 0, view_with(true, 5), right, {}},
        {"left on an on switch", 0, view_with(true, 5), left, {UiCommand::with_byte(Command::SetCrossfade, 0)}},
        {"space flips", 2, view_with(false, 5), named(core::NamedKey::Space), {UiCommand::with_byte(Command::SetAutoLevel, 1)}},
        {"home at 2 s", 1, view_with(true, 2), named(core::NamedKey::Home), {}},
        {"end at 7 s", 1, view_with(true, 7), named(core::NamedKey::End), {UiCommand::with_byte(Command::SetCrossfadeSecs, 10)}},
        {"right at -10", 3, view_with(false, 5, true, -10), right, {}},
        {"left at -14", 3, view_with(false, 5, true, -14), left, {UiCommand::with_step(Command::SetTargetLufs, -15)}},
        {"right to albums", 4, view_with(false, 5), right, {UiCommand::with_byte(Command::SetLevelMode, 1)}},
        {"enter on a slider", 1, view_with(true, 5), named(core::NamedKey::Enter), {}},
        {"letters do nothing", 0, view_with(true, 5), key(core::UiKey::character(U'h')), {}},
    };
    for (const Case& c : cases) {
        // A new Ui for each case keeps focus and keyboard mode from carrying over to the next.
        Ui ui = open_panel();
        ui.audio_panel_focus = c.focus;
        EXPECT_EQ(ap::handle_event(ui, c.key, c.view, 1), c.want) << c.what;
        EXPECT_EQ(ui.audio_panel, ap::open) << c.what;
        // Holds for keys that give no command too: any key press here switches to keyboard mode.
        EXPECT_TRUE(ui.keyboard_mode) << c.what;
    }
}

TEST(AudioPanel, FocusOrderAndClosing) {
    const ui::ViewModel v = view_with(false, 5);
    Ui ui = open_panel();
    ap::handle_event(ui, key(core::UiKey::name("Tab"), {.shift = true}), v, 1);
    EXPECT_EQ(ui.audio_panel_focus, 5u);
    // Focus wraps at both ends: Down goes from 5 to 0, and the Up below goes from 0 back to 5,
    // where Enter closes the panel.
    ap::handle_event(ui, named(core::NamedKey::Down), v, 1);
    EXPECT_EQ(ui.audio_panel_focus, 0u);
    ap::handle_event(ui, named(core::NamedKey::Up), v, 1);
    EXPECT_TRUE(ap::handle_event(ui, named(core::NamedKey::Enter), v, 1).empty());
    EXPECT_EQ(ui.audio_panel, ap::closed);  // Done
}

TEST(AudioPanel, BackKeysDependOnHowItOpened) {
    const ui::ViewModel v = view_with(false, 5);
    const Commands to_settings{UiCommand::of(Command::SettingsAtAudio)};
    // Opened from Settings, all three keys close the panel and ask for Settings again. Opened
    // directly, Backspace does nothing and Escape closes it without a command.
    for (const auto& k : {key(core::UiKey::name("Backspace")), named(core::NamedKey::Left, {.alt = true}),
                          named(core::NamedKey::Escape)}) {
        Ui ui = open_panel(ap::from_settings);
        EXPECT_EQ(ap::handle_event(ui, k, v, 1), to_settings);
        EXPECT_EQ(ui.audio_panel, ap::closed);
    }
    Ui ui = open_panel();
    EXPECT_TRUE(ap::handle_event(ui, key(core::UiKey::name("Backspace")), v, 1).empty());
    EXPECT_EQ(ui.audio_panel, ap::open);
    EXPECT_TRUE(ap::handle_event(ui, named(core::NamedKey::Escape), v, 1).empty());
    EXPECT_EQ(ui.audio_panel, ap::closed);
}

TEST(AudioPanel, PointerDragAndWheel) {
    const ui::ViewModel v = view_with(true, 5, true, -14, player::LevelMode::Album);
    Ui ui = open_panel();
    const ap::Layout l = ap::layout(ui);
    const Rect t = control(l, ap::LengthSlider), by = control(l, ap::LevelBy);
    const auto press = [&](float x, float y) { return ap::handle_event(ui, in::ButtonDown{in::Button::Left, x, y}, v, 1); };

    // The press alone sets the value, starts the drag and moves the focus to the slider; the later
    // move then sends 10 at the track's right end.
    EXPECT_EQ(press(t.x + 0.5625f * t.w, t.y + 2), (Commands{UiCommand::with_byte(Command::SetCrossfadeSecs, 7)}));
    EXPECT_EQ(ui.audio_panel_drag, ap::LengthSlider);
    EXPECT_EQ(ui.audio_panel_focus, 1u);
    EXPECT_EQ(ap::handle_event(ui, in::PointerMoved{t.x + t.w, t.y}, v, 1),
              (Commands{UiCommand::with_byte(Command::SetCrossfadeSecs, 10)}));
    ap::handle_event(ui, in::ButtonUp{in::Button::Left, t.x, t.y}, v, 1);
    EXPECT_EQ(ui.audio_panel_drag, ap::none);

    EXPECT_TRUE(press(by.x + by.w - 4, by.y + 4).empty());  // already albums
    EXPECT_EQ(press(by.x + 4, by.y + 4), (Commands{UiCommand::with_byte(Command::SetLevelMode, 0)}));

    // The wheel over the hovered slider: up raises it.
    ap::handle_event(ui, in::PointerMoved{t.x + 10, t.y}, v, 1);
    // One notch is 40 units. The view still says 5 s, so up gives 6 and the next notch down gives
    // 4, not 5.
    EXPECT_EQ(ap::handle_event(ui, in::Wheel{0, -40}, v, 1), (Commands{UiCommand::with_byte(Command::SetCrossfadeSecs, 6)}));
    EXPECT_EQ(ap::handle_event(ui, in::Wheel{0, 40}, v, 1), (Commands{UiCommand::with_byte(Command::SetCrossfadeSecs, 4)}));

    EXPECT_TRUE(press(2, 2).empty());  // outside the card
    EXPECT_EQ(ui.audio_panel, ap::closed);
}

TEST(AudioPanel, NarrowAndShortWindows) {
    Ui ui = open_panel();
    ui.set_size(250, 720, 1);
    ap::Layout l = ap::layout(ui);
    // The card is wider than the 250 pixel window, so it stays 280 wide and starts at the left
    // edge instead of at a negative x.
    EXPECT_EQ(l.panel.w, 280);
    EXPECT_EQ(l.panel.x, 0);
    EXPECT_EQ(l.max_scroll, 0);

    // 270 pixels high: the card keeps to the window, its lower rows hidden until reached.
    ui.set_size(480, 270, 1);
    l = ap::layout(ui);
    // 270 less 16 pixels leaves 254 for the card, and its 520 pixels of content can then scroll by
    // 266.
    EXPECT_EQ(l.panel.h, 254);
    EXPECT_EQ(l.max_scroll, 520 - 254);
    const auto done = std::ranges::find(l.controls, uint8_t(ap::Done), &ap::Control::kind);
    EXPECT_FALSE(done->shown);
    // A hidden control must not take hits. The probe's y is capped at 250 so that it stays within
    // the window even if the button lies further down.
    EXPECT_EQ(ap::control_at(l.controls, done->hit.x + 2, std::min(done->hit.y + 2, 250.0f)), ap::none);
    // Shift+Tab moves the focus to Done, which must scroll it into view.
    ap::handle_event(ui, key(core::UiKey::name("Tab"), {.shift = true}), view_with(false, 5), 1);
    // The layout is a snapshot, so it is taken again after the key, and Done is looked up anew
    // because the earlier iterator belongs to the replaced controls.
    l = ap::layout(ui);
    EXPECT_TRUE(std::ranges::find(l.controls, uint8_t(ap::Done), &ap::Control::kind)->shown);
}

}  // namespace
}  // namespace kwz::ui
