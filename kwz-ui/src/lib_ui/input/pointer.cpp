// Pointer gestures of the library view: hover, press and release (a click needs both on the
// same target), row moves, scroll-bar, seek and volume drags, and the wheel.
#include <algorithm>
#include <cmath>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/input/input.h"

namespace kwz::ui::lib_input {
namespace {

using ui::Command;
using ui::UiCommand;
namespace act = library_action;
namespace in = core::input;

// ui.drag holds one of these from a left press until the release, unless a loss of focus or
// opening or closing the library ends the drag sooner; no_library_drag stands for none.
constexpr uint8_t drag_scrollbar = 0, drag_seek = 1, drag_volume = 2, drag_row = 3;
// A delta of 40 is one notch. Positive deltas scroll down, seek backwards and lower the volume.
constexpr float wheel_step = 40;
// A notch (one wheel step) scrolls a list by three 48-unit rows, as desktop lists do.
constexpr float notch_scroll = 3 * 48;
// Over a rail too short for its content, a notch moves it by three 24-unit entries.
constexpr float rail_notch = 3 * 24;

// Position along the bar from 0 to 1; a pointer dragged past either end pins to that end. For a
// bar at x 100 that is 200 wide, x 150 gives 0.25. The width floor of 1 keeps an empty bar from
// dividing by zero.
float bar_fraction(const Rect& bar, float x) { return std::clamp((x - bar.x) / std::max(bar.w, 1.0f), 0.0f, 1.0f); }

struct ScrollBar {
    float max_scroll = 0, thumb = 0;
};

// The thumb takes the share of the track that the list shows of its content, at least 36 scaled
// units and at most the whole track. At scale 1, a list and track of 400 over 1600 of content give
// a thumb of 100 and a max_scroll of 1200. Without a layout both are 0.
ScrollBar scroll_bar(Ctx& c) {
    const RowLayout* layout = c.layout();
    if (!layout) return {};
    const float track = c.g.scroll_track.h;
    const float content = std::max(layout->content_height, 1.0f);
    return {std::max(layout->content_height - c.g.list.h, 0.0f),
            std::min(std::max(c.g.list.h * track / content, 36 * c.ui.scale), track)};
}

// During this drag drag_start is the grip, the distance from the thumb's top to the pointer, not a
// window position. With a track of 400 at y 0, a thumb of 100, a grip of 50 and a max_scroll of
// 1200, y 200 gives 150 / 300 and so a scroll of 600.
void scroll_to_pointer(Ctx& c, float y) {
    const ScrollBar b = scroll_bar(c);
    const Rect& t = c.g.scroll_track;
    c.ui.scroll = b.max_scroll * std::clamp((y - c.ui.drag_start - t.y) / std::max(t.h - b.thumb, 1.0f), 0.0f, 1.0f);
    c.ui.needs_redraw = true;
}

bool movable(Ctx& c, uint64_t row) {
    const RowLayout* layout = c.layout();
    if (!layout || row >= layout->item_count()) return false;
    const ItemKind k = layout->item(row).kind;
    return k == ItemKind::QueueEntry || k == ItemKind::PlaylistEntry;
}

void follow_row_move(Ctx& c, float y) {
    Ui& ui = c.ui;
    // Up to 8 scaled units of wobble still count as a click. Once drag_moved is set the threshold
    // no longer applies, so returning to the starting height does not turn the move back into a
    // click.
    if (!ui.drag_moved && std::fabs(y - ui.drag_start) <= 8 * ui.scale) return;
    const RowLayout* layout = c.layout();
    if (!layout) return;
    // From window to content coordinates: the list's top comes off and the scrolled distance is
    // added.
    const float cy = y - c.g.list.y + ui.scroll;
    if (const auto n = layout->item_at(1, cy)) {
        ui.drag_target = *n;
    } else if (layout->item_count() > 0 && cy >= layout->content_height - 40 * ui.scale) {
        // No item lies here, but the pointer is near or below the end of the content, so the last
        // item is the target. In other gaps the previous target stays.
        ui.drag_target = layout->item_count() - 1;
    }
    ui.drag_moved = true;
    ui.needs_redraw = true;
}

void start_drag(Ctx& c, const HoverTarget& t, float x, float y) {
    Ui& ui = c.ui;
    switch (t.kind) {
    case hit::search: ui.focus_area = uint8_t(LibraryFocus::SearchBox); break;
    case hit::row:
        if (movable(c, t.first)) {
            ui.drag = drag_row;
            ui.drag_start = y;
            // Source and target start equal, and end_row_move sends nothing for equal rows, so a
            // drag that reaches no other row changes nothing.
            ui.drag_source = ui.drag_target = t.first;
            ui.drag_moved = false;
        }
        break;
    case hit::scrollbar: {
        const ScrollBar b = scroll_bar(c);
        const Rect& track = c.g.scroll_track;
        // The thumb's current top, the reverse of the mapping in scroll_to_pointer; the floor of 1
        // covers content that fits the list.
        const float top = track.y + (ui.scroll / std::max(b.max_scroll, 1.0f)) * (track.h - b.thumb);
        ui.drag = drag_scrollbar;
        // A press on the thumb keeps the point it was gripped at, so nothing jumps; a press
        // elsewhere on the track centres the thumb on the pointer.
        ui.drag_start = y >= top && y <= top + b.thumb ? y - top : b.thumb / 2;
        scroll_to_pointer(c, y);
        break;
    }
    case hit::seek: {
        const float f = bar_fraction(c.g.seek_track, x);
        ui.drag = drag_seek;
        // The press seeks at once. Moves then only update seek_drag, and the release sends the
        // final position.
        ui.seek_drag = f;
        c.emit(UiCommand::with_float(Command::SeekToFraction, f));
        break;
    }
    case hit::volume:
        ui.drag = drag_volume;
        c.emit(UiCommand::with_float(Command::SetVolume, bar_fraction(c.g.volume_track, x)));
        break;
    default:
        break;
    }
    // A press elsewhere takes the focus out of the search box; clearing the text keeps it there
    // for further typing.
    if (t.kind != hit::search && t.kind != hit::search_clear && ui.focus_area == uint8_t(LibraryFocus::SearchBox))
        ui.focus_area = uint8_t(LibraryFocus::List);
}

void context_menu(Ctx& c, const HoverTarget& t, float x, float y) {
    Ui& ui = c.ui;
    // An open prompt or tag form keeps context menus away.
    if (ui.playlist_prompt || ui.tag_form) return;
    std::vector<MenuItem> entries;
    if (t.kind == hit::rail_page) {
        entries = rail_page_menu(uint8_t(t.first));
    } else if (t.kind == hit::folder) {
        entries = folder_menu(t.first);
    } else if (t.kind == hit::row || t.kind == hit::row_play) {
        ui.cursor = t.first;
        entries = row_menu(c, t.first);
    } else {
        entries = library_menu(c.view, c.lib);
    }
    ui.open_menu(std::move(entries), x, y, std::nullopt);
}

// A finished row move: one move command for the distance, the cursor on the target.
void end_row_move(Ctx& c, uint64_t source, uint64_t target) {
    const RowLayout* layout = c.layout();
    if (!layout || source >= layout->item_count() || target >= layout->item_count() || source == target) return;
    // The offset travels in one signed byte, so it is limited to 100 rows either way before the
    // cast; a raw 200 would wrap to -56.
    const int8_t offset = int8_t(std::clamp<int64_t>(int64_t(target) - int64_t(source), -100, 100));
    const RowItem item = layout->item(source);
    // A queue entry is named by its own id, a playlist entry by the playlist's id and its index
    // there.
    if (item.kind == ItemKind::QueueEntry) c.emit(move_entry(item.id, offset));
    else if (item.kind == ItemKind::PlaylistEntry) c.emit(act::move_playlist_entry(int8_t(offset), item.id, uint32_t(item.index)));
    c.ui.cursor = target;
}

// What lies under the pointer at (x, y) when no drag runs: the seek preview, the menu row and
// the element whose tooltip delay runs.
void hover_at(Ctx& c, float x, float y) {
    Ui& ui = c.ui;
    const HoverTarget t = library_hit_test(c, x, y);
    if (t.kind == hit::seek) ui.seek_hover = bar_fraction(c.g.seek_track, x);
    else ui.seek_hover.reset();
    if (t.kind == hit::menu_row && t.second != hit::between_rows) ui.open_submenu(t.first, t.second);
    // hover_since restarts only on a new target, so moving within one element lets its tooltip
    // delay run on.
    if (!t.eq(ui.hover)) {
        ui.hover = t;
        ui.hover_since = ui.now;
        ui.needs_redraw = true;
    }
}

}  // namespace

void pointer_moved(Ctx& c, float x, float y) {
    Ui& ui = c.ui;
    // Only a travel of more than half a unit counts as activity, so a repeated move event at the
    // same spot does not leave keyboard mode.
    if (!ui.pointer || std::fabs(x - ui.pointer->first) + std::fabs(y - ui.pointer->second) > 0.5f) {
        ui.last_activity = ui.now;
        if (ui.keyboard_mode) ui.needs_redraw = true;
        ui.keyboard_mode = false;
    }
    ui.pointer = {x, y};
    // A running drag takes the moves for itself and returns before hover_at, wherever the pointer
    // goes.
    switch (ui.drag) {
    case drag_scrollbar: scroll_to_pointer(c, y); return;
    case drag_seek:
        ui.seek_drag = bar_fraction(c.g.seek_track, x);
        ui.needs_redraw = true;
        return;
    case drag_volume: return;
    case drag_row: follow_row_move(c, y); return;
    default: break;
    }
    hover_at(c, x, y);
}

void pointer_pressed(Ctx& c, in::Button button, float x, float y) {
    Ui& ui = c.ui;
    ui.pointer = {x, y};
    ui.last_activity = ui.now;
    ui.keyboard_mode = false;
    // Tested before any menu closes, so the target is what was on screen at the press.
    const HoverTarget t = library_hit_test(c, x, y);
    switch (button) {
    case in::Button::Right: context_menu(c, t, x, y); return;
    case in::Button::Middle:
        ui.close_menus();
        if (c.view.state != ui::PlaybackState::Idle) c.emit(UiCommand::of(Command::PlayPause));
        return;
    case in::Button::Back:
        ui.close_menus();
        ui.library_back(c.view, c.lib);
        return;
    case in::Button::Forward:
        ui.close_menus();
        c.emit(UiCommand::of(Command::Next));
        return;
    case in::Button::Left: break;
    }
    ui.pressed_target = t;
    // A left press beside an open menu only closes it. Clearing pressed_target keeps the release
    // from clicking what lay underneath, and returning here starts no drag.
    if (ui.menu_open() && t.kind != hit::menu_row) {
        ui.close_menus();
        ui.pressed_target.reset();
        return;
    }
    start_drag(c, t, x, y);
}

void pointer_released(Ctx& c, in::Button button, float x, float y) {
    Ui& ui = c.ui;
    ui.pointer = {x, y};
    if (button != in::Button::Left) return;
    // Both are cleared before anything else runs, so each return below leaves no gesture behind.
    const auto pressed = std::exchange(ui.pressed_target, std::nullopt);
    const uint8_t drag = std::exchange(ui.drag, no_library_drag);
    // The moves of a drag hovered nothing: what is under the pointer is taken from where it
    // was let go, not from where the drag began.
    if (drag != no_library_drag) hover_at(c, x, y);
    switch (drag) {
    case drag_scrollbar: return;
    case drag_seek:
        ui.seek_drag.reset();
        c.emit(UiCommand::with_float(Command::SeekToFraction, bar_fraction(c.g.seek_track, x)));
        return;
    case drag_volume:
        c.emit(UiCommand::with_float(Command::SetVolume, bar_fraction(c.g.volume_track, x)));
        return;
    case drag_row:
        // A row drag that never passed the threshold falls through and is handled as a click.
        if (ui.drag_moved) {
            ui.drag_moved = false;
            end_row_move(c, ui.drag_source, ui.drag_target);
            return;
        }
        break;
    default: break;
    }
    ui.last_library_click = Ui::Click{ui.now, x, y};
    // Tested afresh at the release point: the click counts only if it equals the target stored at
    // the press.
    const HoverTarget t = library_hit_test(c, x, y);
    if (pressed && t.kind != hit::nothing && pressed->eq(t)) click(c, t);
}

void wheel(Ctx& c, float delta) {
    Ui& ui = c.ui;
    if (ui.menu_wheel(delta)) return;
    const uint8_t over = ui.hover.kind;
    const auto steps = [&](auto make) {
        // Small deltas add up until they make a notch, and the rest carries over: two deltas of 25
        // send one command and leave 10. Seek and volume share this accumulator.
        ui.wheel_accumulator += delta;
        while (std::fabs(ui.wheel_accumulator) >= wheel_step) {
            const bool negative = ui.wheel_accumulator < 0;
            c.emit(make(negative));
            ui.wheel_accumulator += negative ? wheel_step : -wheel_step;
        }
    };
    if (over == hit::seek) {
        steps([](bool negative) { return UiCommand::with_ms(Command::SeekBy, negative ? 5000 : -5000); });
        return;
    }
    const LibraryGeometry& g = c.g;
    // The rail and the list scroll by fractions of a notch directly, without the accumulator.
    if (g.rail_scroll_max > 0 && ui.pointer && contains(g.rail, ui.pointer->first, ui.pointer->second)) {
        ui.rail_scroll = std::clamp(ui.rail_scroll + delta / wheel_step * rail_notch * ui.scale, 0.0f, g.rail_scroll_max);
        return;
    }
    // Now Playing and Visualizer have no list to scroll unless a detail is open, so there the
    // wheel changes the volume.
    const bool scrolling_page =
        (ui.library_page != page::now_playing && ui.library_page != page::visualizer) || ui.detail.open();
    if (scrolling_page && over != hit::bar_control && over != hit::volume) {
        const RowLayout* layout = c.layout();
        const float most = layout ? std::max(layout->content_height - c.g.list.h, 0.0f) : 0.0f;
        // At scale 1 a delta of 20 scrolls by 72. Without a layout the limit is 0, which returns
        // the list to its top.
        ui.scroll = std::clamp(ui.scroll + delta / wheel_step * notch_scroll * ui.scale, 0.0f, most);
        return;
    }
    steps([](bool negative) { return UiCommand::with_step(Command::VolumeStep, negative ? 5 : -5); });
}

void focus_changed(Ctx& c, bool focused) {
    Ui& ui = c.ui;
    ui.window_focused = focused;
    if (focused) return;
    // The release may go to another window, so the gesture is dropped here without a command: a
    // half-done row move leaves the order as it was.
    ui.drag = no_library_drag;
    ui.drag_moved = false;
    ui.seek_drag.reset();
    ui.pressed_target.reset();
}

}  // namespace kwz::ui::lib_input
