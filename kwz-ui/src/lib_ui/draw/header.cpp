// The band above every page: drawer and back buttons, title and summary, the search box,
// the Tracks page's sort button and the page's action buttons; and the Tracks column heads.
#include <algorithm>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui {
namespace {

// Works out a title and subtitle from whatever is open, then paints the band back to front:
// background, corner buttons, titles, search box, sort button, page actions. Rectangles come from
// LibraryGeometry, so the code here places just the text, icons and caret inside them. Hover,
// focus and press are read from p.ui, where numeric hover kinds must agree with the code that sets
// them. The column heads are a separate entry point, painted in their own bar from the same
// geometry.
std::string joined(const std::string& a, const std::string& b) { return a + " \u00b7 " + b; }

// The record is looked up by id on each call. An id that is no longer found gives the bare kind
// name and an empty subtitle, which draw_page_header leaves out. Whatever is neither an album nor
// an artist is looked up as a playlist, so a further detail kind needs its own branch before that
// lookup.
HeaderTitles detail_titles(const Painter& p) {
    const library::Library& lib = p.in.library.library;
    const DetailRef d = p.ui.detail;
    if (d.is(DetailKind::Album)) {
        const library::Album* a = lib.index.album(d.id);
        if (!a) return {"Album", ""};
        return {a->name, joined(a->artist, format_count(a->track_ids.size(), "track", "tracks"))};
    }
    if (d.is(DetailKind::Artist)) {
        const library::Artist* a = lib.index.artist(d.id);
        if (!a) return {"Artist", ""};
        return {a->name, joined(format_count(a->albums.size(), "album", "albums"), format_count(a->track_count, "track", "tracks"))};
    }
    const library::Playlist* pl = p.in.library.playlist(d.id);
    if (!pl) return {"Playlist", ""};
    return {pl->name, format_count(pl->entries.size(), "track", "tracks")};
}

HeaderTitles page_titles(const Painter& p) {
    const library::Library& lib = p.in.library.library;
    switch (p.ui.library_page) {
    case page::albums: return {"Albums", format_count(lib.index.albums.size(), "album", "albums")};
    case page::artists: return {"Artists", format_count(lib.index.artists.size(), "artist", "artists")};
    case page::tracks: {
        const library::ListedTotal listed = lib.listed_tracks();
        return {"Tracks", count_and_length(listed.count, "track", "tracks", listed.duration)};
    }
    case page::videos: {
        const library::ListedTotal listed = lib.listed_videos();
        return {"Videos", count_and_length(listed.count, "video", "videos", listed.duration)};
    }
    case page::favorites:
        return {"Favorites", joined(format_count(lib.favorite_tracks().size(), "song", "songs"),
                                    format_count(lib.favorite_videos().size(), "video", "videos"))};
    case page::history:
        return {"History", joined(format_count(library::listed_plays(lib.history_rows(false)), "song play", "song plays"),
                                  format_count(library::listed_plays(lib.history_rows(true)), "video play", "video plays"))};
    case page::playlists: return {"Playlists", format_count(p.library().playlists.size(), "playlist", "playlists")};
    case page::queue: {
        // The pointer is used unchecked, so the view must carry its queue rows, even if they are
        // empty.
        const ui::QueueRows& queue = *p.view.queue_rows;
        if (queue.empty()) return {"Queue", "Nothing queued"};
        return {"Queue", count_and_length(queue.size(), "track", "tracks", queue.total_duration())};
    }
    case page::search: {
        // The trimmed query decides the wording here, while draw_search tests the raw text. A
        // query of blanks therefore reads "Type to search" although the box no longer shows its
        // placeholder.
        const std::string query = trimmed(p.ui.search_text);
        if (query.empty()) return {"Search", "Type to search"};
        // Results are counted from the current layout, so the count matches the listed items; with
        // no layout yet it is 0.
        const uint64_t n = p.ui.layout ? p.ui.layout->item_count() : 0;
        return {"Search", format_count(n, "result", "results") + " for \u201c" + query + "\u201d"};
    }
    case page::visualizer: return {"Visualizer", ""};
    case page::about: return {"About SQ", "Sonderquay"};
    default: return {"Now playing", ""};
    }
}

// The end of the query that fits: leading characters go one at a time, measured by
// subtracting each dropped character's advance rather than measuring the rest again.
std::string visible_query(Painter& p, std::string_view query, float size, float room, float& width) {
    width = p.measure(face_regular, size, query);
    size_t start = 0;
    // Here width stands for the text from start onwards, and next_char moves by whole characters
    // so the cut never splits one. With room 50 and five characters of advance 20, width goes 100,
    // 80, 60, 40 and the last two characters are shown.
    while (width > room) {
        size_t next = start;
        const char32_t c = text::next_char(query, next);
        if (next >= query.size()) break;  // one character is always shown
        width -= p.ui.fonts.glyph(face_regular, c, size).advance;
        start = next;
    }
    // The running difference drifts over a long query; the shown end is measured once more.
    width = p.measure(face_regular, size, query.substr(start));
    return std::string(query.substr(start));
}

void draw_search(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    const Rect sb = g.search;
    const float cy = sb.y + sb.h / 2;
    const bool focused = p.ui.focus_area == uint8_t(LibraryFocus::SearchBox);
    // The caret needs both focus and the visible half of its blink, which is taken from the
    // frame's time.
    const bool caret = focused && caret_shown(p.ui.now);
    if (focused) p.canvas.draw_shadow(sb, 20 * s, 0, 14 * s, color(Slot::Cyan500), 0.35f);
    p.canvas.fill_round_rect(sb, 20 * s, Paint::solid(color(Slot::Ink850)), 1);
    if (focused) p.canvas.stroke_round_rect(sb, 20 * s, 2 * s, color(Slot::FocusRing), 1);
    else p.canvas.stroke_round_rect(sb, 20 * s, s, white_on_page().times(p.ui.hover.kind == 7 ? 0.28f : 0.14f), 1);
    // A collapsed box has no room for the query, so a lit icon is the sign that a search text is
    // still set.
    const bool lit = focused || (g.search_collapsed && !p.ui.search_text.empty());
    const Rgba icon_colour = color(lit ? Slot::Cyan500 : Slot::TextDim);
    if (g.search_collapsed) {
        p.icon(27, sb.x + sb.w / 2, cy, 17 * s, icon_colour);
        return;
    }
    p.icon(27, sb.x + 22 * s, cy, 17 * s, icon_colour);
    const float qx = sb.x + 42 * s;
    if (p.ui.search_text.empty()) {
        p.text(face_regular, 14 * s, qx, cy, "Search library", color(Slot::TextDim));
        if (caret) p.canvas.fill_rect({qx - s, cy - 9 * s, 1.5f * s, 18 * s}, Paint::solid(color(Slot::Cyan500)), 1);
        return;
    }
    float width = 0;
    // The text starts 42 units in and another 40 are kept on the right for the clear icon, which
    // makes the 82. At scale 1 a box 300 wide leaves 218 for the query. The width handed back
    // places the caret after the shown end.
    const std::string shown = visible_query(p, p.ui.search_text, 14 * s, sb.w - 82 * s, width);
    p.text(face_regular, 14 * s, qx, cy, shown, color(Slot::TextStrong));
    if (caret) p.canvas.fill_rect({qx + width + s, cy - 9 * s, 1.5f * s, 18 * s}, Paint::solid(color(Slot::Cyan500)), 1);
    const Rect c = g.search_clear;
    p.icon(15, c.x + c.w / 2, c.y + c.h / 2, 15 * s, p.ui.hover.kind == 8 ? white_on_page() : color(Slot::TextDim));
}

// A lit button gets the same backing as a hovered one, but its icon brightens on hover alone.
void draw_corner_button(Painter& p, const Rect& r, uint8_t hover_kind, bool lit, float radius, uint8_t icon) {
    const bool hovered = p.ui.hover.kind == hover_kind;
    if (hovered || lit) p.canvas.fill_round_rect(r, radius, Paint::solid(white_on_page().times(0.1f)), 1);
    p.icon(icon, r.x + r.w / 2, r.y + r.h / 2, 22 * p.s, hovered ? white_on_page() : color(Slot::TextBody));
}

}  // namespace

// The order matters: an open detail wins over the home state, and home counts only while the
// library is closed. The library page is used when neither applies.
HeaderTitles page_header_titles(const Painter& p) {
    if (p.ui.detail.open()) return detail_titles(p);
    if (p.ui.home && !p.ui.library_open) return {"Player", "Nothing playing"};
    return page_titles(p);
}

void draw_page_header(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    const Rect h = g.header;
    const Rgba ink = color(Slot::Ink900);
    p.canvas.fill_rect(h, Paint::vertical(ink.times(0.97f), ink.times(0.93f)), 1);
    p.canvas.fill_rect({h.x, h.y + h.h - s, h.w, s}, Paint::solid(white_on_page()), 0.06f);
    if (g.menu_button) draw_corner_button(p, *g.menu_button, 12, p.ui.drawer_open, 22 * s, 56);
    if (g.back_button) draw_corner_button(p, *g.back_button, 11, false, 20 * s, 42);

    const HeaderTitles t = page_header_titles(p);
    const float sx = g.search.x, tx = g.title_x;
    // The last action is taken as the leftmost button, so this is the width the buttons occupy
    // before the search box. A change in the order of g.actions would break the title's room.
    const float a = g.actions.empty() ? 0 : sx - g.actions.back().rect.x;
    // At scale 1 with the title at 100, the search box at 800 and actions from 700, the title gets
    // min(684, max(576, 120)) = 576. When the buttons crowd it, the floor of 120 applies, but the
    // title still stops 16 short of the search box.
    const float tw = std::min(sx - tx - 16 * s, std::max(sx - tx - 24 * s - a, 120 * s));
    // With 60 units or less, neither title nor subtitle is drawn.
    if (tw > 60 * s) {
        const float title_size = (g.narrow ? 21 : 28) * s;
        const float title_line = h.y + (g.narrow ? 27 : 40) * s, sub_line = h.y + (g.narrow ? 52 : 68) * s;
        p.text(face_bold, title_size, tx, title_line, p.elide(face_bold, title_size, t.title, tw), color(Slot::TextStrong),
               1, -0.3f * s);
        if (!t.subtitle.empty())
            p.text(face_regular, 13 * s, tx, sub_line, p.elide(face_regular, 13 * s, t.subtitle, tw), color(Slot::TextDim));
    }
    draw_search(p, g);
    if (g.sort_button) {
        const Rect r = *g.sort_button;
        if (p.ui.hover.kind == 9) p.canvas.fill_round_rect(r, r.h / 2, Paint::solid(white_on_page().times(0.1f)), 1);
        p.canvas.stroke_round_rect(r, r.h / 2, s, white_on_page().times(0.22f), 1);
        const std::string label = "Sort: " + std::string(track_sort_name(p.ui.track_sort)) +
                                  (p.ui.track_ascending ? " (A-Z)" : " (Z-A)");
        p.text(face_medium, 13 * s, r.x + 18 * s, r.y + r.h / 2, label, color(Slot::TextBody));
        p.icon(50, r.x + r.w - 20 * s, r.y + r.h / 2, 15 * s, color(Slot::TextMuted));
    }
    for (const PageButton& b : g.actions) {
        // One target serves both tests, so hover and press are matched to a button by its action
        // and not by its position in the list.
        const HoverTarget target{18, b.action};
        draw_round_button(p, b, p.ui.hover.eq(target), p.ui.is_pressed(target));
    }
}

void draw_column_heads(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    const Rect q{g.header.x, g.header_height, g.header.w, g.column_bar_height};
    p.canvas.fill_rect(q, Paint::solid(color(Slot::Ink900)), 0.97f);
    p.canvas.fill_rect({q.x, q.y + q.h - s, q.w, s}, Paint::solid(white_on_page()), 0.06f);
    const float cy = q.y + q.h / 2;
    p.text(face_bold, 10.5f * s, q.x + g.inset - 8 * s + 18 * s, cy, "#", color(Slot::TextDisabled), 1, 1.4f * s);
    static constexpr std::string_view heads[] = {"TITLE", "ARTIST", "ALBUM", "TIME"};
    // Sort orders above 3 have no column of their own; passing no value then leaves every head
    // unmarked.
    const ColumnHeader header{p.ui.track_sort <= 3 ? std::optional<uint8_t>(p.ui.track_sort) : std::nullopt,
                              p.ui.track_ascending, q.y, q.h};
    // The tag indexes heads, so the bound of 3 also keeps the lookup inside the array. A new
    // column needs both a name there and a higher bound.
    for (const Region& c : g.columns)
        if (c.tag <= 3) draw_choice_label(p.ui, p.canvas, header, c.tag, c.rect.x, c.rect.w, heads[c.tag], c.tag == 3);
}

}  // namespace kwz::ui
