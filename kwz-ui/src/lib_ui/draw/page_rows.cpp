// The visible rows of a page: detail header, headings, items, the explanation of an empty
// page with its buttons, the About card, then the scroll bar.
#include <algorithm>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// Draws the part of a library page that is in view, then the drag marker and the scroll bar over
// it. draw_page_rows takes the visible range from the RowLayout, turns content positions into
// screen rectangles by the scroll, and picks the drawing by the type of each row's content. Names
// and totals are looked up in the library at draw time, so a detail that no longer resolves leaves
// its header blank. Item rectangles and buttons are appended to lists in Ui as they are drawn; the
// drag marker reads those rectangles back, so it must follow the rows.
struct HeaderTexts {
    std::string kicker, title, subtitle;
    uint64_t art = 0;
    uint32_t seed = 0;
};

// A kind other than album or artist is looked up as a playlist. An id the library does not know
// gives nullopt, and draw_detail_header then draws nothing, buttons included.
std::optional<HeaderTexts> header_texts(const Painter& p) {
    const library::Library& lib = p.in.library.library;
    const DetailRef d = p.ui.detail;
    if (d.is(DetailKind::Album)) {
        const library::Album* a = lib.index.album(d.id);
        if (!a) return std::nullopt;
        return HeaderTexts{"ALBUM", a->name, album_subtitle(*a), a->art, a->id};
    }
    if (d.is(DetailKind::Artist)) {
        const library::Artist* a = lib.index.artist(d.id);
        if (!a) return std::nullopt;
        return HeaderTexts{"ARTIST", a->name,
                           format_count(a->albums.size(), "album", "albums") + " \u00b7 " +
                               format_count(a->track_count, "track", "tracks"),
                           a->art, a->id};
    }
    const library::Playlist* pl = p.in.library.playlist(d.id);
    if (!pl) return std::nullopt;
    const auto [art, total, missing] = playlist_totals(*pl, lib);
    std::string sub = count_and_length(pl->entries.size(), "track", "tracks", total);
    if (missing > 0) sub += " \u00b7 " + std::to_string(missing) + " missing";
    return HeaderTexts{"PLAYLIST", pl->name, sub, art, pl->id};
}

void draw_detail_header(Painter& p, const Rect& R) {
    const std::optional<HeaderTexts> t = header_texts(p);
    if (!t) return;
    const float s = p.s;
    const Rect c{R.x + 28 * s, R.y + 20 * s, 196 * s, 196 * s};
    // 98 s is half the 196 s cover, so an artist's picture is a circle; the others get 16 s
    // corners.
    const bool artist = p.ui.detail.is(DetailKind::Artist);
    p.canvas.draw_shadow(c, 18 * s, 14 * s, 32 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0xaa), 1);
    draw_cover(p, c, (artist ? 98 : 16) * s, t->art, t->seed, 1);
    // The text starts 28 s past the cover (224 - 196), and T leaves 20 s free at the row's right
    // edge. At s = 1 in a row 900 wide, X is R.x + 252 and T is 628.
    const float X = c.x + 224 * s, T = R.x + R.w - X - 20 * s;
    p.text(face_bold, 11 * s, X, R.y + 52 * s, t->kicker, color(Slot::Violet400), 1, 2 * s);
    const auto lines = text::wrap_to_width(p.ui.fonts, s, face_bold, 34, t->title, T, 2);
    for (size_t i = 0; i < lines.size(); ++i)
        p.text(face_bold, 34 * s, X, R.y + 92 * s + 40 * s * float(i), lines[i], color(Slot::TextStrong), 1, -0.4f * s);
    const float n = float(lines.size());
    // The subtitle follows the title's wrapped lines: 124 s below the row's top after one line,
    // 164 s after two. The min keeps it at least 84 s above the row's bottom.
    p.text(face_regular, 14 * s, X, std::min(R.y + R.h - 84 * s, R.y + 92 * s + 40 * s * n - 8 * s),
           p.elide(face_regular, 14 * s, t->subtitle, T), color(Slot::TextMuted));
    for (const PageButton& b : page_actions(p.ui, R, p.ui.detail.kind)) draw_action_button(p, b, p.ui.header_button_regions);
}

// Whether the page's part of the library holds anything (pages 1 to 4).
bool page_has_content(const Painter& p) {
    // A page without a case counts as having content, so outside the home screen draw_message
    // gives it a page icon, not the logo, and no buttons.
    switch (p.ui.library_page) {
    case page::albums:
    case page::artists:
    case page::tracks: return !p.in.library.library.index.listing.empty();
    case page::videos: return p.in.library.listed_videos() > 0;
    default: return true;
    }
}

// The four cases repeat the icons of rail_table in rail.cpp; change both together.
uint8_t page_icon(uint8_t page_number) {
    switch (page_number) {
    case page::artists: return 25;
    case page::playlists: return 26;
    case page::queue: return 22;
    case page::search: return 27;
    default: return 24;
    }
}

void draw_message(Painter& p, const LibraryGeometry& g, const Rect& R, std::string title, const std::string& subtitle) {
    const float s = p.s;
    const bool home_screen = p.ui.home && !p.ui.library_open;
    // With a file held over the home screen the title is replaced, which is why it is passed by
    // value; the subtitle stays.
    if (home_screen && p.ui.file_hover) {
        const Rect inner{R.x + 16 * s, R.y + 8 * s, R.w - 32 * s, R.h - 16 * s};
        p.canvas.draw_shadow(inner, 24 * s, 0, 28 * s, color(Slot::Magenta500), 0.45f);
        p.canvas.stroke_round_rect(inner, 24 * s, 2 * s, color(Slot::Magenta500), 1);
        title = "Let go to play";
    }
    // y0 is the middle of the picture, and the texts below are placed from it, so moving it moves
    // the whole block.
    const float c = g.content_x + g.content_width / 2, y0 = R.y + 70 * s;
    const bool content = page_has_content(p);
    if (!home_screen && content) {
        const Rect disc{c - 34 * s, y0 - 34 * s, 68 * s, 68 * s};
        p.canvas.fill_round_rect(disc, 34 * s, Paint::solid(color(Slot::Ink800)), 1);
        p.canvas.stroke_round_rect(disc, 34 * s, 1.5f * s, color(Slot::Violet500).times(0.6f), 1);
        p.icon(page_icon(p.ui.library_page), c, y0, 30 * s, color(Slot::Violet400));
    } else {
        draw_logo(p, {c - 46 * s, y0 - 46 * s, 92 * s, 92 * s});
    }
    p.text_centred(face_bold, 24 * s, c, y0 + 62 * s, title, color(Slot::TextStrong), -0.2f * s);
    const auto lines = text::wrap_to_width(p.ui.fonts, s, face_regular, 14, subtitle, std::min(g.content_width - 120 * s, 520 * s), 3);
    for (size_t i = 0; i < lines.size(); ++i)
        p.text_centred(face_regular, 14 * s, c, y0 + 92 * s + 22 * s * float(i), lines[i], color(Slot::TextMuted));
    // The range test relies on the order of the page constants from albums to videos. Buttons also
    // need a closed detail, and outside the home screen an empty library part.
    const bool listing_page = p.ui.library_page >= page::albums && p.ui.library_page <= page::videos;
    if (!p.ui.detail.open() && (home_screen || (listing_page && !content)))
        for (const PageButton& b : empty_state_buttons(p.ui, R)) draw_action_button(p, b, p.ui.empty_button_regions);
}

// While a row is moved: a cyan line with a dot where it would land, and the moved row outlined.
void draw_drag_marker(Painter& p) {
    const Ui& ui = p.ui;
    if (ui.drag != drag_row_move || !ui.drag_moved) return;
    // The pointer leads into row_regions, so nothing may be appended to that list while it is in
    // use. An item without a region gives null, and then no marker is drawn.
    const auto region_of = [&](uint64_t item) -> const Rect* {
        const auto it = std::ranges::find(ui.row_regions, item, &std::pair<uint64_t, Rect>::first);
        return it == ui.row_regions.end() ? nullptr : &it->second;
    };
    const Rect* T = region_of(ui.drag_target);
    const Rect* D = region_of(ui.drag_source);
    if (!T || !D) return;
    const float s = p.s;
    // A row moved down lands after its target, one moved up lands before it: from 2 to 5 the line
    // is at the bottom edge of 5, from 5 to 2 at the top edge of 2.
    const float line = ui.drag_source < ui.drag_target ? T->y + T->h : T->y;
    p.canvas.fill_round_rect({T->x, line - 1.5f * s, T->w, 3 * s}, 1.5f * s, Paint::solid(color(Slot::Cyan500)), 0.95f);
    p.canvas.fill_round_rect({T->x - 3 * s, line - 4 * s, 8 * s, 8 * s}, 4 * s, Paint::solid(color(Slot::Cyan500)), 1);
    p.canvas.stroke_round_rect(*D, 10 * s, 1.5f * s, color(Slot::Cyan500).times(0.7f), 1);
}

void draw_scrollbar(Painter& p, const LibraryGeometry& g, const RowLayout& layout) {
    const float C = layout.content_height, h = g.list.h;
    // This also keeps C - h above zero for the division below.
    if (C - h <= 1) return;
    const float s = p.s;
    const Rect track = g.scroll_track;
    const float L = track.h;
    // The thumb's share of the track is the list's share of the content, but at least 36 s and at
    // most the track. At s = 1, a list and track of 600 over content of 3000 give 120; a scroll of
    // 1200 is half of 2400, so the thumb sits 240 down.
    const float thumb = std::min(L, std::max(h * L / C, 36 * s));
    const float y = track.y + std::clamp(p.ui.scroll / (C - h), 0.0f, 1.0f) * (L - thumb);
    const bool hot = p.ui.hover.kind == 17 || p.ui.drag == 0;
    // The thin bar is inset by 2 s, so both widths keep the same centre line, 4 s into the track.
    const float w = (hot ? 8 : 4) * s;
    p.canvas.fill_round_rect({track.x + (hot ? 0 : 2 * s), y, w, thumb}, w / 2,
                             Paint::solid(color(hot ? Slot::Violet500 : Slot::Ink500)), 1);
}

}  // namespace

std::string album_subtitle(const library::Album& a) {
    // Only what every track says speaks for the whole album.
    std::string sub = a.artist;
    // A year of 0 or an empty genre is left out together with its separator.
    if (a.shared_year > 0) sub += " \u00b7 " + std::to_string(a.shared_year);
    sub += " \u00b7 " + count_and_length(a.track_ids.size(), "track", "tracks", a.duration);
    if (!a.shared_genre.empty()) sub += " \u00b7 " + a.shared_genre;
    return sub;
}

void draw_page_rows(Painter& p, const LibraryGeometry& g, const RowLayout& layout) {
    const float s = p.s, o = p.ui.scroll;
    const auto [first, end] = layout.visible_rows(o, o + g.list.h);
    bool animating = false;
    for (size_t i = first; i < end; ++i) {
        const LayoutRow row = layout.row(i);
        // From content to screen: a row at 1000 with the list at 120 and a scroll of 900 is drawn
        // at 220.
        const float sy = row.y + g.list.y - o;
        const Rect R{g.content_x, sy, g.content_width, row.height};
        std::visit(
            [&]<typename T>(const T& content) {
                if constexpr (std::is_same_v<T, row::DetailHeader>) {
                    if (p.ui.detail.open()) draw_detail_header(p, R);
                } else if constexpr (std::is_same_v<T, row::Heading>) {
                    p.text(face_bold, 11 * s, g.content_x + g.inset, R.y + R.h - 14 * s, text::to_upper(layout.texts[content.text]),
                           color(Slot::Violet400), 1, 1.6f * s);
                } else if constexpr (std::is_same_v<T, row::Items>) {
                    for (uint64_t n = content.first; n < content.end; ++n) {
                        const Rect c = layout.rect_of(n);
                        // rect_of counts from the top of the content, so the row's own offset is
                        // swapped for its screen position: with that row at 1000, an item at 1048
                        // lands at 268.
                        const Rect screen{g.content_x + c.x, c.y - row.y + sy, c.w, c.h};
                        p.ui.row_regions.emplace_back(n, screen);
                        // The |= calls draw_row_item for every item; a short-circuiting || would
                        // stop drawing items after the first animated one.
                        animating |= draw_row_item(p, layout, n, screen);
                    }
                } else if constexpr (std::is_same_v<T, row::Message>) {
                    draw_message(p, g, R, layout.texts[content.title], layout.texts[content.subtitle]);
                } else if constexpr (std::is_same_v<T, row::AboutCard>) {
                    for (PageButton& b : draw_about_page(&p, p.ui, R, p.view)) p.ui.header_button_regions.push_back(std::move(b));
                }
            },
            row.content);
    }
    draw_drag_marker(p);
    draw_scrollbar(p, g, layout);
    p.ui.page_animating = animating;
}

}  // namespace kwz::ui
