#pragma once
// The library view's input: the hit test that names the control under a point, the pointer
// gestures and keys, and the small action layer both share. Handlers never act on the player
// or the library: they append commands for the application and change the view's own state.
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-ui/src/lib_ui/library_action.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
// The shortcut table's command for a key, with the quit and auto-repeat rules.
void shortcut_key(const core::input::KeyDown& key, const ui::ViewModel& view, std::vector<ui::UiCommand>& out);
}  // namespace kwz::ui

namespace kwz::ui::lib_input {

using Commands = std::vector<ui::UiCommand>;

// Plays the item in the mode; a playlist entry item keeps its start index in `extra`.
inline ui::UiCommand play(uint8_t mode, LibraryItem item) {
    return library_action::play_selection(mode, {item.kind, item.id, 0}, item.extra);
}

// One event's context: this event's geometry and where its commands go.
struct Ctx {
    Ui& ui;
    const ui::ViewModel& view;
    LibraryContext lib;  // a copy: callers pass temporaries
    LibraryGeometry g;
    Commands& out;

    Ctx(Ui& ui, const ui::ViewModel& view, const LibraryContext& lib, Commands& out);
    // The page's rows; none on the Now playing page without a detail and on the Visualizer.
    const RowLayout* layout();
    void emit(ui::UiCommand c) { out.push_back(c); }
};

// Hover kinds of the library view.
namespace hit {
inline constexpr uint8_t nothing = 0, rail_page = 1, rail_switch = 2, add_folder = 3, settings = 4, about = 5,
                         folder = 6, search = 7, search_clear = 8, sort = 9, column = 10, back = 11, drawer = 12,
                         outside_drawer = 13, row = 14, row_play = 15, row_heart = 16, scrollbar = 17,
                         page_button = 18, bar_info = 19, bar_control = 20, seek = 21, volume = 22, viz = 23,
                         up_next = 24, menu_row = 25, form_field = 26, form_button = 27, prompt_confirm = 28,
                         prompt_cancel = 29;
inline constexpr uint64_t between_rows = ~uint64_t(0);
}  // namespace hit

// Commands whose payload the application reads in its own places.
inline ui::UiCommand move_entry(uint32_t entry_id, int8_t by) {
    return {uint8_t(ui::Command::MoveEntry), 0, 0, entry_id, by};
}
inline ui::UiCommand open_detail(DetailKind kind, uint32_t id) { return {uint8_t(ui::Command::OpenDetail), uint8_t(kind), 0, id}; }

HoverTarget library_hit_test(Ctx& c, float x, float y);

// The name prompt's card and its two buttons (confirm, cancel) in window pixels.
struct PromptRects {
    Rect card, confirm, cancel;
};
PromptRects prompt_rects(const Ui& ui);

// The favourite heart of a row item drawn in `r`; none for kinds without one.
std::optional<Rect> row_heart_rect(ItemKind kind, bool video_list, const Rect& r, float s);
// The library file a row stands for: a track, a video, a resolved playlist entry or a
// library queue entry.
std::optional<uint32_t> lib_row_resolve(const LibraryContext& lib, const ui::QueueRows& queue,
                                        const RowItem& item);
std::optional<uint32_t> row_file(Ctx& c, uint64_t row);

// The action layer, shared by clicks, keys and menus.
void activate_row(Ctx& c, uint64_t row, uint8_t mode);
void row_play_button(Ctx& c, uint64_t row);
void page_action(Ctx& c, uint8_t action);
void player_bar_action(Ctx& c, uint8_t kind);
void sort_by_column(Ui& ui, uint8_t column);
// The left-click action of a target (press and release on it).
void click(Ctx& c, const HoverTarget& target);

// Pointer events.
void pointer_moved(Ctx& c, float x, float y);
void pointer_pressed(Ctx& c, core::input::Button button, float x, float y);
void pointer_released(Ctx& c, core::input::Button button, float x, float y);
void wheel(Ctx& c, float delta);
void focus_changed(Ctx& c, bool focused);

// Keys and typed or pasted text.
void library_key(Ctx& c, const core::input::KeyDown& key);
void text_input(Ctx& c, std::string_view text);
// The cursor row's menu, or the library menu at the pointer.
void keyboard_menu(Ctx& c);

// Context menus.
std::vector<MenuItem> library_menu(const ui::ViewModel& view, const LibraryContext& lib);
std::vector<MenuItem> row_menu(Ctx& c, uint64_t row);
std::vector<MenuItem> folder_menu(uint64_t root);
std::vector<MenuItem> rail_page_menu(uint8_t page_number);
std::vector<MenuItem> sort_menu(bool ascending, uint8_t sort);

}  // namespace kwz::ui::lib_input
