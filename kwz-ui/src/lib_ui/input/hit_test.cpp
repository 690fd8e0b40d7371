// Which control of the library view lies under a point: overlays first (tag form, name
// prompt, menus), then the player bar, the rail, the header, the column heads and the list.
#include <algorithm>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/menu_stack.h"

namespace kwz::ui::lib_input {
namespace {

// Resolves a point by asking the layers in the order they cover one another and stopping at the
// first match. library_hit_test goes through the form, prompt and menus, then the player bar, and
// hands the rest to page_hit, which picks a region and passes list points on to list_hit. In the
// helpers that return an optional, an empty result means the point is not theirs and the next
// layer is asked, while hit::nothing means the point is covered but has no action. The functions
// after the anonymous namespace also turn a row into the library file it stands for, which the
// keys and menus rely on.
HoverTarget target(uint8_t kind, uint64_t first = 0, uint64_t second = 0) { return {kind, first, second}; }

// The rectangles come from running draw_tag_form itself at the window's size, so the hit areas are
// the ones the form is drawn with.
std::optional<HoverTarget> tag_form_hit(Ui& ui, float x, float y) {
    const auto layout = draw_tag_form(ui, float(ui.width), float(ui.height));
    if (!layout) return std::nullopt;
    for (const TagFormButton& b : layout->buttons)
        if (contains(b.rect, x, y)) return target(hit::form_button, b.index);
    // In a read-only form the boxes are no targets; only the buttons answer.
    if (!layout->read_only)
        for (size_t i = 0; i < layout->boxes.size(); ++i)
            if (contains(layout->boxes[i], x, y)) return target(hit::form_field, i);
    // The rest of the window counts as covered, so nothing behind the form can be hovered or
    // clicked.
    return target(hit::nothing);
}

std::optional<HoverTarget> player_bar_hit(Ctx& c, float x, float y) {
    const LibraryGeometry& g = c.g;
    for (const Region& r : g.bar_controls)
        if (contains(r.rect, x, y)) return target(hit::bar_control, r.tag);
    // Without a known, non-zero duration there is nothing to seek in, so the point goes on to the
    // tests below.
    if (c.view.duration.value_or(0) != 0 && contains(g.seek_hit, x, y)) return target(hit::seek);
    if (g.volume_hit && contains(*g.volume_hit, x, y)) return target(hit::volume);
    if (c.view.state != ui::PlaybackState::Idle && contains(g.bar_info, x, y)) return target(hit::bar_info);
    // Empty space in the bar is swallowed here; only points above it go on to the page.
    if (y >= g.bar.y) return target(hit::nothing);
    return std::nullopt;
}

// The two fixed buttons come first and the fold check second, because entries that scrolled
// beneath them still have rectangles there.
HoverTarget rail_hit(const LibraryGeometry& g, float x, float y) {
    if (contains(g.settings, x, y)) return target(hit::settings);
    if (contains(g.about, x, y)) return target(hit::about);
    if (y >= g.rail_fold) return target(hit::nothing);  // what scrolled under the two buttons
    // The target's first value says which side the switch selects: 1 for the library, 0 for the
    // player.
    if (contains(g.switch_library, x, y)) return target(hit::rail_switch, 1);
    if (contains(g.switch_player, x, y)) return target(hit::rail_switch, 0);
    for (const Region& r : g.rail_entries)
        if (contains(r.rect, x, y)) return target(hit::rail_page, r.tag);
    if (contains(g.add_folder, x, y)) return target(hit::add_folder);
    for (const FolderRow& f : g.folder_rows)
        if (contains(f.rect, x, y)) return target(hit::folder, f.root);
    return target(hit::nothing);
}

HoverTarget header_hit(const Ui& ui, const LibraryGeometry& g, float x, float y) {
    if (g.menu_button && contains(*g.menu_button, x, y)) return target(hit::drawer);
    if (g.back_button && contains(*g.back_button, x, y)) return target(hit::back);
    // Tested before the search box, so a point in both rectangles clears the text. With no text to
    // clear the same point falls through to the box.
    if (!ui.search_text.empty() && contains(g.search_clear, x, y)) return target(hit::search_clear);
    if (contains(g.search, x, y)) return target(hit::search);
    if (g.sort_button && contains(*g.sort_button, x, y)) return target(hit::sort);
    for (const PageButton& b : g.actions)
        if (contains(b.rect, x, y)) return target(hit::page_button, b.action);
    return target(hit::nothing);
}

HoverTarget now_playing_hit(Ctx& c, float x, float y) {
    const NowPlayingLayout l = now_playing_layout(c.ui.scale, c.g, c.view);
    // The target carries the position within up_next, not a track or entry id.
    for (size_t i = 0; i < l.up_next.size(); ++i)
        if (contains(l.up_next[i], x, y)) return target(hit::up_next, i);
    if (l.empty && contains(l.button, x, y)) return target(hit::page_button, 0);
    // Reported as the bar's favourite control, so a click on this heart is handled like one on the
    // bar's.
    if (l.heart && contains(*l.heart, x, y)) return target(hit::bar_control, region::favourite);
    return target(hit::nothing);
}

// `half` is half the side and the edges count: centre 100 with half 26 covers 74 to 126.
bool square_hit(float cx, float cy, float half, float x, float y) {
    return std::abs(x - cx) <= half && std::abs(y - cy) <= half;
}

bool play_button_hit(const RowItem& item, bool video_list, const Rect& r, float s, float x, float y) {
    switch (item.kind) {
    // The centre is measured down from r.y by the width, not the height, because the cover is a
    // square as wide as the tile. A tile 200 wide at the origin has its button centred on (170,
    // 170) at scale 1.
    case ItemKind::Album: return square_hit(r.x + r.w - 30 * s, r.y + r.w - 30 * s, 26 * s, x, y);
    case ItemKind::Video:
        // Only x is compared, since list_hit has already found the row that holds the point. The
        // track-like rows below work the same way.
        if (video_list) return x < r.x + 84 * s;
        // 9/32 of the width is half the height of a 16:9 picture: a tile 320 wide has a picture
        // 180 high and its button centre 90 down.
        return square_hit(r.x + r.w / 2, r.y + r.w * 9 / 32, 28 * s, x, y);
    case ItemKind::Track:
    case ItemKind::QueueEntry:
    case ItemKind::PlaylistEntry: return x < r.x + 52 * s;
    default: return false;
    }
}

// A page button drawn in the list last frame: detail header, About card, empty state.
std::optional<HoverTarget> drawn_button_hit(const Ui& ui, float x, float y) {
    // These rectangles are compared with the window point directly, with no scroll correction, so
    // they must be stored in window pixels.
    for (const auto* list : {&ui.header_button_regions, &ui.empty_button_regions})
        for (const PageButton& b : *list)
            if (contains(b.rect, x, y)) return target(hit::page_button, b.action);
    return std::nullopt;
}

HoverTarget list_hit(Ctx& c, float x, float y) {
    Ui& ui = c.ui;
    const LibraryGeometry& g = c.g;
    const float s = ui.scale;
    // This page has its own layout instead of rows, unless a detail is open over it or `home` is
    // set while the library is closed.
    if (ui.library_page == page::now_playing && !ui.detail.open() && !(ui.home && !ui.library_open))
        return now_playing_hit(c, x, y);
    const RowLayout* layout = c.layout();
    if (!layout) return target(hit::nothing);
    // The bar is a target only when the content overflows. Its grab zone starts 8 scaled pixels
    // left of the track and runs to the list's right edge, ahead of any row beneath it.
    if (layout->content_height > g.list.h && x >= g.scroll_track.x - 8 * s && x <= g.list.x + g.list.w)
        return target(hit::scrollbar);
    if (auto b = drawn_button_hit(ui, x, y)) return *b;
    // Window to content coordinates: with the list at y 100 and scrolled by 300, a point at y 150
    // is at 350 in the content. `screen` below converts the row's rectangle back the other way.
    const float cx = x - g.list.x, cy = y - g.list.y + ui.scroll;
    const auto n = layout->item_at(cx, cy);
    if (!n) return target(hit::nothing);
    const RowItem item = layout->item(*n);
    const Rect r = layout->rect_of(*n);
    const Rect screen{g.list.x + r.x, r.y + g.list.y - ui.scroll, r.w, r.h};
    const auto heart = row_heart_rect(item.kind, layout->video_list, screen, s);
    // The heart counts only when the row resolves to a library file; otherwise the point falls
    // through to the play area or the row.
    if (heart && contains(*heart, x, y) && lib_row_resolve(c.lib, *c.view.queue_rows, item))
        return target(hit::row_heart, *n);
    if (play_button_hit(item, layout->video_list, screen, s, x, y)) return target(hit::row_play, *n);
    return target(hit::row, *n);
}

HoverTarget page_hit(Ctx& c, float x, float y) {
    const LibraryGeometry& g = c.g;
    // While the drawer is open in a narrow window, every point outside the rail is one target,
    // whatever control lies there.
    if (g.narrow && c.ui.drawer_open && !contains(g.rail, x, y)) return target(hit::outside_drawer);
    if (g.rail.w > 0 && contains(g.rail, x, y)) return rail_hit(g, x, y);
    if (contains(g.header, x, y)) return header_hit(c.ui, g, x, y);
    // Gaps between the column heads end here as nothing and do not reach the list.
    if (g.columns_shown && x >= g.content_x && y >= g.header_height && y < g.header_height + g.column_bar_height) {
        for (const Region& r : g.columns)
            if (contains(r.rect, x, y)) return target(hit::column, r.tag);
        return target(hit::nothing);
    }
    if (contains(g.list, x, y)) return list_hit(c, x, y);
    return target(hit::nothing);
}

}  // namespace

// The card is centred across the window and leaves 40% of the free height above it. In a 1280 by
// 720 window at scale 1 the card is at (410, 204), confirm at (726, 352) and cancel at (614, 352).
PromptRects prompt_rects(const Ui& ui) {
    const float s = ui.scale, W = float(ui.width), H = float(ui.height);
    const Rect card{(W - 460 * s) / 2, (H - 210 * s) * 0.4f, 460 * s, 210 * s};
    const float top = card.y + card.h - 62 * s, right = card.x + card.w - 24 * s;
    const Rect confirm{right - 120 * s, top, 120 * s, 40 * s};
    return {card, confirm, {confirm.x - 12 * s - 100 * s, top, 100 * s, 40 * s}};
}

// `r` must be in the same coordinates as the point or drawing it is used with. List rows centre
// the heart vertically, while a video tile keeps it 8 scaled pixels from its top and right edges.
std::optional<Rect> row_heart_rect(ItemKind kind, bool video_list, const Rect& r, float s) {
    const float cy = r.y + r.h / 2;
    switch (kind) {
    case ItemKind::Track:
    case ItemKind::QueueEntry:
    case ItemKind::PlaylistEntry: return Rect{r.x + r.w - 98 * s, cy - 14 * s, 28 * s, 28 * s};
    case ItemKind::Video:
        if (video_list) return Rect{r.x + r.w - 44 * s, cy - 14 * s, 28 * s, 28 * s};
        return Rect{r.x + r.w - 36 * s, r.y + 8 * s, 28 * s, 28 * s};
    default: return std::nullopt;
    }
}

// What item.id means depends on the kind: the file itself for tracks and videos, the playlist for
// a playlist entry, the queue entry for a queue row.
std::optional<uint32_t> lib_row_resolve(const LibraryContext& lib, const ui::QueueRows& queue,
                                        const RowItem& item) {
    switch (item.kind) {
    case ItemKind::Track:
    case ItemKind::Video: return item.id;
    case ItemKind::PlaylistEntry: {
        const library::Playlist* p = lib.playlist(item.id);
        // The playlist may be gone or shorter than the row's index, so both are checked before the
        // entry is read.
        if (!p || item.index >= p->entries.size()) return std::nullopt;
        const auto& track = p->entries[item.index].track;
        // An entry can hold no track, or one the library does not know; both count as unresolved.
        if (track && lib.library.track(*track)) return track;
        return std::nullopt;
    }
    case ItemKind::QueueEntry: {
        const auto place = queue.find(item.id, item.index);
        return place ? queue.library_item(*place) : std::nullopt;
    }
    default: return std::nullopt;
    }
}

// Accepts any row number, such as a cursor left over from a longer list, and gives none when it is
// out of range.
std::optional<uint32_t> row_file(Ctx& c, uint64_t row) {
    const RowLayout* layout = c.layout();
    if (!layout || row >= layout->item_count()) return std::nullopt;
    return lib_row_resolve(c.lib, *c.view.queue_rows, layout->item(row));
}

HoverTarget library_hit_test(Ctx& c, float x, float y) {
    Ui& ui = c.ui;
    if (ui.tag_form) return *tag_form_hit(ui, x, y);
    if (ui.playlist_prompt) {
        const PromptRects p = prompt_rects(ui);
        if (contains(p.confirm, x, y)) return target(hit::prompt_confirm);
        if (contains(p.cancel, x, y)) return target(hit::prompt_cancel);
        return target(hit::nothing);
    }
    // A point in a menu but on none of its rows gets between_rows, the largest 64-bit value, so it
    // cannot be taken for row 0.
    if (const auto m = menu_hit(ui, x, y)) return target(hit::menu_row, m->level, m->row.value_or(hit::between_rows));
    const bool viz = ui.library_page == page::visualizer;
    // Once the visualizer's controls have faded to 0.3 or less they stop being targets, and so
    // does the player bar.
    if (viz && ui.chrome_visibility <= 0.3f) return target(hit::nothing);
    // A narrow window's open drawer and its dim are drawn over the player bar.
    const bool drawer = c.g.narrow && c.g.rail.w > 0;
    if (!drawer)
        if (auto bar = player_bar_hit(c, x, y)) return *bar;
    // The visualizer has no rail, header or list to test, only its own controls.
    if (!viz) return page_hit(c, x, y);
    for (const Region& r : c.g.viz_controls)
        if (contains(r.rect, x, y)) return target(hit::viz, r.tag);
    return target(hit::nothing);
}

}  // namespace kwz::ui::lib_input
