/*
 * Draws one track row and works out the short play text that can go with it. A caller can put the
 * result of track_row_extra_text into the view's extra, and draw_track_row then shows it on the
 * second line or in place of the album, depending on the width. Drawing goes from back to front:
 * background and focus ring, then the marker, cover, texts and heart. Sizes are multiplied by the
 * scale p.s, and the width limits are too.
 */
#include "kwz-ui/src/lib_ui/draw/track_row.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, which bytes above 127 can be as plain char,
    // so each goes through unsigned char.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The bar is centred on cy: at scale 2 it is 6 wide and reaches from cy - 28 to cy + 28.
void accent_bar(Painter& p, float x, float cy) {
    p.canvas.fill_round_rect({x, cy - 14 * p.s, 3 * p.s, 28 * p.s}, 1.5f * p.s,
                             Paint::angled(gradient(Gradient::ShimmerV, 0, 0.55f, 1), 180), 1);
}

std::optional<std::string> track_row_extra_text(const Ui& ui, const RowLayout& layout, uint64_t n, uint32_t id,
                                                const library::Library& lib) {
    // A history row is answered first, whatever the page's sort order.
    if (const std::optional<HistoryDetail> play = layout.history_of(n)) {
        const HistoryDetail& h = *play;
        const std::string count = format_count(h.play_count, "play", "plays");
        // Without a start time or a current time there is no clock to show, only the count.
        if (h.started < 1 || lib.now_secs < 1) return count;
        const int64_t local = h.started + lib.day_offset_secs;
        // The remainder is negative for a negative local time, so a day is added and the remainder
        // taken again: -3600 becomes 82800, which prints as 23:00.
        const int64_t of_day = ((local % 86400) + 86400) % 86400;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d", int(of_day / 3600), int(of_day / 60 % 60));
        return std::string(clock) + " \u00b7 " + count;
    }
    // In other orders the row gets no extra text, and the album shows as usual.
    const bool tracks = ui.library_page == page::tracks && (ui.track_sort == 6 || ui.track_sort == 7);
    const bool videos = ui.library_page == page::videos && (ui.video_sort == 3 || ui.video_sort == 4);
    if (!tracks && !videos) return std::nullopt;
    const uint32_t plays = lib.play_count(id);
    if (plays == 0) return "Not played";
    std::string out = format_count(plays, "play", "plays");
    if (const auto last = lib.last_played(id)) {
        const std::string label = lower(history_day_label(*last, lib.now_secs, lib.day_offset_secs));
        // The label was lowered first, so it is compared in lower case. "earlier" adds nothing to
        // the count and is left out.
        if (label != "earlier") out += " \u00b7 " + label;
    }
    return out;
}

bool draw_track_row(Painter& p, const Rect& r, const TrackRowView& v, const RowFlags& f) {
    const float s = p.s, x = r.x, w = r.w, cy = r.y + r.h / 2;
    if (f.hovered || f.cursor)
        p.canvas.fill_round_rect(r, 10 * s, Paint::solid(color(f.hovered ? Slot::Ink700 : Slot::Ink800)), 1);
    if (f.focus_ring)
        p.canvas.stroke_round_rect({r.x - s, r.y - s, r.w + 2 * s, r.h + 2 * s}, 11 * s, 2 * s, color(Slot::FocusRing), 1);
    if (v.now_playing) accent_bar(p, x, cy);
    const bool album_page = !v.not_album_page;
    // Where the text starts: the cover takes 48 to 84, so the title begins at 96, or at 48 without
    // one.
    const float e = (v.show_cover ? 96 : 48) * s;
    // The title's width before columns are taken out. The 64 and 34 add up to the heart's offset
    // of 98 from the right edge, and 12 is the gap before it. At scale 1, a 1000 wide row with a
    // cover leaves 794.
    float g = w - 64 * s - 34 * s - e - 12 * s;
    float artist_w = 0, album_w = 0;
    bool second_line = false;
    // An album page shows the artist as a column if asked and wide enough, or else on a second
    // line. Other pages get artist and album above 980, artist alone above 640, and a second line
    // below that. Of the 794 above, the artist gets about 191, the album 222 and the title 357.
    if (v.show_artist && album_page && w > 640 * s) {
        artist_w = 0.34f * g;
        g -= artist_w + 12 * s;
    } else if (!v.show_artist && album_page) {
        second_line = true;
    } else if (w > 980 * s) {
        artist_w = 0.24f * g;
        album_w = 0.28f * g;
        g -= artist_w + album_w + 24 * s;
    } else if (w > 640 * s) {
        artist_w = 0.32f * g;
        g -= artist_w + 12 * s;
    } else {
        second_line = true;
    }
    bool animate = false;
    // One marker at a time, by rank: playing bars, the play icon under the pointer, the warning
    // for a missing file, the number. A missing row keeps its warning when hovered.
    if (v.now_playing) {
        animate = v.animate && !p.ui.reduce_motion;
        draw_playing_bars(p, x + 26 * s, cy, 14 * s, color(Slot::Cyan500), v.animate);
    } else if (f.hovered && !v.missing) {
        p.icon(0, x + 26 * s, cy, 16 * s, f.play_hovered ? color(Slot::Magenta400) : white_on_page(), 1, true);
    } else if (v.missing) {
        p.icon(49, x + 26 * s, cy, 16 * s, color(Slot::Warning));
    } else {
        p.text_centred(face_mono, 12 * s, x + 26 * s, cy, v.number, color(Slot::TextDim));
    }
    if (v.show_cover) {
        const Rect c{x + 48 * s, cy - 18 * s, 36 * s, 36 * s};
        if (v.missing) {
            p.canvas.fill_round_rect(c, 7 * s, Paint::solid(color(Slot::Ink800)), 1);
            p.canvas.stroke_round_rect(c, 7 * s, s, color(Slot::Warning).times(0.5f), 1);
        } else {
            draw_cover(p, c, 7 * s, v.art, v.seed, 1);
        }
    }
    const Slot title_colour = v.now_playing ? Slot::Cyan400 : v.missing ? Slot::TextDisabled : Slot::TextBody;
    p.text(face_medium, 14.5f * s, x + e, second_line ? cy - 8 * s : cy, p.elide(face_medium, 14.5f * s, v.title, g),
           color(title_colour));
    if (second_line) {
        const std::string line = v.extra ? v.artist + " \u00b7 " + *v.extra : v.artist;
        p.text(face_regular, 12.5f * s, x + e, cy + 11 * s, p.elide(face_regular, 12.5f * s, line, g),
               color(v.missing ? Slot::Warning : Slot::TextDim));
    }
    if (artist_w > 0)
        p.text(face_regular, 13 * s, x + e + g + 12 * s, cy, p.elide(face_regular, 13 * s, v.artist, artist_w),
               color(v.missing ? Slot::Warning : Slot::TextMuted));
    // The extra text takes the album's place here. With an artist column but no album column it is
    // not shown.
    if (album_w > 0)
        p.text(face_regular, 13 * s, x + e + g + artist_w + 24 * s, cy,
               p.elide(face_regular, 13 * s, v.extra.value_or(v.album), album_w), color(Slot::TextDim));
    p.text_right(face_mono, 12 * s, x + w - 8 * s, cy, format_duration(v.duration), color(Slot::TextDim));
    // 16 is the hover kind of the heart, so f.index must be the row's item index for the heart to
    // light up.
    if (v.favourite != 2)
        draw_heart_toggle(p, {x + w - 98 * s, cy - 14 * s, 28 * s, 28 * s}, v.favourite == 1,
                          f.focus_ring || f.hovered || f.cursor, p.ui.hover.eq(HoverTarget{16, f.index}));
    return animate;
}

}  // namespace kwz::ui
