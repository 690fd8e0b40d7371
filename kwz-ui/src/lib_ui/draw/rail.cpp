// The side rail (or the drawer of a narrow window): banner, the Library/Player switch, the
// page entries, the root folders, a running job and the three buttons at the bottom.
#include <algorithm>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/navigation.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/theming/color.h"

namespace kwz::ui {
namespace {

// Paints the side rail from the rectangles in LibraryGeometry, in a full form with labels and a
// compact one with icons. draw_side_rail sets the order, and later parts cover earlier ones:
// background, banner, switch, entries, folders, job and "Add folder" come first, as they may
// scroll. draw_rail_fold then paints over what has slid below the fold, and Settings and About go
// on top of that. Hover and selection are read from Ui as each part is drawn, so the HoverTarget
// numbers here must agree with those the input side sets.
struct RailEntry {
    std::string_view label;
    uint8_t page, icon;
    // Drawn as a hint at the right end of a full-width entry; changing it here binds no key.
    std::string_view key;
};

// In rail order; the separator before the Visualizer places nothing.
constexpr RailEntry rail_table[] = {
    {"Search", page::search, 27, "/"},        {"Now playing", page::now_playing, 13, "6"},
    {"Albums", page::albums, 24, "1"},        {"Artists", page::artists, 25, "2"},
    {"Tracks", page::tracks, 23, "3"},        {"Videos", page::videos, 21, "8"},
    {"Favorites", page::favorites, 54, "9"},  {"History", page::history, 55, "0"},
    {"Playlists", page::playlists, 26, "4"},  {"Queue", page::queue, 22, "5"},
    {"Visualizer", page::visualizer, 46, "V"},
};

void draw_switch(Painter& p, const LibraryGeometry& g, bool compact) {
    const float s = p.s;
    const Rect a = g.switch_library, b = g.switch_player;
    // The box runs from the top left of the Library half to the bottom right of the Player half,
    // so it fits halves side by side or stacked, as long as Player is not the one to the left or
    // above.
    Rect box{a.x, a.y, b.x + b.w - a.x, b.y + b.h - a.y};
    float radius = 14 * s;
    if (!compact) {
        box = {box.x - 3 * s, box.y - 3 * s, box.w + 6 * s, box.h + 6 * s};
        // Half the height after the padding makes a pill: halves 36 s high give a box of 42 s and
        // a radius of 21 s.
        radius = box.h / 2;
    }
    p.canvas.fill_round_rect(box, radius, Paint::solid(color(Slot::Ink900)), 1);
    p.canvas.stroke_round_rect(box, radius, s, white_on_page().times(0.1f), 1);
    for (const bool library_half : {true, false}) {
        const Rect r = library_half ? a : b;
        const bool active = library_half == p.ui.library_open;
        // The active half ignores hover, so its shimmer fill is not replaced. The target's value
        // is 1 for Library and 0 for Player.
        const bool hovered = !active && p.ui.hover.eq(HoverTarget{2, library_half ? 1u : 0u});
        Rgba content = color(Slot::TextMuted);
        if (active) {
            p.canvas.fill_round_rect(r, compact ? 12 * s : r.h / 2, shimmer_paint(), 1);
            content = color(Slot::White);
        } else if (hovered) {
            p.canvas.fill_round_rect(r, compact ? 12 * s : r.h / 2, Paint::solid(white_on_page().times(0.08f)), 1);
            content = color(Slot::TextBody);
        }
        const uint8_t icon = library_half ? 23 : 21;
        const float cy = r.y + r.h / 2;
        if (compact) {
            p.icon(icon, r.x + r.w / 2, cy, 18 * s, content);
            continue;
        }
        const std::string_view label = library_half ? "Library" : "Player";
        // Icon and label are centred as one group, the label starting 26 s in. At s = 1, a label
        // 44 wide in a half 120 wide makes a group of 70, starting 25 from the half's left edge.
        const float group = 26 * s + p.measure(face_medium, 13 * s, label);
        const float x = r.x + (r.w - group) / 2;
        p.icon(icon, x + 9 * s, cy, 16 * s, content);
        p.text(face_medium, 13 * s, x + 26 * s, cy, label, content);
    }
}

void draw_entries(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    // Rectangles and table rows are paired by index, so the geometry must list its entries in the
    // table's order. The loop stops at the shorter of the two.
    for (size_t i = 0; i < g.rail_entries.size() && i < std::size(rail_table); ++i) {
        const RailEntry& e = rail_table[i];
        const Rect r = g.rail_entries[i].rect;
        const float cy = r.y + r.h / 2;
        const bool current = p.ui.library_page == e.page;
        // Hover names an entry by its page number, while rail_cursor below holds its place in the
        // rail.
        const bool hovered = p.ui.hover.eq(HoverTarget{1, e.page});
        Rgba icon_colour = color(Slot::TextMuted), label_colour = icon_colour;
        uint8_t face = face_regular;
        if (current) {
            p.canvas.fill_round_rect(r, 12 * s, Paint::solid(color(Slot::Ink700)), 1);
            p.canvas.fill_round_rect({r.x + s, cy - 10 * s, 3 * s, 20 * s}, 1.5f * s,
                                     Paint::angled(gradient(Gradient::ShimmerV, 0, 0.55f, 1), 180), 1);
            icon_colour = color(Slot::Cyan500);
            // White also labels the accent buttons: a light theme may keep it over a light fill.
            label_colour = theming::color::readable_on(color(Slot::Ink700), color(Slot::White),
                                                       color(Slot::TextStrong));
            face = face_medium;
        } else if (hovered) {
            p.canvas.fill_round_rect(r, 12 * s, Paint::solid(color(Slot::Ink800)), 1);
            icon_colour = label_colour = color(Slot::TextBody);
        }
        if (g.compact) {
            p.icon(e.icon, r.x + r.w / 2, cy, rail_icon_size(r.h, s), icon_colour);
        } else {
            p.icon(e.icon, r.x + 26 * s, cy, 19 * s, icon_colour);
            p.text(face, 14.5f * s, r.x + 50 * s, cy, e.label, label_colour);
            p.text_right(face_mono, 11 * s, r.x + r.w - 14 * s, cy, e.key, color(Slot::TextDisabled));
        }
        // The ring shows only while the keyboard is in use and the rail has the focus. It lies s
        // outside the entry, hence the radius of 13 s around the 12 s fill.
        if (p.ui.focus_area == uint8_t(LibraryFocus::Rail) && p.ui.rail_cursor == i && p.ui.keyboard_mode)
            p.canvas.stroke_round_rect({r.x - s, r.y - s, r.w + 2 * s, r.h + 2 * s}, 13 * s, 2 * s, color(Slot::FocusRing), 1);
    }
}

// The compact rail shows each folder as its icon (its tooltip names it) and the count of the
// others without the word.
void draw_folders(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    const auto& roots = p.library().roots;
    const float heading = folders_heading_baseline(g, s, bool(p.in.library.job));
    const float last_entry = g.rail_entries.empty() ? 0 : g.rail_entries.back().rect.y + g.rail_entries.back().rect.h;
    // The heading is dropped where it would run into the last entry, or where neither folders nor
    // "Add folder" stand below it. Subtracting 0.36 of the font size turns the baseline into the
    // line that p.text takes.
    if (!g.compact && heading > last_entry && (!g.folder_rows.empty() || g.add_folder.w > 0))
        p.text(face_bold, 10.5f * s, 16 * s, heading - 0.36f * 10.5f * s, "FOLDERS", color(Slot::Violet400), 1, 1.6f * s);
    for (const FolderRow& row : g.folder_rows) {
        // row.root is an index into roots; a row whose index is past the end is skipped rather
        // than read.
        if (row.root >= roots.size()) continue;
        const Rect r = row.rect;
        const float cy = r.y + r.h / 2;
        if (p.ui.hover.eq(HoverTarget{6, row.root})) p.canvas.fill_round_rect(r, 8 * s, Paint::solid(color(Slot::Ink800)), 1);
        const library::LibraryRoot& root = roots[row.root];
        const Rgba icon_colour = color(root.present ? Slot::Cyan500 : Slot::TextDisabled);
        if (g.compact) {
            p.icon(44, r.x + r.w / 2, cy, 15 * s, icon_colour);
            continue;
        }
        p.icon(44, r.x + 14 * s, cy, 15 * s, icon_colour);
        const std::string& name = root.label.empty() ? root.path : root.label;
        // The name starts 34 s in and is cut to leave 16 s at the right, together the 50 s taken
        // off.
        p.text(face_regular, 13 * s, r.x + 34 * s, cy, p.elide(face_regular, 13 * s, name, r.w - 50 * s),
               color(root.present ? Slot::TextMuted : Slot::TextDisabled));
    }
    // The line is placed under the last folder row, so without rows there is nowhere to put it.
    // For 3 more folders it reads "+3 more", or "+3" when compact.
    if (g.more_folders > 0 && !g.folder_rows.empty()) {
        const Rect last = g.folder_rows.back().rect;
        std::string more = std::to_string(g.more_folders);
        more.insert(0, 1, '+');
        if (!g.compact) more += " more";
        // 4.32 is 0.36 of the 12 s font. draw_text takes this baseline as it is, while
        // text_centred has the amount taken off again, so both forms sit at the same height.
        const float baseline = last.y + last.h + 10 * s + 4.32f * s;
        if (g.compact)
            p.text_centred(face_regular, 12 * s, last.x + last.w / 2, baseline - 4.32f * s, more, color(Slot::TextDisabled));
        else
            p.ui.fonts.draw_text(p.canvas, face_regular, 12 * s, 30 * s, baseline, more, color(Slot::TextDisabled), 1, 0);
    }
}

// Opacity 1 for a band that must hide what scrolled under it.
void draw_rail_background(Painter& p, const Rect& r, float opacity = 0.97f) {
    const float s = p.s;
    p.canvas.fill_rect(r, Paint::solid(color(Slot::Ink850)), opacity);
    p.canvas.fill_rect({r.x + r.w - s, r.y, s, r.h}, Paint::solid(white_on_page()), 0.07f);
}

// While the rail scrolls: the part under the fold hidden again for Settings and About, and a
// thin thumb at the rail's right edge above the fold.
void draw_rail_fold(Painter& p, const LibraryGeometry& g) {
    // Returning here also keeps the division by rail_scroll_max below from being one by zero.
    if (g.rail_scroll_max <= 0) return;
    const float s = p.s, F = g.rail_fold, content = F + g.rail_scroll_max;
    draw_rail_background(p, {g.rail.x, F, g.rail.w, g.rail.h - F}, 1);
    // The thumb is to the fold's height as that height is to the content, with a minimum of 24 s.
    // At s = 1, a fold at 400 with 100 to scroll gives content of 500 and a thumb of 320; a scroll
    // of 50 puts it at 40.
    const float thumb = std::max(F * F / content, 24 * s);
    const float y = (F - thumb) * g.rail_scroll / g.rail_scroll_max;
    p.canvas.fill_round_rect({g.rail.x + g.rail.w - 5 * s, y, 3 * s, thumb}, 1.5f * s, Paint::solid(color(Slot::Ink500)), 1);
}

void draw_job(Painter& p, const LibraryGeometry& g, const JobStatus& job) {
    const float s = p.s;
    // The larger number is shown as the total, so a job at 12 of 10 reads "12 / 12".
    const uint64_t total = std::max(job.total, job.done);
    const std::string line = job.label + " " + std::to_string(job.done) + " / " + std::to_string(total);
    p.ui.fonts.draw_text(p.canvas, face_mono, 11 * s, 16 * s, g.add_folder.y - 32 * s + 3.96f * s, line,
                         color(Slot::Cyan400), 1, 0);
    const Rect track{16 * s, g.add_folder.y - 20 * s, g.rail.w - 32 * s, 4 * s};
    p.canvas.fill_round_rect(track, 2 * s, Paint::solid(white_on_page().times(0.14f)), 1);
    // With no total yet, or nothing done, the empty track is left alone; the test also guards the
    // division.
    if (job.total > 0 && job.done > 0) {
        const float f = std::min(float(job.done) / float(job.total), 1.0f);
        // The fill is at least as wide as the track is high, 4 s, so its rounded ends stay whole:
        // 1 of 1000 on a track of 200 would otherwise be 0.2 wide at s = 1.
        p.canvas.fill_round_rect({track.x, track.y, std::max(track.w * f, 4 * s), track.h}, 2 * s,
                                 Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), 1);
    }
}

}  // namespace

float folders_heading_baseline(const LibraryGeometry& g, float s, bool job) {
    // With rows present the job does not matter, as the heading follows the first row. Without
    // them, at s = 1 and "Add folder" at 500, it is at 478, or 444 with a job.
    if (!g.folder_rows.empty()) return g.folder_rows.front().rect.y - 22 * s;
    // Without rows the heading sits over "Add folder", unless a job's line and track are
    // there: then over them, clear of their 34 s.
    return g.add_folder.y - (job ? 34 * s : 0) - 22 * s;
}

void draw_side_rail(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    draw_rail_background(p, g.rail);
    if (!g.compact) {
        // The banner has no rectangle in the geometry, so the scroll is applied to it by hand.
        const float y = -g.rail_scroll;
        draw_logo(p, {14 * s, y + 20 * s, 38 * s, 38 * s});
        p.ui.fonts.draw_text(p.canvas, face_bold, 10.5f * s, 60 * s, y + 32 * s + 3.78f * s, "SONDERQUAY",
                             color(Slot::Violet400), 1, 1.6f * s);
        p.text(face_medium, 13 * s, 60 * s, y + 47 * s, "Media", color(Slot::TextMuted));
    }
    draw_switch(p, g, g.compact);
    draw_entries(p, g);
    draw_folders(p, g);
    // draw_job places its line and track from the "Add folder" button, so that button must have
    // been laid out.
    if (!g.compact && p.in.library.job && g.add_folder.w > 0) draw_job(p, g, *p.in.library.job);
    const bool labels = !g.compact;
    // In the compact rail the label is passed empty. One target serves both the hover and the
    // pressed test.
    const auto button = [&](const Rect& r, std::string_view label, uint8_t icon, uint8_t hover_kind, bool primary) {
        const HoverTarget target{hover_kind};
        draw_round_button(p, {labels ? std::string(label) : std::string(), r, primary, icon, 0}, p.ui.hover.eq(target),
                          p.ui.is_pressed(target));
    };
    if (g.add_folder.w > 0) button(g.add_folder, "Add folder", 35, 3, false);
    // This must come after the parts that scroll and before Settings and About, which it would
    // otherwise paint over.
    draw_rail_fold(p, g);
    button(g.settings, "Settings", 19, 4, false);
    // The primary style marks About as the current page, since it has no entry in rail_table.
    button(g.about, "About SQ", 45, 5, p.ui.library_page == page::about);
}

}  // namespace kwz::ui
