// The overlays drawn whole and compared with committed sheets: a menu with a submenu,
// captions, ticks and dimmed rows; the shortcut page; tooltips, switches, the Back button
// and column heads. Rewrite them with KWZ_UPDATE_GOLDEN=1 and look at each before committing.
#include <gtest/gtest.h>

#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/menus.h"
#include "kwz-ui/src/shortcut_page.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/tooltip.h"
#include "kwz-ui/src/widgets.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

void backdrop(Canvas& c) {
    Palette::builtin().apply_globals();
    c.fill_radial_gradient({gradient(Gradient::Night, 0, 0.45f, 1), 90, 80, 30, 0});
}

TEST(OverlaySheet, Menus) {
    Ui ui(true);
    ui.set_size(720, 520, 1);
    ui::ViewModel view;
    view.state = ui::PlaybackState::Playing;
    view.audio_tracks = {{"English, stereo", 1}, {"Commentary", 2}};
    view.current_audio_track = 1;
    view.subtitle_tracks = {{"English", 3}};
    view.speed = 1.0f;
    Canvas c(720, 520);
    backdrop(c);
    // The player menu with its Audio effects submenu open, then the button menu beside it.
    ui.pointer = {20, 20};
    ui.open_player_menu(view);
    std::vector<ui::UiCommand> none;
    ui.menu_key(core::UiKey::named(core::NamedKey::Down), none);
    ui.open_submenu(0, 6);
    draw_menus(c, ui);
    ui.open_menu_at(audio_and_subtitles_menu(view), {560, 500, 36, 36});
    ui.menus[0].selected = 2;
    draw_menus(c, ui);
    EXPECT_EQ(compare_golden(c, "sheet_menus", 1), "");
}

TEST(OverlaySheet, ShortcutPage) {
    Ui ui(true);
    ui.set_size(800, 560, 1);
    Canvas c(800, 560);
    backdrop(c);
    ui.toggle_shortcuts_page();
    ui.set_page_scroll(600, false, true);
    ui.pointer = {shortcut_page_geometry(ui).close.x + 4, shortcut_page_geometry(ui).close.y + 4};
    draw_shortcuts_page(c, ui, {false, true});
    EXPECT_EQ(compare_golden(c, "sheet_page", 1), "");
}

TEST(OverlaySheet, BubblesSwitchesAndHeads) {
    Ui ui(true);
    ui.set_size(640, 360, 1);
    Canvas c(640, 360);
    backdrop(c);
    // Switches: off, off highlighted, on, on highlighted.
    for (int i = 0; i < 4; ++i) draw_switch(c, {20.0f + float(i) * 60, 120, 48, 28}, i >= 2, i % 2 == 1, 1);
    ui.draw_back_button(c, {20, 170, 96, 36}, false);
    ui.draw_back_button(c, {130, 170, 96, 36}, true);
    // Column heads: sorted ascending (left), hovered, plain, and sorted descending right-aligned.
    const ColumnHeader header{0, true, 230, 32};
    c.fill_rect({0, 230, 640, 82}, Paint::solid(color(Slot::Ink850)), 1);
    ui.hover = {10, 1, 0};
    draw_choice_label(ui, c, header, 0, 20, 160, "TITLE", false);
    draw_choice_label(ui, c, header, 1, 200, 140, "ARTIST", false);
    draw_choice_label(ui, c, header, 2, 360, 120, "ALBUM", false);
    draw_choice_label(ui, c, {3, false, 280, 32}, 3, 500, 120, "LENGTH", true);
    // A one-line bubble with its hint beside the text, and a two-line one flipped above its
    // anchor with the hint underneath.
    draw_tooltip(ui, c, {"Mute the sound.", "M", {40, 20, 36, 36}}, 640, 360);
    draw_tooltip(ui, c,
                 {"Seek: click or drag along the bar. Left and Right jump 5 seconds, with Shift 30.", "Left / Right",
                  {300, 330, 300, 20}},
                 420, 360);
    EXPECT_EQ(compare_golden(c, "sheet_bubbles", 1), "");
}

// A hovered primary button glows, is filled and brightened; its glow is left out only where
// its opaque fill covers it whatever lay beneath: the same pixels as glowing everywhere.
TEST(PillButton, HoveredPrimaryHasThePixelsOfAWholeGlow) {
    Ui ui(true);
    ui.set_size(640, 360, 2);
    for (const float factor : {1.0f, 0.4f}) {
        set_radius_factor(factor);
        for (const Rect& r : {Rect{100, 100, 400, 84}, Rect{60.4f, 90.7f, 301.3f, 83.5f}, Rect{200, 150, 90, 84},
                              Rect{100, 100, 70, 84}}) {
            std::mt19937 rng(5);
            Canvas want(640, 360), got(640, 360);
            std::ranges::copy(random_bytes(want.pixels().size(), rng), want.pixels().begin());
            std::ranges::copy(want.pixels(), got.pixels().begin());
            const float radius = r.h / 2;
            want.draw_shadow(r, radius, 0, 40, color(Slot::Magenta500), 0.5f);
            draw_pill_button(ui, want, r, "", {true, false, false, 1});
            want.fill_round_rect(r, radius, Paint::solid(color(Slot::White)), 0.12f);
            draw_pill_button(ui, got, r, "", {true, true, false, 1});
            EXPECT_TRUE(std::ranges::equal(want.pixels(), got.pixels())) << factor << " " << r.x << " " << r.w;
        }
    }
    set_radius_factor(1);
}

}  // namespace
}  // namespace kwz::ui
