/*
 * Turns the window size, the scale and the interface state into the rectangles of the library view
 * for one frame. LibraryGeometry::compute fixes the shared measures first (rail, bar, header,
 * list), and the helpers then fill in the details from them, so those measures have to be set
 * before a helper runs. The visualizer page gets its own controls; other pages get a header and,
 * where there is room or the drawer is open, a rail. The interface state is written too: the
 * drawer flag is cleared on wide windows and the clamped rail scroll is stored back. Lengths are
 * design units multiplied by the scale s.
 */
#include "kwz-ui/src/lib_ui/geom/geometry.h"

#include <algorithm>
#include <cmath>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/rows/layout.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

// Ten pages, in rail order. The visualizer is the eleventh entry, which lay_out_rail adds below a
// gap, so the literal 10 and 11 in the rail's height sums must change along with this table.
constexpr uint8_t rail_pages[] = {page::search, page::now_playing, page::albums,    page::artists,
                                  page::tracks, page::videos,      page::favorites, page::history,
                                  page::playlists, page::queue};

// A header button before it has a place. `action` has to agree with the cases of list_page_action,
// which handles 0 and 1 for each page.
struct ActionSpec {
    std::string label;
    uint8_t icon, action;
    bool primary;
};

// The first spec ends up rightmost, because place_header fills the header from the right. A page
// with nothing to act on returns no specs and so shows no buttons.
std::vector<ActionSpec> page_action_specs(const Ui& ui, bool queue_empty, const LibraryContext& ctx) {
    const library::Library& lib = ctx.library;
    switch (ui.library_page) {
    case page::albums:
    case page::tracks:
        if (lib.index.listing.empty()) return {};
        return {{"Shuffle all", 30, 0, true}};
    case page::videos: {
        if (ctx.listed_videos() == 0) return {};
        static constexpr const char* sorts[] = {"Sort: Title", "Sort: Added", "Sort: Length", "Sort: Plays",
                                                "Sort: Last played"};
        // The label names the view a click switches to, so the list view offers "Posters".
        const ActionSpec view = ui.video_list ? ActionSpec{"Posters", 52, 0, false} : ActionSpec{"List", 22, 0, false};
        // The labels follow the values of video_sort, which next_video_sort steps from 0 to 4; a
        // larger value shows the last label instead of reading past the table.
        return {{sorts[std::min<size_t>(ui.video_sort, 4)], 50, 1, false}, view};
    }
    case page::favorites:
        if (lib.favorites.empty()) return {};
        return {{"Shuffle", 30, 1, false}, {"Play all", 0, 0, true}};
    case page::history:
        if (lib.plays.empty()) return {};
        return {{"Clear history", 38, 0, false}};
    case page::playlists: return {{"Import", 37, 1, false}, {"New playlist", 29, 0, true}};
    case page::queue:
        if (queue_empty) return {};
        return {{"Save as playlist", 28, 1, false}, {"Clear", 38, 0, false}};
    default: return {};
    }
}

// Where the rail's first page entry starts when the rail is not scrolled.
float rail_entries_top(bool compact, float s) { return (compact ? 108 : 126) * s; }

// The rail's content laid out for a rail R high, its entries at least `min_entry` high.
void lay_out_rail(LibraryGeometry& g, float s, float R, size_t roots, bool job, float min_entry) {
    // t is the side margin and d the width between the margins: at scale 1 a 236 wide rail gives
    // 204, a compact one of 76 gives 56.
    const float t = (g.compact ? 10 : 16) * s, d = g.rail.w - 2 * t;
    if (g.compact) {
        g.switch_library = {10 * s, 16 * s, d, 36 * s};
        g.switch_player = {10 * s, 56 * s, d, 36 * s};
    } else {
        // The two halves meet without a gap: at scale 1 they are 99 wide and run from 19 to 118
        // and from 118 to 217.
        g.switch_library = {19 * s, 77 * s, d / 2 - 3 * s, 32 * s};
        g.switch_player = {16 * s + d / 2, 77 * s, d / 2 - 3 * s, 32 * s};
    }
    // These three hang from the rail's lower end R. place_rail passes a taller R than the real
    // rail when the content scrolls, and moves Settings and About back up afterwards.
    g.about = {t, R - 44 * s, d, 28 * s};
    g.settings = {t, R - 80 * s, d, 32 * s};
    g.add_folder = {t, R - 126 * s, d, 40 * s};
    const float y0 = rail_entries_top(g.compact, s);
    const float bottom = g.add_folder.y - 12 * s - (job ? 34 * s : 0);

    const float r = float(roots);
    // Room left for folder rows when the eleven entries take their smallest height: the 14 s is
    // the gap above the visualizer entry, and 12 s and 26 s lie between the entries and the first
    // row.
    const float space = std::max(bottom - y0 - (11 * (min_entry + 2 * s) + 14 * s) - 12 * s - 26 * s, 0.0f);
    // k is the number of folder rows reserved before the entries may grow: at most three, and no
    // more than there are folders. If some folders stay hidden, the line counting them needs 16 s
    // more. With 5 folders and 60 of space at scale 1, two rows and the line need 72, so k drops
    // to 1, which needs 44.
    float k = std::min({r, std::floor(space / (28 * s)), 3.0f});
    if (k > 0 && k < r)
        while (k > 0 && k * 28 * s + 16 * s > space) --k;
    const float section = k > 0 ? k * 28 * s + 38 * s + (k < r ? 16 * s : 0) : 0;
    // The entries share what the folder section leaves. At scale 1, a wide rail 700 high without
    // folders or a job has its bottom at 562, giving (562 - 126 - 14) / 11 - 2, about 36.4. The
    // upper cap leaves spare room in tall rails.
    const float e = std::clamp((bottom - section - y0 - 14 * s) / 11 - 2 * s, min_entry, (g.compact ? 44 : 42) * s);
    for (size_t i = 0; i < std::size(rail_pages); ++i)
        g.rail_entries.push_back({rail_pages[i], {t, y0 + float(i) * (e + 2 * s), d, e}});
    const float viz_y = y0 + 10 * (e + 2 * s) + 14 * s;
    g.rail_entries.push_back({page::visualizer, {t, viz_y, d, e}});

    uint64_t shown = 0;
    if (k > 0) {
        // Capped entries may leave more room than was reserved, so the rows are counted again from
        // the real position. Taking at least k keeps the reserved rows despite rounding, and at
        // most r keeps the subtraction for more_folders from wrapping below zero.
        const float first = viz_y + e + 2 * s + 12 * s + 26 * s;
        float a = std::floor(std::max((bottom - first) / (28 * s), 0.0f));
        if (a < r) a = std::floor(std::max((bottom - first - 16 * s) / (28 * s), 0.0f));
        shown = uint64_t(std::max(k, std::min(a, r)));
        for (uint64_t i = 0; i < shown; ++i) g.folder_rows.push_back({i, {t, first + float(i) * 28 * s, d, 26 * s}});
    }
    g.more_folders = roots - shown;
}

// Settings and About are left out because they stay fixed at the bottom. Anything else
// lay_out_rail places has to be moved here, or it would stand still while the rail scrolls.
void shift_rail(LibraryGeometry& g, float dy) {
    for (Rect* r : {&g.switch_library, &g.switch_player, &g.add_folder}) r->y += dy;
    for (Region& r : g.rail_entries) r.rect.y += dy;
    for (FolderRow& f : g.folder_rows) f.rect.y += dy;
}

// Every entry at its smallest, "Add folder" and, with folders, one folder row (and the line
// counting the others) need a rail this high, with a job's line when `job`. Below the entries'
// top: eleven 24 s entries and the separator (278 s), then "Add folder" 12 s on, the bottom
// buttons taking the last 126 s; with folders the section's 38 s, a 28 s row and its line.
float rail_content_height(bool compact, float s, size_t roots, bool job) {
    const float entries = 11 * 24 + 14, bottom_buttons = 126, job_line = job ? 34 : 0;
    float below = entries + 12 + bottom_buttons + job_line;
    // At scale 1 without a job the sum is 416 with no folders, 482 with one and 498 with more; the
    // 126 above the entries of a wide rail brings these to 542, 608 and 624.
    if (roots > 0) below = std::max(below, entries + 38 + 28 + (roots > 1 ? 16 : 0) + 12 + bottom_buttons + job_line);
    return rail_entries_top(compact, s) + below * s;
}

// The height of the entries of a rail too short for its content: the icon-only entries shrink
// (down to 14 s) so that all eleven stay in sight above the fold, and only what lies below
// them scrolls; labelled entries keep their 22 s.
float short_rail_entry(bool compact, float s, float fold) {
    const float natural = 22 * s;
    if (!compact) return natural;
    // The 34 s are the ten 2 s gaps and the 14 s separator. For a compact rail at scale 1, a fold
    // at 350 gives (350 - 108 - 34) / 11, about 18.9; a fold at 290 gives about 13.5, below 14, so
    // the entries go back to 22 and scroll.
    const float fits = (fold - rail_entries_top(compact, s) - 34 * s) / 11;
    return fits >= 14 * s ? std::min(fits, natural) : natural;
}

// A rail shorter than its content needs scrolls all of it, and then makes room for a running
// job's line too; a rail that fits gives up folder rows for that line instead, so that its
// buttons stay in sight.
void place_rail(LibraryGeometry& g, Ui& ui, float s, size_t roots, bool job) {
    const float R = g.rail.h;
    float need = rail_content_height(g.compact, s, roots, false);
    // At scale 1 a wide rail with one folder needs 608, or 642 with a job. At 620 high it does not
    // scroll and the job's line costs the folder row; at 600 the content becomes 642 high.
    if (R < need) need = rail_content_height(g.compact, s, roots, job);
    // The content shrinks by what its eleven entries give up.
    const float entry = R < need ? short_rail_entry(g.compact, s, R - 88 * s) : 22 * s;
    const float content = std::max(R, need - 11 * (22 * s - entry));
    lay_out_rail(g, s, content, roots, job, entry);
    // Settings and About stay at the bottom; the rest scrolls above them, down to 8 s under
    // "Add folder".
    g.settings.y -= content - R;
    g.about.y -= content - R;
    g.rail_fold = R;
    if (content > R) {
        g.rail_fold = g.settings.y - 8 * s;
        // The largest scroll brings the lower edge of "Add folder" to 8 s above the fold. With a
        // rail of 600 and content of 642 at scale 1, that is 564 - 512 = 52.
        g.rail_scroll_max = g.add_folder.y + g.add_folder.h + 8 * s - g.rail_fold;
    }
    float scroll = std::clamp(ui.rail_scroll, 0.0f, g.rail_scroll_max);
    // The keyboard's rail cursor stays in sight.
    if (ui.keyboard_mode && ui.focus_area == uint8_t(LibraryFocus::Rail) && ui.rail_cursor < g.rail_entries.size()) {
        const Rect e = g.rail_entries[ui.rail_cursor].rect;
        // Scrolls just far enough to show the entry's lower edge, then its upper edge, each with
        // an 8 s margin. The upper edge is applied last and wins if both cannot fit. This works on
        // unscrolled rectangles, so it has to come before shift_rail.
        scroll = std::clamp(std::min(std::max(scroll, e.y + e.h + 8 * s - g.rail_fold), e.y - 8 * s), 0.0f,
                            g.rail_scroll_max);
    }
    // Storing the clamped value keeps a position beyond the end from lingering after the window or
    // the content changes size.
    ui.rail_scroll = scroll;
    g.rail_scroll = scroll;
    if (scroll != 0) shift_rail(g, -scroll);
}

// The title start is pushed right by the menu and back buttons, while the search box, the page
// buttons and the sort button are placed from the right edge inwards, each starting from where the
// previous one ended.
void place_header(LibraryGeometry& g, Ui& ui, float s, bool queue_empty, const LibraryContext& ctx, bool home_screen) {
    const float x = g.header.x, hw = g.header.w, hh = g.header.h, inset = g.inset;
    float cy = 26 * s, u = 40 * s;
    g.title_x = x + inset;
    if (g.narrow) {
        g.menu_button = Rect{x + 8 * s, (hh - 44 * s) / 2, 44 * s, 44 * s};
        g.title_x = x + 56 * s;
        cy = (hh - 44 * s) / 2;
        u = 44 * s;
    }
    if (ui.detail.open() || !ui.back_stack.empty()) {
        g.back_button = Rect{g.title_x - 4 * s, cy - 2 * s, u, u};
        g.title_x += 44 * s;
    }
    const bool focused = ui.focus_area == uint8_t(LibraryFocus::SearchBox);
    const bool small = hw < 620 * s;
    // A small header shows the search as a square button until it has the focus, then lets it take
    // the full width between the insets.
    float search_w = small ? (focused ? hw - 2 * inset : u) : std::clamp(0.3f * hw, 190 * s, 330 * s);
    // A focused box widened over a small header stops short of the menu and back buttons.
    for (const auto& left : {g.menu_button, g.back_button})
        if (small && focused && left) search_w = std::min(search_w, x + hw - inset - (left->x + left->w + 8 * s));
    // In a 400 wide narrow header at scale 1, the focused box would be 368 wide; the menu button
    // cuts that to 324 and a back button to 280. Both buttons must therefore be placed before the
    // box.
    g.search = {x + hw - inset - search_w, cy, search_w, u};
    g.search_clear = {g.search.x + g.search.w - 34 * s, cy + 6 * s, 28 * s, 28 * s};
    g.search_collapsed = small && !focused;

    float right = g.search.x - 12 * s;
    const bool page_controls = !ui.detail.open() && !(small && focused) && !home_screen;
    if (page_controls) {
        for (ActionSpec& a : page_action_specs(ui, queue_empty, ctx)) {
            // Below 900 s the buttons lose their text; the empty label tells the drawing to show
            // the icon alone.
            const bool icon_only = hw < 900 * s;
            const float w = icon_only ? u : ui.fonts.measure(face_medium, a.label, 13 * s, 0) + 58 * s;
            g.actions.push_back({icon_only ? std::string() : std::move(a.label), {right - w, cy, w, u}, a.primary, a.icon,
                                 a.action});
            right -= w + 10 * s;
        }
    }
    if (ui.library_page == page::tracks && page_controls) {
        const std::string label = std::string("Sort: ") + std::string(track_sort_name(ui.track_sort)) +
                                  (ui.track_ascending ? " (A-Z)" : " (Z-A)");
        const float w = ui.fonts.measure(face_medium, label, 13 * s, 0) + 48 * s;
        // Its right edge is where another action button would end.
        const float sx = right - w;
        // The sort button is dropped unless it leaves the title more than 160 s, so sort_button
        // may be empty on the Tracks page.
        if (sx > g.title_x + 160 * s) g.sort_button = Rect{sx, cy, w, u};
    }
    if (g.columns_shown) {
        const float a = x + inset - 8 * s, cw = hw - 2 * (inset - 8 * s), y = g.header_height, h = 34 * s;
        // gw is the width shared by the text columns once the fixed parts, 206 s together, are
        // taken off.
        const float gw = cw - 8 * s - 56 * s - 34 * s - 96 * s - 12 * s;
        const float title_x = a + 96 * s;
        float title_w = gw, artist_w = 0, album_w = 0;
        // The shares and the 12 s gaps add up to gw. With cw 1000 at scale 1, gw is 794: album
        // about 222, artist 191, title 357 and two gaps of 12. Narrower tables drop the album
        // first, then the artist.
        if (cw > 980 * s) {
            album_w = 0.28f * gw;
            artist_w = 0.24f * gw;
            title_w = gw - 0.52f * gw - 24 * s;
        } else if (cw > 640 * s) {
            artist_w = 0.32f * gw;
            title_w = gw - 0.32f * gw - 12 * s;
        }
        g.columns.push_back({0, {title_x, y, title_w, h}});
        const float artist_x = title_x + title_w + 12 * s;
        if (artist_w > 0) g.columns.push_back({1, {artist_x, y, artist_w, h}});
        if (album_w > 0) g.columns.push_back({2, {artist_x + artist_w + 12 * s, y, album_w, h}});
        g.columns.push_back({3, {a + cw - 64 * s - 24 * s, y, 80 * s, h}});
    }
}

// The row is centred on its full width, 414 s. Control 0 stands apart: 110 s of extra space
// follows it, and the other five come 52 s apart. The tags 0 to 5 are what the click handler tells
// apart.
void place_viz_controls(LibraryGeometry& g, float s) {
    const float x0 = (g.width - (5 * 8 + 6 * 44 + 110) * s) / 2, y = g.bar.y - 70 * s;
    for (uint8_t k = 0; k < 6; ++k)
        g.viz_controls.push_back({k, {k == 0 ? x0 : x0 + 110 * s + float(k) * 52 * s, y, 44 * s, 40 * s}});
}

}  // namespace

// The box starts at the top of the window, so it includes the header.
PixelBox page_box(const LibraryGeometry& g) {
    return covering_box({g.content_x, 0, g.width - g.content_x, g.bar.y}, uint32_t(g.width), uint32_t(g.height));
}

// The first four names match the column tags 0 to 3, which sort_by_column uses as sort values.
// Values above 7 show the last name.
std::string_view track_sort_name(uint8_t sort) {
    static constexpr std::string_view names[] = {"Title", "Artist", "Album", "Length", "Year", "Added", "Plays",
                                                 "Last played"};
    return names[std::min<size_t>(sort, 7)];
}

LibraryGeometry LibraryGeometry::compute(Ui& ui, bool queue_empty, bool loaded, const LibraryContext& ctx) {
    LibraryGeometry g;
    const float s = ui.scale, W = float(ui.width), H = float(ui.height);
    g.scale = s;
    g.width = W;
    g.height = H;
    g.column_bar_height = 34 * s;
    // Breakpoints grow with the scale: a window 1100 wide counts as narrow at scale 2, where the
    // limit is 1200.
    g.narrow = W < 600 * s;
    const bool viz = ui.library_page == page::visualizer;
    const float bar_h = (g.narrow ? 152 : 96) * s;
    g.inset = (g.narrow ? 16 : 28) * s;
    // The height kept free below the list. It becomes 0 for the visualizer, whose list area runs
    // on behind the player bar.
    float reserve = bar_h;
    if (!g.narrow) ui.drawer_open = false;
    if (viz) {
        reserve = 0;
    } else if (g.narrow) {
        // The drawer lies over the page: content_x stays 0 and the content keeps the full width.
        // The 0.86 share leaves a strip beside it, for example 44.8 of a 320 wide window at scale
        // 1.
        if (ui.drawer_open) g.rail = {0, 0, std::min(300 * s, 0.86f * W), H};
        g.content_width = W;
        g.header_height = 68 * s;
    } else {
        g.compact = W < 860 * s;
        const float rail_w = (g.compact ? 76 : 236) * s;
        g.rail = {0, 0, rail_w, H - 96 * s};
        g.content_x = rail_w;
        g.content_width = W - rail_w;
        g.header_height = 92 * s;
    }
    if (viz) g.content_width = W;
    // The home screen stands in for the empty player: whatever page the library was left on,
    // it has no column heads, sort button or page actions.
    const bool home_screen = ui.home && !ui.library_open;
    // The column heads need room above the bar.
    g.columns_shown = ui.library_page == page::tracks && !ui.detail.open() && !home_screen &&
                      g.header_height + g.column_bar_height <= H - reserve;
    const float list_y = g.header_height + (g.columns_shown ? g.column_bar_height : 0);
    g.bar = {0, H - bar_h, W, bar_h};
    g.header = {g.content_x, 0, g.content_width, g.header_height};
    // A window shorter than the header and the bar gives an empty list, not a negative height.
    g.list = {g.content_x, list_y, g.content_width, std::max(H - reserve - list_y, 0.0f)};
    g.player_bar(s, loaded);
    if (viz) {
        place_viz_controls(g, s);
    } else {
        if (g.rail.w > 0) place_rail(g, ui, s, ctx.library.roots.size(), ctx.job != nullptr);
        place_header(g, ui, s, queue_empty, ctx, home_screen);
    }
    g.scroll_track = {g.list.x + g.list.w - 14 * s, g.list.y + 6 * s, 8 * s, std::max(g.list.h - 12 * s, 0.0f)};
    return g;
}

// Reads bar, width, narrow and compact, so compute must have set them. A narrow bar stacks the
// seek line, the track information and the buttons, and returns early; a wide one sets them side
// by side.
void LibraryGeometry::player_bar(float s, bool loaded) {
    const float b = bar.y, W = width;
    const auto square = [&](uint8_t kind, float x, float y, float side) {
        bar_controls.push_back({kind, {x, y, side, side}});
    };
    if (narrow) {
        time_left_x = 16 * s;
        time_right_x = W - 56 * s;
        time_y = b + 18 * s;
        // The visible track is 4 s high, while seek_hit gives the pointer 32 s. The minimum width
        // keeps both from turning negative in a tiny window.
        seek_track = {64 * s, b + 16 * s, std::max(W - 128 * s, 10.0f), 4 * s};
        seek_hit = {64 * s, b + 2 * s, seek_track.w, 32 * s};
        bar_cover = {16 * s, b + 40 * s, 48 * s, 48 * s};
        bar_info = {16 * s, b + 38 * s, W - 32 * s, 52 * s};
        bar_title_y = b + 55 * s;
        bar_subtitle_y = b + 75 * s;
        bar_centre_y = b + 64 * s;
        if (loaded) square(region::favourite, W - 60 * s, b + 42 * s, 44 * s);
        // 344 s is the whole row: six buttons of 44, play/pause at 56 and six gaps of 4.
        float x = (W - 344 * s) / 2;
        const float mid = b + 122 * s;
        for (const uint8_t kind : {region::queue, region::previous, region::back, region::play_pause, region::forward,
                                   region::next, region::library}) {
            const float side = (kind == region::play_pause ? 56 : 44) * s;
            square(kind, x, mid - side / 2, side);
            x += side + 4 * s;
        }
        return;
    }
    bar_cover = {20 * s, b + 16 * s, 64 * s, 64 * s};
    bar_title_y = b + 36 * s;
    bar_subtitle_y = b + 58 * s;
    bar_centre_y = b + 48 * s;
    const bool roomy = W >= 760 * s;
    // The middle zone holds the transport buttons and the seek line. At 1200 wide and scale 1 it
    // is 456 wide and starts at 372. Below 760 s it takes what the 96 s for the cover and the 68 s
    // for the library button leave.
    const float zone_w = roomy ? std::min(std::clamp(0.38f * W, 360 * s, 660 * s), W - 40 * s) : std::max(W - 164 * s, 60 * s);
    const float A = roomy ? (W - zone_w) / 2 : 96 * s;
    // Outside the compact layout the block ends 16 s before the zone; in it, the block is just as
    // wide as the cover.
    bar_info = {20 * s, b + 12 * s, compact ? 64 * s : std::max(A - 36 * s, 64 * s), 72 * s};
    std::vector<uint8_t> transport = {region::previous, region::back, region::play_pause, region::forward, region::next};
    if (roomy) {
        transport.insert(transport.begin(), region::shuffle);
        transport.push_back(region::repeat);
    }
    // The total is needed first so that the row can be centred in the zone: 322 s for seven
    // buttons, 230 s for five.
    float total = 10 * s * float(transport.size() - 1);
    for (const uint8_t kind : transport) total += (kind == region::play_pause ? 46 : 36) * s;
    float x = A + (zone_w - total) / 2;
    for (const uint8_t kind : transport) {
        const float side = (kind == region::play_pause ? 46 : 36) * s;
        square(kind, x, b + 34 * s - side / 2, side);
        x += side + 10 * s;
    }
    time_left_x = A;
    time_right_x = A + zone_w - 46 * s;
    time_y = b + 74 * s;
    seek_track = {A + 54 * s, b + 72 * s, std::max(zone_w - 108 * s, 10.0f), 4 * s};
    seek_hit = {A + 54 * s, b + 62 * s, seek_track.w, 24 * s};

    float right = W - 20 * s;
    // Each call moves `right` past the button and a 4 s gap, so the order of calls is the order
    // from the right edge inwards.
    const auto right_square = [&](uint8_t kind) {
        square(kind, right - 36 * s, b + 30 * s, 36 * s);
        right -= 40 * s;
    };
    right_square(region::library);
    if (!roomy) return;
    right_square(region::visualizer);
    right_square(region::queue);
    right -= 6 * s;  // 10 s from the queue button in all
    if (W > 1000 * s && !compact) {
        // The hit area extends 6 s beyond both ends of the track. Without this branch volume_hit
        // stays empty and the mute button moves right into its place.
        volume_hit = Rect{right - 92 * s, b + 34 * s, 92 * s, 28 * s};
        volume_track = {right - 86 * s, b + 46 * s, 80 * s, 4 * s};
        right -= 98 * s;
    }
    square(region::mute, right - 36 * s, b + 30 * s, 36 * s);
    if (!compact && loaded) square(region::favourite, bar_info.x + bar_info.w - 36 * s, b + 14 * s, 36 * s);
}

}  // namespace kwz::ui
