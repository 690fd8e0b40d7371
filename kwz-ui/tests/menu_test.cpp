// The menu stack: layout and placement, the keyboard inside a menu, the pointer over rows,
// and levels taller than the window, which scroll with hit tests that follow the drawing.
#include <gtest/gtest.h>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/menus.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;
namespace in = core::input;
using core::NamedKey;

MenuItem entry(std::string label, uint8_t tag = uint8_t(Command::PlayPause)) {
    MenuItem m;
    m.label = std::move(label);
    m.command = UiCommand{tag};
    return m;
}

MenuItem disabled(std::string label) {
    MenuItem m = entry(std::move(label));
    m.enabled = false;
    return m;
}

MenuItem heading(std::string label) {
    MenuItem m = disabled(std::move(label));
    m.heading = true;
    m.command = no_command;
    return m;
}

MenuItem parent(std::string label, std::vector<MenuItem> children) {
    MenuItem m;
    m.label = std::move(label);
    m.children = std::move(children);
    return m;
}

// The invariants every event must leave: rows match entries and span the card, the levels
// chain through their selections, and selections point at entries.
void expect_consistent(const Ui& ui) {
    for (size_t l = 0; l < ui.menus.size(); ++l) {
        const OpenMenu& m = ui.menus[l];
        ASSERT_EQ(m.row_rects.size(), m.entries.size());
        for (const Rect& r : m.row_rects) {
            EXPECT_EQ(r.x, m.rect.x);
            EXPECT_EQ(r.w, m.rect.w);
        }
        EXPECT_LT(m.selected.value_or(0), std::max<size_t>(m.entries.size(), 1));
        EXPECT_EQ(m.parent_row, l > 0 ? ui.menus[l - 1].selected : std::nullopt);
    }
}

struct Menus : ::testing::Test {
    Menus() { ui.set_size(1280, 720, 1); }
    std::vector<UiCommand> key(NamedKey k) {
        std::vector<UiCommand> out;
        ui.menu_key(core::UiKey::named(k), out);
        return out;
    }
    std::vector<UiCommand> send(const UiEvent& e) { return ui.handle_event(e, now, view); }
    // The centre of a row of a level.
    std::pair<float, float> centre(size_t level, size_t row) const {
        const Rect& r = ui.menus[level].row_rects[row];
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    Ui ui{true};
    ui::ViewModel view = [] {
        ui::ViewModel v;
        v.state = ui::PlaybackState::Playing;
        v.duration = 60'000'000;
        return v;
    }();
    int64_t now = 1'000'000;
};

TEST_F(Menus, LayoutOfALevel) {
    // No entries: the narrowest card and 12 high.
    const OpenMenu none = ui.layout_menu({});
    EXPECT_EQ(none.rect.w, 188);
    EXPECT_EQ(none.rect.h, 12);

    // Width: label, hint and its gap, padding, and the check column when anything is checked.
    MenuItem wide = entry("A label long enough to be wider than the narrowest card");
    wide.hint = "Ctrl+F";
    MenuItem checked = entry("x");
    checked.checked = true;
    const float need = ui.fonts.measure(face_regular, wide.label, 14, 0) + ui.fonts.measure(face_mono, "Ctrl+F", 11, 0);
    EXPECT_FLOAT_EQ(ui.layout_menu({wide, checked}).rect.w, need + 28 + 32 + 22);
    EXPECT_FLOAT_EQ(ui.layout_menu({wide}).rect.w, need + 28 + 32);

    // Rows: 32 high, headings 28, a separator adds 9 except on the first entry.
    MenuItem first = entry("a"), second = entry("b");
    first.separator = second.separator = true;
    const OpenMenu m = ui.layout_menu({first, heading("h"), second});
    ASSERT_EQ(m.row_rects.size(), 3u);
    EXPECT_EQ(m.row_rects[0].y, 6);
    EXPECT_EQ(m.row_rects[1].y, 38);
    EXPECT_EQ(m.row_rects[1].h, 28);
    EXPECT_EQ(m.row_rects[2].y, 38 + 28 + 9);
    EXPECT_EQ(m.rect.h, 38 + 28 + 9 + 32 + 6);
}

TEST_F(Menus, PlacementKeepsCardsInsideTheWindow) {
    const std::vector<MenuItem> three = {entry("a"), entry("b"), entry("c")};  // 188 x 108
    ui.open_menu(three, 1280, 720, std::nullopt);
    EXPECT_EQ(ui.menus[0].rect.x, 1280 - 188 - 8);
    EXPECT_EQ(ui.menus[0].rect.y, 720 - 108 - 8);
    EXPECT_EQ(ui.menus[0].row_rects[0].y, 720 - 108 - 8 + 6);

    // Anchored to a button near the top: pushed down to 8 from the top, over the button.
    ui.open_menu_at(three, {600, 20, 40, 40});
    EXPECT_EQ(ui.menus[0].rect.x, 620 - 94);
    EXPECT_EQ(ui.menus[0].rect.y, 8);
    ui.open_menu_at(three, {600, 500, 40, 40});
    EXPECT_EQ(ui.menus[0].rect.y, 500 - 10 - 108);

    // A submenu opens to the right overlapping by 4, or to the left near the right edge.
    const std::vector<MenuItem> with_sub = {entry("a"), parent("more", three)};
    ui.open_menu(with_sub, 100, 100, std::nullopt);
    ui.open_submenu(0, 1);
    ASSERT_EQ(ui.menus.size(), 2u);
    EXPECT_EQ(ui.menus[1].rect.x, 100 + 188 - 4);
    EXPECT_EQ(ui.menus[1].row_rects[0].y, ui.menus[0].row_rects[1].y);
    ui.open_menu(with_sub, 1280 - 188 - 8 - 100, 100, std::nullopt);
    ui.open_submenu(0, 1);
    EXPECT_EQ(ui.menus[1].rect.x, ui.menus[0].rect.x - 188 + 4);
    expect_consistent(ui);

    // A menu taller than the window starts 8 below the top and stops 8 above the bottom.
    ui.set_size(600, 270, 1);
    view.updates_available = view.can_quit = true;
    view.menu_entry = ui::MenuEntry::Absent;
    ui.open_menu(player_menu(view), 300, 200, std::nullopt);
    EXPECT_EQ(ui.menus[0].rect.y, 8);
    EXPECT_EQ(ui.menus[0].rect.h, 270 - 16);
    EXPECT_EQ(ui.menus[0].content_height, 747);
}

TEST_F(Menus, KeysMoveOverEnabledEntriesOnly) {
    const std::vector<MenuItem> entries = {heading("caption"), entry("one"), disabled("off"), entry("two"),
                                           parent("more", {disabled("x"), entry("deep")}), disabled("last")};
    struct Step {
        NamedKey key;
        std::optional<size_t> selected;
    };
    const Step steps[] = {
        {NamedKey::Down, 1}, {NamedKey::Down, 3}, {NamedKey::Down, 4}, {NamedKey::Down, 1},  // wraps past the end
        {NamedKey::Up, 4},   {NamedKey::End, 4},  {NamedKey::Home, 1}, {NamedKey::Up, 4},
    };
    ui.open_menu(entries, 10, 10, std::nullopt);
    for (const Step& s : steps) {
        EXPECT_TRUE(key(s.key).empty());
        EXPECT_EQ(ui.menus.back().selected, s.selected) << int(s.key);
    }
    // Up with no selection takes the last enabled entry.
    ui.open_menu(entries, 10, 10, std::nullopt);
    key(NamedKey::Up);
    EXPECT_EQ(ui.menus[0].selected, 4u);

    // Right opens the submenu on its first enabled entry; Left closes only the submenu.
    EXPECT_TRUE(key(NamedKey::Right).empty());
    ASSERT_EQ(ui.menus.size(), 2u);
    EXPECT_EQ(ui.menus[1].selected, 1u);
    expect_consistent(ui);
    key(NamedKey::Left);
    EXPECT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(ui.menus[0].selected, 4u);

    // Right on a plain entry does nothing; Enter and Space run it and close the menu.
    key(NamedKey::Home);
    EXPECT_TRUE(key(NamedKey::Right).empty());
    EXPECT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(key(NamedKey::Space), (std::vector{UiCommand::of(Command::PlayPause)}));
    EXPECT_TRUE(ui.menus.empty());
    ui.open_menu(entries, 10, 10, 3);
    EXPECT_EQ(key(NamedKey::Enter), (std::vector{UiCommand::of(Command::PlayPause)}));

    // Left in the bottom level and Escape close; a level without enabled entries selects none.
    ui.open_menu(entries, 10, 10, 1);
    key(NamedKey::Left);
    EXPECT_TRUE(ui.menus.empty());
    ui.open_menu({heading("h"), disabled("d")}, 10, 10, std::nullopt);
    key(NamedKey::Down);
    EXPECT_EQ(ui.menus[0].selected, std::nullopt);
    key(NamedKey::Escape);
    EXPECT_TRUE(ui.menus.empty());
}

TEST_F(Menus, PointerOverRows) {
    const std::vector<MenuItem> entries = {entry("run", uint8_t(Command::ToggleMute)), disabled("off"),
                                           parent("more", {entry("a"), entry("b")})};
    ui.open_menu(entries, 100, 100, std::nullopt);
    // Hovering the submenu entry opens it without a selection inside; moving within the row
    // and inside the submenu keeps it.
    auto [mx, my] = centre(0, 2);
    send(in::PointerMoved{mx, my});
    ASSERT_EQ(ui.menus.size(), 2u);
    const auto [sx, sy] = centre(1, 1);
    send(in::PointerMoved{sx, sy});
    send(in::PointerMoved{mx + 3, my});
    ASSERT_EQ(ui.menus.size(), 2u);
    EXPECT_EQ(ui.menus[1].selected, 1u);
    // Hovering a plain entry closes the deeper level.
    const auto [rx, ry] = centre(0, 0);
    send(in::PointerMoved{rx, ry});
    EXPECT_EQ(ui.menus.size(), 1u);
    expect_consistent(ui);

    // Pressing on one row and releasing on another runs nothing; a disabled row runs nothing.
    const auto [dx, dy] = centre(0, 1);
    send(in::ButtonDown{in::Button::Left, rx, ry});
    EXPECT_TRUE(send(in::ButtonUp{in::Button::Left, dx, dy}).empty());
    send(in::ButtonDown{in::Button::Left, dx, dy});
    EXPECT_TRUE(send(in::ButtonUp{in::Button::Left, dx, dy}).empty());
    ASSERT_EQ(ui.menus.size(), 1u);
    // Press and release on the same enabled row runs it and closes the menu.
    send(in::ButtonDown{in::Button::Left, rx, ry});
    EXPECT_EQ(send(in::ButtonUp{in::Button::Left, rx, ry}), (std::vector{UiCommand::of(Command::ToggleMute)}));
    EXPECT_TRUE(ui.menus.empty());

    // The margin above the first row is part of the card but no row; a press outside closes.
    ui.open_menu(entries, 100, 100, std::nullopt);
    EXPECT_EQ(hit_test_player(ui, 150, 102, player_chrome::layout(ui, view), view.state).row, std::nullopt);
    EXPECT_TRUE(send(in::ButtonDown{in::Button::Left, 700, 300}).empty());
    EXPECT_TRUE(ui.menus.empty());
    // A right-click opens the player menu at the pointer, with nothing selected.
    send(in::ButtonDown{in::Button::Right, 400, 200});
    ASSERT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(ui.menus[0].rect.x, 400);
    EXPECT_EQ(ui.menus[0].selected, std::nullopt);
}

TEST_F(Menus, TallMenusScrollAndHitWhatTheyShow) {
    ui.set_size(600, 270, 1);
    send(in::KeyDown{false, {.shift = true}, core::UiKey::name("F10")});
    ASSERT_EQ(ui.menus.size(), 1u);
    const OpenMenu& m = ui.menus[0];
    EXPECT_EQ(m.selected, 0u);  // from the keyboard: the first enabled entry
    const size_t n = m.entries.size();

    // End brings the last row into view; the hit test finds it where it is drawn.
    send(in::KeyDown{false, {}, core::UiKey::named(NamedKey::End)});
    EXPECT_TRUE(m.row_visible(n - 1, 6));
    EXPECT_FALSE(m.row_visible(0, 6));
    EXPECT_EQ(m.scroll, m.max_scroll());
    const auto [lx, ly] = centre(0, n - 1);
    EXPECT_EQ(menu_hit(ui, lx, ly)->row, n - 1);
    // A row scrolled out of sight cannot be hit, even where its rectangle lies in the card.
    for (size_t i = 0; i < n; ++i) {
        if (m.row_visible(i, 6)) continue;
        const Rect& r = m.row_rects[i];
        if (r.y + r.h <= m.rect.y || r.y >= m.rect.y + m.rect.h) continue;
        EXPECT_NE(menu_hit(ui, r.x + 10, std::max(r.y, m.rect.y) + 1)->row, i);
    }

    // The wheel over the card scrolls it back to the top, clamped; the first row is hit again.
    // (Resting on the margin keeps the stack to the one level.)
    send(in::PointerMoved{m.rect.x + 20, m.rect.y + 2});
    EXPECT_TRUE(send(in::Wheel{0, -5000}).empty());  // no volume change while over the menu
    EXPECT_EQ(m.scroll, 0);
    const auto [fx, fy] = centre(0, 0);
    EXPECT_EQ(menu_hit(ui, fx, fy)->row, 0u);
    // Every row can be reached by scrolling.
    for (size_t i = 0; i < n; ++i) {
        ui.menus[0].scroll_to(m.row_rects[i].y - m.rect.y - 6 + m.scroll);
        EXPECT_TRUE(m.row_visible(i, 6)) << i;
    }
    expect_consistent(ui);
}

}  // namespace
}  // namespace kwz::ui
