// The modal dialog: layout rules, focus, keys, pointer presses and the body of a card taller
// than the window.
#include <gtest/gtest.h>

#include <functional>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;
namespace in = core::input;

Dialog with_buttons(std::vector<ui::DialogButton> buttons, size_t rows = 0) {
    Dialog d;
    d.title = "Update available";
    d.buttons = std::move(buttons);
    for (size_t i = 0; i < rows; ++i) d.switches.push_back({"Row " + std::to_string(i), "", false});
    return d;
}

Dialog update_dialog() { return with_buttons({{"Later", false, true}, {"Update now", true, true}}, 2); }

std::vector<UiCommand> send(Ui& ui, const Dialog& d, const UiEvent& e) {
    std::vector<UiCommand> out;
    dialog::handle_event(ui, out, e, 1'000'000, d);
    return out;
}

in::KeyDown key(core::UiKey k, core::Modifiers mods = {}) { return {false, mods, std::move(k)}; }
in::KeyDown named(core::NamedKey k, core::Modifiers mods = {}) { return key(core::UiKey::named(k), mods); }

TEST(DialogLayout, CardWidthAndPlace) {
    struct Case {
        uint32_t w;
        float s;
        float width, x;
    };
    for (const Case& c : {Case{1280, 1, 460, 410}, Case{300, 1, 280, 10}, Case{1000, 2, 920, 40}, Case{250, 1, 280, 0}}) {
        Ui ui(true);
        ui.set_size(c.w, 900, c.s);
        const dialog::Layout l = dialog::layout(ui, update_dialog());
        EXPECT_EQ(l.card.w, c.width) << c.w << " at " << c.s;
        EXPECT_EQ(l.card.x, c.x) << c.w << " at " << c.s;
    }
}

TEST(DialogLayout, TextBottomAndButtonRows) {
    Ui ui(true);
    Dialog d = update_dialog();
    d.paragraphs = {"One.", "Two.", "Three."};
    dialog::Layout l = dialog::layout(ui, d);
    EXPECT_EQ(l.text_bottom, 72 + 63 + 16);
    // "Later" and "Update now" fit: one row, right-aligned, the primary one last.
    ASSERT_EQ(l.buttons.size(), 2u);
    EXPECT_EQ(l.buttons[0].y, l.buttons[1].y);
    EXPECT_FLOAT_EQ(l.buttons[1].x + l.buttons[1].w, l.cl + l.iw);
    EXPECT_EQ(l.buttons[0].w, 96);  // the narrow label takes the least width
    EXPECT_EQ(l.buttons[0].h, 42);

    // Too wide together: stacked at the full inner width, 50 apart.
    d.buttons = {{"Set Sonderquay as the default player", true, true}, {"Remind me about this later", false, true}};
    l = dialog::layout(ui, d);
    EXPECT_EQ(l.buttons[0].w, l.iw);
    EXPECT_EQ(l.buttons[1].x, l.cl);
    EXPECT_EQ(l.buttons[1].y - l.buttons[0].y, 50);
}

TEST(DialogLayout, RowsShrinkThenTheBodyScrolls) {
    Ui ui(true);
    ui.set_size(800, 600, 1);
    Dialog twelve = with_buttons({}, 12);
    // 116 + 12 r must fit in 584: 60, 58, ... 40 do not, 38 does.
    EXPECT_EQ(dialog::layout(ui, twelve).row_height, 38);
    EXPECT_EQ(dialog::layout(ui, with_buttons({{"OK", true, true}})).row_height, 60);  // no rows, no shrink

    // Still too tall at 24: the card keeps to the window and its body scrolls.
    ui.set_size(800, 270, 1);
    const dialog::Layout l = dialog::layout(ui, twelve);
    EXPECT_EQ(l.row_height, 24);
    EXPECT_EQ(l.card.h, 270 - 16);
    EXPECT_EQ(l.card.y, 8);
    EXPECT_EQ(l.max_scroll, l.full_height - l.card.h);
    EXPECT_FALSE(l.shows(l.rows.back()));
}

TEST(DialogScroll, WheelAndFocusMoveTheBodyAndHitsFollow) {
    Ui ui(true);
    ui.set_size(480, 270, 1);
    Dialog d = with_buttons({{"Audio settings\u2026", false, true},
                             {"Theme\u2026", false, true},
                             {"Visualizer order: in turn", false, true},
                             {"Visualizer cycle time: 1 min", false, true},
                             {"Close", true, true}},
                            3);
    d.paragraphs = {"Sonderquay 1.0"};
    d.compact = true;
    dialog::sync_focus(ui, d);
    dialog::Layout l = dialog::layout(ui, d);
    ASSERT_GT(l.max_scroll, 0);
    const Rect close = l.buttons.back();
    ASSERT_FALSE(l.shows(close));
    // A press where the hidden Close button lies does nothing.
    EXPECT_TRUE(send(ui, d, in::ButtonDown{in::Button::Left, close.x + 4, std::min(close.y + 4, 260.0f)}).empty());

    // The default focus is Close; a key brings it into view and Enter takes it.
    EXPECT_TRUE(send(ui, d, named(core::NamedKey::Down)).empty());
    EXPECT_TRUE(send(ui, d, named(core::NamedKey::Up)).empty());
    l = dialog::layout(ui, d);
    EXPECT_TRUE(l.shows(l.buttons.back()));
    EXPECT_EQ(send(ui, d, named(core::NamedKey::Enter)), (std::vector{UiCommand::with_byte(Command::ServicesButton, 4)}));

    // The wheel goes back to the top, where the first row is hit.
    send(ui, d, in::Wheel{0, -1000});
    l = dialog::layout(ui, d);
    EXPECT_EQ(l.scroll, 0);
    const Rect row = l.rows[0];
    EXPECT_EQ(send(ui, d, in::ButtonDown{in::Button::Left, row.x + 4, row.y + 4}),
              (std::vector{UiCommand::with_byte(Command::ServicesSwitch, 0)}));
}

TEST(DialogFocus, DefaultThenTabOrder) {
    Ui ui(true);
    Dialog d = update_dialog();
    dialog::sync_focus(ui, d);
    EXPECT_EQ(ui.dialog_focus, 3u);  // "Update now", the primary button
    send(ui, d, key(core::UiKey::name("Tab")));
    EXPECT_EQ(ui.dialog_focus, 0u);
    send(ui, d, key(core::UiKey::name("Tab"), {.shift = true}));
    send(ui, d, key(core::UiKey::name("Tab"), {.shift = true}));
    EXPECT_EQ(ui.dialog_focus, 2u);  // "Later"

    // Same controls: the focus stays; other labels: the default again.
    d.paragraphs = {"Downloading"};
    dialog::sync_focus(ui, d);
    EXPECT_EQ(ui.dialog_focus, 2u);
    d.buttons[0].label = "Cancel";
    d.focus = 1;
    d.buttons[1].enabled = false;  // a disabled default gives way to a primary enabled one: none here
    dialog::sync_focus(ui, d);
    EXPECT_EQ(ui.dialog_focus, 0u);
    d.buttons[1].enabled = true;
    d.focus = 0;
    d.buttons[0].label = "Later";
    dialog::sync_focus(ui, d);
    EXPECT_EQ(ui.dialog_focus, 2u);
}

TEST(DialogKeys, Table) {
    const auto back = UiCommand::of(Command::ServicesBack), decline = UiCommand::of(Command::DeclineOffer);
    const auto backspace = key(core::UiKey::name("Backspace"));
    struct Case {
        const char* what;
        bool back, field;
        in::KeyDown key;
        std::vector<UiCommand> want;
    };
    const Case cases[] = {
        {"escape with back", true, false, named(core::NamedKey::Escape), {back}},
        {"escape without", false, false, named(core::NamedKey::Escape), {decline}},
        {"alt left with back", true, false, named(core::NamedKey::Left, {.alt = true}), {back}},
        {"backspace with back", true, false, backspace, {back}},
        {"backspace with field", true, true, backspace, {UiCommand::of(Command::ThemePasteBackspace)}},
        {"ctrl v with field", false, true, key(core::UiKey::character(U'v'), {.ctrl = true}), {}},
        {"e acute", false, true, key(core::UiKey::character(0xE9)), {UiCommand::with_value(Command::ThemePasteChar, 0xE9)}},
        {"next line control", false, true, key(core::UiKey::character(0x85)), {}},
        {"space types", false, true, named(core::NamedKey::Space), {UiCommand::with_value(Command::ThemePasteChar, 0x20)}},
        {"home does nothing", false, false, named(core::NamedKey::Home), {}},
    };
    for (const Case& c : cases) {
        Ui ui(true);
        Dialog d = with_buttons({{"Close", false, true}});
        if (c.back) d.back = "Settings";
        if (c.field) d.input = ui::InputBox{"Link or CSS", "", ""};
        EXPECT_EQ(send(ui, d, c.key), c.want) << c.what;
        EXPECT_TRUE(ui.keyboard_mode) << c.what;
    }
}

TEST(DialogKeys, SpaceOnADisabledButtonDoesNothing) {
    Ui ui(true);
    Dialog d = with_buttons({{"Continue", true, false}, {"Check all", false, true}});
    dialog::sync_focus(ui, d);
    EXPECT_EQ(ui.dialog_focus, 0u);  // no enabled primary: the first target
    EXPECT_TRUE(send(ui, d, named(core::NamedKey::Space)).empty());
    send(ui, d, named(core::NamedKey::Right));
    EXPECT_EQ(send(ui, d, named(core::NamedKey::Space)), (std::vector{UiCommand::with_byte(Command::ServicesButton, 1)}));
}

TEST(DialogPointer, Presses) {
    Ui ui(true);
    Dialog d = with_buttons({{"Continue", true, false}, {"Check all", false, true}}, 2);
    d.back = "Settings";
    const dialog::Layout l = dialog::layout(ui, d);
    const auto press = [&](float x, float y) { return send(ui, d, in::ButtonDown{in::Button::Left, x, y}); };
    EXPECT_TRUE(press(5, 5).empty());                          // the scrim
    EXPECT_TRUE(press(l.card.x + 20, l.card.y + l.card.h - 4).empty());  // the card
    const Rect row = l.rows[1];
    EXPECT_EQ(press(row.x + row.w - 2, row.y + row.h - 2), (std::vector{UiCommand::with_byte(Command::ServicesSwitch, 1)}));
    EXPECT_EQ(press(l.close.x + 2, l.close.y + 2), (std::vector{UiCommand::of(Command::DeclineOffer)}));
    EXPECT_EQ(press(l.back->x + 2, l.back->y + 2), (std::vector{UiCommand::of(Command::ServicesBack)}));
    EXPECT_TRUE(press(l.buttons[0].x + 2, l.buttons[0].y + 2).empty());  // disabled: focus only
    EXPECT_EQ(ui.dialog_focus, 2u);
    EXPECT_TRUE(send(ui, d, in::ButtonDown{in::Button::Right, row.x + 2, row.y + 2}).empty());
    send(ui, d, in::PointerMoved{row.x + 2, row.y + 2});
    ASSERT_TRUE(ui.dialog_hover);
    EXPECT_EQ(ui.dialog_hover->kind, 0);
    EXPECT_FALSE(ui.keyboard_mode);
}

// A dialog that takes the place of another (Settings, then Theme) shows no tooltip for the
// part that stands where the pointer last hovered the other one, until the pointer moves.
TEST(DialogPointer, AnotherDialogForgetsTheHoveredPart) {
    Ui ui(true);
    Canvas c(1280, 720);
    ui::ViewModel view;
    view.services_panel = with_buttons({{"Audio settings…", false, true}, {"Theme…", false, true}, {"Close", true, true}});
    const auto hover = [&](size_t button, int64_t at) {
        const Rect b = dialog::layout(ui, *view.services_panel).buttons[button];
        std::vector<UiCommand> out;
        dialog::handle_event(ui, out, in::PointerMoved{b.x + 4, b.y + 4}, at, *view.services_panel);
    };
    const auto frame = [&](int64_t at) {
        ui.tick(at, view);
        draw_dialog(ui, c, view);
        const auto tip = overlay_tooltip(ui, view);
        return tip ? tip->text : std::string();
    };
    hover(1, 1'000'000);
    frame(1'000'000);
    EXPECT_EQ(frame(1'500'000), "Theme.");
    view.services_panel = with_buttons({{"Preview", true, true}, {"Apply", false, false}, {"Close", false, true}});
    EXPECT_EQ(frame(1'600'000), "");
    EXPECT_EQ(frame(2'100'000), "");
    hover(0, 2'100'000);
    frame(2'100'000);
    EXPECT_EQ(frame(2'600'000), "Preview.");
}

// A dialog alone in a window, its frames drawn as the application draws them.
struct DialogWindow {
    Ui ui{true};
    Canvas canvas;
    ui::ViewModel view;
    int64_t now = 1'000'000;

    DialogWindow(uint32_t w, uint32_t h, Dialog d) : canvas(w, h) {
        ui.set_size(w, h, 1);
        view.services_panel = std::move(d);
    }
    std::vector<UiCommand> send(const UiEvent& e) {
        std::vector<UiCommand> out;
        dialog::handle_event(ui, out, e, now, *view.services_panel);
        return out;
    }
    // A frame `after` microseconds on: the text of the tooltip it shows, empty for none.
    std::string frame(int64_t after) {
        now += after;
        ui.tick(now, view);
        draw_dialog(ui, canvas, view);
        const auto tip = overlay_tooltip(ui, view);
        return tip ? tip->text : std::string();
    }
    Rect button(size_t i) { return dialog::layout(ui, *view.services_panel).buttons.at(i); }
    // The shown button under a point of the dialog as it stands now.
    std::optional<uint8_t> button_under(float x, float y) {
        const dialog::Layout l = dialog::layout(ui, *view.services_panel);
        for (size_t i = 0; i < l.buttons.size(); ++i)
            if (l.shows(l.buttons[i]) && contains(l.buttons[i], x, y)) return uint8_t(i);
        return std::nullopt;
    }
    std::optional<uint8_t> hovered() const { return ui.dialog_hover ? std::optional(ui.dialog_hover->index) : std::nullopt; }
};

// The parts of the dialog shown move under a resting pointer: the part now under it is the
// one hovered, and a tooltip waits for a rest there, also when the same part is still under it.
TEST(DialogPointer, PartsMovedUnderARestingPointer) {
    struct Case {
        const char* name;
        std::function<void(Ui&, ui::ViewModel&)> change;
    };
    const Case cases[] = {
        {"a paragraph more", [](Ui&, ui::ViewModel& v) { v.services_panel->paragraphs.push_back("One line more."); }},
        {"a wheel turn", [](Ui& ui, ui::ViewModel& v) { send(ui, *v.services_panel, in::Wheel{0, 50}); }},
        {"a narrower window", [](Ui& ui, ui::ViewModel& v) { send(ui, *v.services_panel, in::Resized{900, 300, 1}); }},
    };
    for (const Case& c : cases) {
        // Six buttons too wide for one row, stacked, the card taller than the window.
        DialogWindow w(1280, 300, with_buttons({{"One", false, true}, {"Two", false, true}, {"Three", false, true},
                                                {"Four", false, true}, {"Five", false, true}, {"Six", true, true}}));
        const Rect two = w.button(1);
        const float x = two.x + 4, y = two.y + 4;
        w.send(in::PointerMoved{x, y});
        w.frame(0);
        ASSERT_EQ(w.frame(500'000), "Two.") << c.name;
        c.change(w.ui, w.view);
        ASSERT_NE(w.button(1), two) << c.name;
        const std::optional<uint8_t> under = w.button_under(x, y);
        EXPECT_EQ(w.frame(16'000), "") << c.name;
        EXPECT_EQ(w.hovered(), under) << c.name;
        EXPECT_EQ(w.frame(16'000), "") << c.name;
        const std::string want = under ? w.view.services_panel->buttons[*under].label + "." : "";
        EXPECT_EQ(w.frame(450'000), want) << c.name;
    }
}

// An action started by key, the pointer resting in the window, leaves the dialog as a click
// does: the part hovered is the one under the pointer, and a tooltip shown is its own after a
// rest, never the focused part's over whatever lies under the pointer now.
TEST(DialogPointer, ActionByKeyUnderARestingPointer) {
    struct Case {
        const char* name;
        size_t rest_on;     // the button the pointer rests on
        size_t more_lines;  // what the action adds above the buttons
        const char* want;   // the tooltip after the action and a rest
    };
    const Case cases[] = {
        {"Preview pushes the buttons down", 0, 3, ""},
        {"nothing moves, the pointer on Close", 2, 0, "Close this dialog."},
    };
    for (const Case& c : cases) {
        DialogWindow w(1280, 720, with_buttons({{"Preview", true, true}, {"Apply", false, true}, {"Close", false, true}}));
        w.view.services_panel->input = ui::InputBox{"Link or CSS", "", ""};
        const Rect b = w.button(c.rest_on);
        const float x = b.x + 6, y = b.y + 6;
        w.send(in::PointerMoved{x, y});
        w.frame(0);
        w.send(named(core::NamedKey::Right));
        w.send(named(core::NamedKey::Left));  // back on Preview
        w.frame(0);
        ASSERT_EQ(w.frame(500'000), "Preview.") << c.name;
        ASSERT_EQ(w.send(named(core::NamedKey::Enter)), (std::vector{UiCommand::with_byte(Command::ServicesButton, 0)}))
            << c.name;
        for (size_t i = 0; i < c.more_lines; ++i) w.view.services_panel->paragraphs.push_back("Previewing: one line more.");
        const std::optional<uint8_t> under = w.button_under(x, y);
        std::string last;
        for (int t = 0; t < 600; t += 16) {
            last = w.frame(16'000);
            EXPECT_EQ(w.hovered(), under) << c.name;
            if (t < 400) {
                EXPECT_EQ(last, "") << c.name << " at " << t << " ms";
            }
        }
        EXPECT_EQ(last, c.want) << c.name;
    }
    // A pointer parked off the card: the focus keeps its ring.
    DialogWindow w(1280, 720, with_buttons({{"Preview", true, true}, {"Close", false, true}}));
    w.send(in::PointerMoved{5, 5});
    ASSERT_EQ(w.send(named(core::NamedKey::Enter)), (std::vector{UiCommand::with_byte(Command::ServicesButton, 0)}));
    EXPECT_TRUE(w.ui.keyboard_mode);
}

TEST(DialogField, ShowsTheTailThatFits) {
    Ui ui(true);
    std::string value;
    for (int i = 0; i < 500; ++i) value += char('a' + i % 26);
    const auto [wide, wide_width] = dialog::field_tail(ui, value, 14, 100000);
    EXPECT_EQ(wide, value.substr(100));  // at most the last 400
    const auto [narrow, narrow_width] = dialog::field_tail(ui, value, 14, 200);
    EXPECT_LT(narrow.size(), 400u);
    EXPECT_TRUE(value.ends_with(narrow));
    EXPECT_LE(narrow_width, 200);
    EXPECT_GT(narrow_width + ui.fonts.measure(face_regular, "m", 14, 0), 200);
}

TEST(DialogDraw, ManyPartsInASmallWindowAndStateReset) {
    Ui ui(true);
    ui.set_size(480, 270, 1);
    ui::ViewModel view;
    view.services_panel = with_buttons({}, 300);
    for (int i = 0; i < 300; ++i) view.services_panel->buttons.push_back({"Button " + std::to_string(i), i == 299, true});
    view.services_panel->input = ui::InputBox{"Link or CSS", std::string(2000, 'x'), ""};
    view.services_panel->progress = 4000;
    Canvas c(480, 270);
    ui.keyboard_mode = true;
    draw_dialog(ui, c, view);
    const dialog::Layout l = dialog::layout(ui, *view.services_panel);
    EXPECT_EQ(l.rows.size(), 255u);
    EXPECT_EQ(l.buttons.size(), 255u);
    EXPECT_TRUE(ui.dialog_shown);
    EXPECT_TRUE(ui.dialog_focus);

    // A dialog appearing closes the menus, which would draw over it.
    ui.menus.resize(1);
    draw_dialog(ui, c, view);
    EXPECT_FALSE(ui.menu_open());

    view.services_panel.reset();
    draw_dialog(ui, c, view);
    EXPECT_FALSE(ui.dialog_shown);
    EXPECT_FALSE(ui.dialog_focus);
    EXPECT_TRUE(ui.dialog_focus_signature.empty());
}

}  // namespace
}  // namespace kwz::ui
