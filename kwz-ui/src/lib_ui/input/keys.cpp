// The library view's keys: overlays first, then the search box, page keys, the focus zones,
// the list cursor and the row keys; unused keys fall through to the shortcut table.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/viz_page.h"

namespace kwz::ui::lib_input {
namespace {

using core::NamedKey;
using ui::Command;
using ui::UiCommand;
namespace act = library_action;
using in_key = core::input::KeyDown;

// Offers each key press to a chain of handlers until one uses it. library_key gives the tag form,
// prompt, open menu and search box the key outright, in that order; otherwise page_keys tries it
// and then the focused zone's handler. The list zone ends in shortcut_key, so a key reaches the
// shortcut table only after the row, page and list handlers have declined it, which is what their
// bool results report. Handlers change the Ui directly for focus, cursor and scroll, and append
// commands for the rest. text_input applies the same overlay order to typed or pasted text.
bool is(const in_key& k, NamedKey n) { return k.key == core::UiKey::named(n); }
// Shift is left out because it is part of typing some characters.
bool command_mods(const core::Modifiers& m) { return m.ctrl || m.alt || m.logo; }
bool no_mods(const core::Modifiers& m) { return !m.shift && !command_mods(m); }
// Null for named keys. The pointer refers into `k` and must not outlive it.
const char32_t* character(const in_key& k) { return std::get_if<char32_t>(&k.key.value); }

// The prompt must be open, which library_key has checked. Keys not listed here are dropped, so
// they cannot act on the page behind it.
void prompt_key(Ui& ui, const in_key& k) {
    PlaylistPrompt& p = *ui.playlist_prompt;
    if (const char32_t* c = character(k)) {
        // The length is checked before the append: at 79 characters one more goes in, at 80 it is
        // refused.
        if (!k.mods.ctrl && !k.mods.alt && text::char_count(p.text) < 80 && !text::is_control(*c))
            core::append_utf8(p.text, uint32_t(*c));
    } else if (is(k, NamedKey::Space)) {
        p.text += ' ';
    } else if (is_key_named(k.key, "Backspace")) {
        text::pop_char(p.text);
    } else if (is(k, NamedKey::Enter)) {
        ui.confirm_prompt();
    } else if (is(k, NamedKey::Escape)) {
        ui.playlist_prompt.reset();
    }
}

// Holds the keyboard while the box has focus, so digits and the slash are typed as text and never
// reach page_keys.
void search_key(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    if (const char32_t* ch = character(k)) {
        if (k.mods.ctrl || k.mods.alt || text::is_control(*ch)) return;
        core::append_utf8(ui.search_text, uint32_t(*ch));
        ui.search_changed();
    } else if (is(k, NamedKey::Space)) {
        ui.search_text += ' ';
        ui.search_changed();
    } else if (is(k, NamedKey::Enter) || is(k, NamedKey::Down)) {
        ui.focus_area = uint8_t(LibraryFocus::List);
        // With no cursor, the next arrow key starts at the first item instead of at a position
        // from an earlier list.
        ui.cursor.reset();
    } else if (is(k, NamedKey::Escape)) {
        // The scroll, cursor and layout belong to the results of the old text, so they are dropped
        // along with it.
        if (!ui.search_text.empty()) {
            ui.search_text.clear();
            ui.scroll = 0;
            ui.cursor.reset();
            ui.layout.reset();
        }
        // Runs whether or not there was text, so one Escape both clears the search and leaves its
        // page.
        if (ui.library_page == page::search) ui.leave_search();
        ui.focus_area = uint8_t(LibraryFocus::List);
    } else if (is_key_named(k.key, "Tab")) {
        ui.focus_area = uint8_t(LibraryFocus::List);
    } else if (is_key_named(k.key, "Backspace")) {
        text::pop_char(ui.search_text);
        ui.search_changed();
    }
}

// The digit is the index into the table, so 0 comes first: 0 opens History, 1 Albums and 9
// Favorites. The hints in the Go to menu depend on this order.
std::optional<uint8_t> page_of_digit(char32_t c) {
    static constexpr uint8_t pages[] = {page::history, page::albums, page::artists, page::tracks, page::playlists,
                                        page::queue, page::now_playing, page::visualizer, page::videos, page::favorites};
    if (c < U'0' || c > U'9') return std::nullopt;
    return pages[c - U'0'];
}

// Keys every focus zone shares; true when one was used.
bool page_keys(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    if (const char32_t* ch = character(k)) {
        // Shift is allowed here because some keyboard layouts need it to type a slash; the digits
        // below accept no modifier at all.
        if (*ch == U'/' && !command_mods(k.mods)) {
            ui.show_page(page::search);
            return true;
        }
        if (const auto p = page_of_digit(*ch); p && no_mods(k.mods)) {
            ui.show_page(*p);
            return true;
        }
        // Other characters are left to the focused zone, such as E on a row.
        return false;
    }
    if (is(k, NamedKey::Escape)) {
        // Each Escape undoes one layer: the open drawer, then a page or detail to go back from,
        // then focus outside the list, then fullscreen.
        if (ui.drawer_open) ui.drawer_open = false;
        else if (ui.library_page == page::visualizer || ui.detail.open() || ui.library_page == page::search ||
                 !ui.back_stack.empty())
            ui.library_back(c.view, c.lib);
        else if (ui.focus_area != uint8_t(LibraryFocus::List)) ui.focus_area = uint8_t(LibraryFocus::List);
        else if (c.view.fullscreen) c.emit(UiCommand::of(Command::ToggleFullscreen));
        // Escape counts as used even when nothing was left to undo, so it never reaches the
        // shortcut table from here.
        return true;
    }
    if (is_key_named(k.key, "F1")) ui.show_page(page::about);
    else if (is_key_named(k.key, "Tab")) ui.cycle_focus(k.mods.shift);
    else if ((k.mods.shift && is_key_named(k.key, "F10")) || is_key_named(k.key, "ContextMenu")) keyboard_menu(c);
    else if (is_key_named(k.key, "Backspace")) ui.library_back(c.view, c.lib);
    else return false;
    return true;
}

// One step through a ring of n entries by key; false for keys that do not move.
template <class Index>
bool ring_step(const in_key& k, Index& at, size_t n, bool up_is_back) {
    // An empty ring is refused first, as the modulo below would divide by zero.
    if (n == 0) return false;
    // With up_is_back set only Up and Down move, which leaves Left and Right to the caller;
    // without it Left and Right step too.
    const bool back = is(k, NamedKey::Up) || (!up_is_back && is(k, NamedKey::Left));
    const bool forward = is(k, NamedKey::Down) || (!up_is_back && is(k, NamedKey::Right));
    // Adding n before subtracting keeps the unsigned value from wrapping: from 0 of 5, (0 + 5 - 1)
    // % 5 is 4. The modulo also brings a position left over from a longer ring back into range.
    if (back) at = Index((at + n - 1) % n);
    else if (forward) at = Index((at + 1) % n);
    else if (is(k, NamedKey::Home)) at = 0;
    else if (is(k, NamedKey::End)) at = Index(n - 1);
    else return false;
    return true;
}

void rail_key(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    const auto& entries = c.g.rail_entries;
    // Left and Right are kept out of the ring here: Right opens the page as Enter does, and Left
    // returns to the list.
    if (ring_step(k, ui.rail_cursor, entries.size(), true)) return;
    if (is(k, NamedKey::Enter) || is(k, NamedKey::Space) || is(k, NamedKey::Right)) {
        // The cursor can lie past the end if the rail now has fewer entries.
        if (ui.rail_cursor >= entries.size()) return;
        const uint8_t p = entries[ui.rail_cursor].tag;
        ui.show_page(p);
        // For the search page the focus stays as show_page left it.
        if (p != page::search) ui.focus_area = uint8_t(LibraryFocus::List);
    } else if (is(k, NamedKey::Left)) {
        ui.focus_area = uint8_t(LibraryFocus::List);
    }
}

void player_bar_key(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    const auto& controls = c.g.bar_controls;
    // The controls lie side by side, so Left and Right step through them as well as Up and Down.
    if (ring_step(k, ui.bar_focus, controls.size(), false)) return;
    if ((is(k, NamedKey::Enter) || is(k, NamedKey::Space)) && ui.bar_focus < controls.size())
        player_bar_action(c, controls[ui.bar_focus].tag);
}

// The items of layout row `r`: [first, end).
std::pair<uint64_t, uint64_t> line_items(const RowLayout& layout, uint64_t r) {
    // A layout row that holds no items gives the empty range {0, 0}, which callers recognise by
    // first not being below end.
    const LayoutRow row = layout.row(r);
    if (const auto* items = std::get_if<row::Items>(&row.content)) return {items->first, items->end};
    return {0, 0};
}

// Moves to the nearest layout row in that direction that has items, passing over the others, and
// stays at `at` when there is none.
uint64_t vertical_step(const RowLayout& layout, uint64_t at, bool up) {
    const RowItem item = layout.item(at);
    // Going up, r is compared with 0 before it is decremented, so the loop ends at the top row
    // although r is unsigned.
    for (uint64_t r = item.row; up ? r-- > 0 : ++r < layout.row_count();) {
        const auto [first, end] = line_items(layout, r);
        // Keeps the column, or takes the last item of a shorter line: from column 4 into items 10
        // to 12 gives 10 + min(4, 2) = 12.
        if (first < end) return first + std::min(item.column, end - first - 1);
    }
    return at;
}

// Scrolls just far enough to show the item with a small margin. With a list 600 high, an item at
// 700 that is 56 high moves the scroll from 0 to 700 + 56 + 8 - 600 = 164 at scale 1.
void scroll_into_view(Ctx& c, const RowLayout& layout, uint64_t n) {
    Ui& ui = c.ui;
    const float m = 8 * ui.scale, h = c.g.list.h;
    const Rect r = layout.rect_of(n);
    if (r.y < ui.scroll) ui.scroll = r.y - m;
    if (r.y + r.h + m > ui.scroll + h) ui.scroll = r.y + r.h + m - h;
    // When the content is shorter than the list the upper bound would be negative, and std::clamp
    // needs it to be no less than the lower one.
    ui.scroll = std::clamp(ui.scroll, 0.0f, std::max(layout.content_height - h, 0.0f));
}

// Arrow keys, Home, End, PageUp and PageDown; false for other keys.
bool move_cursor(Ctx& c, const RowLayout& layout, const in_key& k) {
    Ui& ui = c.ui;
    const bool page_up = is_key_named(k.key, "PageUp"), page_down = is_key_named(k.key, "PageDown");
    const bool arrows = is(k, NamedKey::Left) || is(k, NamedKey::Right) || is(k, NamedKey::Up) || is(k, NamedKey::Down);
    if (!arrows && !is(k, NamedKey::Home) && !is(k, NamedKey::End) && !page_up && !page_down) return false;
    const uint64_t n = layout.item_count();
    // The key counts as used in an empty list too, so it does not turn into a shortcut.
    if (n == 0) return true;
    // The list may have shrunk since the cursor was set; a position past its end counts as no
    // cursor.
    const bool valid = ui.cursor && *ui.cursor < n;
    uint64_t at = valid ? *ui.cursor : 0;
    if (is(k, NamedKey::Home)) {
        at = 0;
    } else if (is(k, NamedKey::End)) {
        at = n - 1;
    } else if (!valid) {
        at = 0;
    } else if (is(k, NamedKey::Left) || is(k, NamedKey::Right)) {
        const uint64_t next = is(k, NamedKey::Left) ? (at == 0 ? 0 : at - 1) : std::min(at + 1, n - 1);
        // Left and Right stay within the current line, so they do not wrap to the next one and do
        // nothing in a single-column list.
        if (layout.item(next).row == layout.item(at).row) at = next;
    } else {
        const bool up = is(k, NamedKey::Up) || page_up;
        // A page is the list's height divided by 56 scaled pixels, and at least one step: 600 at
        // scale 1 gives 10. Each step is one line of items, whatever its real height.
        const uint64_t steps =
            arrows ? 1 : std::max<uint64_t>(uint64_t(std::floor(c.g.list.h / (56 * ui.scale))), 1);
        for (uint64_t i = 0; i < steps; ++i) at = vertical_step(layout, at, up);
    }
    ui.cursor = at;
    scroll_into_view(c, layout, at);
    return true;
}

// `at` must be a valid item. A playlist entry is addressed by playlist and position, a queue entry
// by its own id.
void move_row(Ctx& c, const RowLayout& layout, uint64_t at, bool up) {
    const RowItem item = layout.item(at);
    const int8_t step = up ? -1 : 1;
    if (item.kind == ItemKind::PlaylistEntry) c.emit(act::move_playlist_entry(int8_t(step), item.id, uint32_t(item.index)));
    else if (item.kind == ItemKind::QueueEntry) c.emit(move_entry(item.id, step));
    // The cursor follows the moved entry and stops at either end of the list.
    c.ui.cursor = up ? (at == 0 ? 0 : at - 1) : std::min<uint64_t>(at + 1, layout.item_count() - 1);
}

// Only queue entries, playlist entries and history rows can be deleted; on other rows nothing is
// emitted. A history row removes that single play by its sequence number, not the track.
void delete_row(Ctx& c, const RowLayout& layout, uint64_t at) {
    const RowItem item = layout.item(at);
    if (item.kind == ItemKind::QueueEntry) {
        c.emit(UiCommand::with_value(Command::RemoveEntry, item.id));
    } else if (item.kind == ItemKind::PlaylistEntry) {
        c.emit(act::remove_playlist_entry(item.id, uint32_t(item.index)));
    } else if (c.ui.library_page == page::history) {
        if (const std::optional<HistoryDetail> play = layout.history_of(at)) c.emit(act::remove_play(play->seq));
    }
}

bool list_key(Ctx& c, const in_key& k) {
    const RowLayout* layout = c.layout();
    if (!layout) return false;
    Ui& ui = c.ui;
    const bool valid = ui.cursor && *ui.cursor < layout->item_count();
    // Must come before move_cursor, which ignores modifiers and would treat Alt+Up as a plain Up.
    if (k.mods.alt && (is(k, NamedKey::Up) || is(k, NamedKey::Down))) {
        if (valid) move_row(c, *layout, *ui.cursor, is(k, NamedKey::Up));
        return true;
    }
    if (move_cursor(c, *layout, k)) return true;
    if (is(k, NamedKey::Enter)) {
        // The mode matches the row menus: 0 plays, 2 plays next, 3 adds to the queue. Shift wins
        // when Ctrl is held too.
        if (valid) activate_row(c, *ui.cursor, k.mods.shift ? 3 : k.mods.ctrl ? 2 : 0);
        return true;
    }
    if (is_key_named(k.key, "Delete")) {
        if (valid) delete_row(c, *layout, *ui.cursor);
        return true;
    }
    return false;
}

// Ctrl+F on a row and E; true when used.
bool row_keys(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    const char32_t* ch = character(k);
    const bool ctrl_only = k.mods.ctrl && !k.mods.shift && !k.mods.alt && !k.mods.logo;
    // A row that resolves to no library file leaves the key unused, so Ctrl+F goes on to the
    // shortcut table.
    if (ch && ctrl_only && (*ch == U'f' || *ch == U'F') && ui.cursor) {
        if (const auto file = row_file(c, *ui.cursor)) {
            c.emit(act::toggle_favorite(*file));
            return true;
        }
        return false;
    }
    if (!ch || (*ch != U'e' && *ch != U'E') || !no_mods(k.mods) || !c.view.can_edit_tags || !ui.cursor) return false;
    const RowLayout* layout = c.layout();
    if (!layout || *ui.cursor >= layout->item_count()) return false;
    const RowItem item = layout->item(*ui.cursor);
    if (item.kind == ItemKind::Track) {
        c.emit(act::edit_tags({0, item.id, 0}));
        return true;
    }
    // An album row carries its position in the index, which is checked and then exchanged for the
    // album's id, as the command needs the id.
    if (item.kind == ItemKind::Album && item.index < c.lib.library.index.albums.size()) {
        c.emit(act::edit_tags({2, c.lib.library.index.albums[item.index].id, 0}));
        return true;
    }
    return false;
}

void list_focus_key(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    if (row_keys(c, k)) return;
    if (ui.library_page == page::visualizer) {
        // Only unmodified keys are offered to the visualizer; the rest go to the shortcut table.
        if (no_mods(k.mods) && visualizer_key(k, c.out)) return;
    } else if (ui.library_page == page::now_playing) {
        if (is(k, NamedKey::Enter)) {
            c.emit(UiCommand::of(Command::PlayPause));
            return;
        }
    } else {
        // The list accepts keys without Ctrl, Alt or the logo key, plus Ctrl+Enter and Alt
        // combinations. Anything else, such as Ctrl+Right, skips it so the shortcut table can have
        // it.
        const bool to_list = !command_mods(k.mods) || (k.mods.ctrl && is(k, NamedKey::Enter) && !k.mods.logo) ||
                             (k.mods.alt && !k.mods.ctrl && !k.mods.logo);
        // Shift+Left and Shift+Right are held back because move_cursor would take them as plain
        // arrows.
        const bool seek = k.mods.shift && (is(k, NamedKey::Left) || is(k, NamedKey::Right));
        if (to_list && !seek && list_key(c, k)) return;
    }
    shortcut_key(k, c.view, c.out);
}

}  // namespace

void library_key(Ctx& c, const in_key& k) {
    Ui& ui = c.ui;
    // Set before any handler runs, so every key counts as activity and causes a redraw, used or
    // not.
    ui.keyboard_mode = true;
    ui.last_activity = ui.now;
    ui.needs_redraw = true;
    if (ui.tag_form) return tag_form::key(ui, k);
    if (ui.playlist_prompt) return prompt_key(ui, k);
    if (ui.menu_open()) return ui.menu_key(k.key, c.out);
    if (ui.focus_area == uint8_t(LibraryFocus::SearchBox)) return search_key(c, k);
    // Checked ahead of the shared and zone keys, so it works from the rail and the player bar too.
    if (ui.library_page == page::visualizer && k.mods.shift && !command_mods(k.mods) && character(k) &&
        (*character(k) == U'v' || *character(k) == U'V')) {
        c.emit({uint8_t(ui::VisualizerAction::ToggleEffectCycling)});
        return;
    }
    if (page_keys(c, k)) return;
    switch (LibraryFocus(ui.focus_area)) {
    case LibraryFocus::Rail: rail_key(c, k); break;
    case LibraryFocus::PlayerBar: player_bar_key(c, k); break;
    default: list_focus_key(c, k); break;
    }
}

// Opens on the cursor row, or falls back to the library menu when there is no valid cursor.
void keyboard_menu(Ctx& c) {
    Ui& ui = c.ui;
    const RowLayout* layout = c.layout();
    std::vector<MenuItem> entries;
    float x, y;
    if (layout && ui.cursor && *ui.cursor < layout->item_count()) {
        const Rect r = layout->rect_of(*ui.cursor);
        entries = row_menu(c, *ui.cursor);
        // The menu opens a little inside the row and 60% of the way down it, so the start of the
        // row stays visible.
        x = c.g.list.x + r.x + 40 * ui.scale;
        y = c.g.list.y + r.y - ui.scroll + 0.6f * r.h;
    } else {
        entries = library_menu(c.view, c.lib);
        x = ui.pointer ? ui.pointer->first : float(ui.width) / 2;
        y = ui.pointer ? ui.pointer->second : float(ui.height) / 2;
    }
    // The first enabled entry is preselected; if none is enabled the menu opens without a
    // selection. This has to be worked out before `entries` is moved into open_menu.
    const auto first = std::ranges::find_if(entries, &MenuItem::enabled);
    const std::optional<size_t> selected =
        first == entries.end() ? std::nullopt : std::optional<size_t>(size_t(first - entries.begin()));
    ui.open_menu(std::move(entries), x, y, selected);
}

void text_input(Ctx& c, std::string_view typed) {
    Ui& ui = c.ui;
    if (ui.tag_form) {
        tag_form::type_text(*ui.tag_form, typed);  // the form's own limits, for pasted tags too
        return;
    }
    const std::string text = text::printable_prefix(typed, 200);
    if (ui.playlist_prompt) {
        const size_t have = text::char_count(ui.playlist_prompt->text);
        // The check for 80 keeps the unsigned subtraction from wrapping. With 75 characters
        // present, at most 5 of the new ones are taken.
        text::push_chars(ui.playlist_prompt->text, text, have >= 80 ? 0 : 80 - have);
    } else if (ui.focus_area == uint8_t(LibraryFocus::SearchBox) && !text.empty()) {
        // Reached only when there is something to add, so text that filters down to nothing does
        // not trigger a new search. Outside the form, prompt and search box, text is ignored.
        ui.search_text += text;
        ui.search_changed();
    }
}

}  // namespace kwz::ui::lib_input
