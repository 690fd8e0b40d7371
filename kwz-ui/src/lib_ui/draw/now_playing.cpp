// The Now playing page: the big cover (or the video picture), kicker, title, artist, album
// and the up-next rows; an empty player shows a disc, a line and the Browse albums button.
#include <algorithm>
#include <cmath>

#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// Lays the page out from the scale, the geometry and the view, then paints it. now_playing_layout
// keeps no state, so the same inputs give the same rectangles on each call. Titles flow downwards
// from the cover, each line moving the next, while the up-next rows are anchored to the bottom and
// the failure text is fitted in between. Layout and painting both ask up_next_entries for the
// rows, which keeps their indexes in step. Painting a video also stores its box in p.ui.
std::string_view kicker(ui::PlaybackState state) {
    switch (state) {
    case ui::PlaybackState::Paused: return "PAUSED";
    case ui::PlaybackState::Buffering:
    case ui::PlaybackState::Playing: return "NOW PLAYING";
    case ui::PlaybackState::Ended: return "FINISHED";
    case ui::PlaybackState::Failed: return "CAN'T PLAY";
    default: return "OPENING";
    }
}

// The picture fitted inside the square, keeping its aspect.
Rect fitted(const Rect& square, const core::RgbaImage& pic) {
    const float sx = square.w / float(pic.width), sy = square.h / float(pic.height);
    // The smaller ratio makes both sides fit. A NaN ratio is passed over in favour of the other,
    // as std::min would not reliably drop it. A 1920 by 1080 picture in a 400 square is scaled to
    // 400 by 225 and starts 87.5 down.
    const float k = std::isnan(sy) ? sx : std::isnan(sx) ? sy : std::min(sx, sy);
    const float w = float(pic.width) * k, h = float(pic.height) * k;
    return {square.x + (square.w - w) / 2, square.y + (square.h - h) / 2, w, h};
}

// Zero sides are refused first because the width is a divisor below. Dividing the buffer size,
// rather than multiplying the sides, avoids overflow: a picture 100 by 50 needs 20000 bytes, as
// 20000 / 4 / 100 = 50.
bool usable(const core::RgbaImage* pic) {
    if (!pic || pic->width == 0 || pic->height == 0) return false;
    return pic->holds_frame() || pic->pixels.size() / 4 / pic->width >= pic->height;
}

void draw_picture(Painter& p, const NowPlayingLayout& l) {
    const float s = p.s;
    if (p.in.visualizer_present && p.ui.visualizer) {
        const Rect c = l.cover;
        p.canvas.stroke_round_rect({c.x - s, c.y - s, c.w + 2 * s, c.h + 2 * s}, 20 * s, 1.5f * s,
                                   color(Slot::Violet400).times(0.35f), 1);
    } else {
        p.canvas.draw_shadow(l.cover, 20 * s, 18 * s, 44 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0xbe), 1);
    }
    // The choice runs from video to the decoded cover to draw_cover, and an unusable picture
    // simply falls to the next one.
    if (p.view.has_video && usable(p.in.video)) {
        const core::RgbaImage& video = *p.in.video;
        const Rect f = fitted(l.cover, video);
        // The box is bounded by the canvas size and is written on this path alone.
        p.ui.video_box = covering_box(f, p.canvas.width(), p.canvas.height());
        if (video.holds_frame())
            p.canvas.blit_frame_rounded(f, 12 * s, video.frame);
        else
            p.canvas.blit_scaled_rounded(f, 12 * s, video.pixels, video.width, video.height);
    } else if (usable(p.in.cover)) {
        const Rect f = fitted(l.cover, *p.in.cover);
        p.canvas.blit_scaled_rounded(f, 18 * s, p.in.cover->pixels, p.in.cover->width, p.in.cover->height);
        p.canvas.stroke_round_rect(f, 18 * s, s, white_on_page().times(0.12f), 1);
    } else {
        // An item from outside the library has no id, so a constant takes its place as the cover's
        // seed.
        draw_cover(p, l.cover, 18 * s, p.view.cover, p.view.library_item.value_or(7), 1);
    }
}

void draw_up_next(Painter& p, const NowPlayingLayout& l) {
    const float s = p.s;
    const auto places = up_next_entries(p.view);
    if (places.empty()) return;
    const float top = l.up_next.empty() ? l.cover.y : l.up_next.front().y;
    p.text(face_bold, 11 * s, l.text_x, top - 18 * s, "UP NEXT", color(Slot::Violet400), 1, 2 * s);
    // The layout may hold fewer rows than there are entries, so the loop stops at the shorter of
    // the two. The hover index is this row number, not the queue position.
    for (size_t i = 0; i < std::min(places.size(), l.up_next.size()); ++i) {
        const ui::QueueRow q = p.view.queue_rows->row(places[i]);
        const Rect Q = l.up_next[i];
        const float m = Q.y + Q.h / 2;
        if (p.ui.hover.eq(HoverTarget{24, i})) p.canvas.fill_round_rect(Q, 10 * s, Paint::solid(color(Slot::Ink700).times(0.9f)), 1);
        draw_cover(p, {Q.x + 8 * s, m - 17 * s, 34 * s, 34 * s}, 6 * s, q.art, q.entry_id, 1);
        const float room = Q.w - 150 * s;
        p.text(face_medium, 14 * s, Q.x + 54 * s, q.subtitle.empty() ? m : m - 7 * s,
               p.elide(face_medium, 14 * s, q.title, room), color(Slot::TextBody));
        if (!q.subtitle.empty())
            p.text(face_regular, 12 * s, Q.x + 54 * s, m + 10 * s, p.elide(face_regular, 12 * s, q.subtitle, room),
                   color(Slot::TextDim));
        p.text_right(face_mono, 12 * s, Q.x + Q.w - 12 * s, m, format_duration(q.duration), color(Slot::TextDim));
    }
}

// What went wrong, under the titles and above the up-next rows (at least one line).
void draw_failure_text(Painter& p, const LibraryGeometry& g, const NowPlayingLayout& l, std::string_view text,
                       float first_line) {
    const float s = p.s, step = 22 * s;
    const float bottom = l.up_next.empty() ? g.list.y + g.list.h - g.inset : l.up_next.front().y - 40 * s;
    // With 66 units between the first line and the bottom and a step of 22, four lines fit.
    // Clamping happens before the conversion because a negative float has no valid size_t value.
    const size_t room = size_t(std::clamp((bottom - first_line) / step + 1, 1.0f, 8.0f));
    // The wrapper takes the plain size and the scale separately, whereas p.text below wants them
    // multiplied.
    const auto lines = text::wrap_to_width(p.ui.fonts, s, face_regular, 15, text, l.text_width, room);
    for (size_t i = 0; i < lines.size(); ++i)
        p.text(face_regular, 15 * s, l.text_x, first_line + float(i) * step, lines[i], color(Slot::TextBody));
}

void draw_nothing_playing(Painter& p, const LibraryGeometry& g, const NowPlayingLayout& l) {
    const float s = p.s;
    // The content area runs from the window's top to the player bar.
    const float c = g.content_x + g.content_width / 2, m = (g.list.y + g.list.h) / 2 - 40 * s;
    const Rect disc{c - 40 * s, m - 40 * s, 80 * s, 80 * s};
    p.canvas.fill_round_rect(disc, 40 * s, Paint::solid(color(Slot::Ink700).times(0.9f)), 1);
    p.canvas.stroke_round_rect(disc, 40 * s, 1.5f * s, color(Slot::Violet500).times(0.7f), 1);
    p.icon(13, c, m, 36 * s, color(Slot::Violet400));
    p.text_centred(face_bold, 24 * s, c, m + 74 * s, "Nothing is playing", color(Slot::TextStrong), -0.2f * s);
    p.text_centred(face_regular, 14 * s, c, m + 102 * s, "Pick an album, or drop some music here.", color(Slot::TextMuted));
    draw_action_button(p, {"Browse albums", l.button, true, 24, 0}, p.ui.empty_button_regions);
}

}  // namespace

// Gives at most five queue positions after the current entry, or from the start when there is none
// or it is not in the queue. At position 3 of 6 entries the result is 4 and 5. Both ends are
// capped at the queue size, so the last entry gives an empty range instead of a reversed one.
std::ranges::iota_view<size_t, size_t> up_next_entries(const ui::ViewModel& view) {
    const ui::QueueRows& queue = *view.queue_rows;
    const auto current = view.current_entry ? queue.position(*view.current_entry) : std::nullopt;
    const size_t first = current ? *current + 1 : 0;
    return std::views::iota(std::min(first, queue.size()), std::min(first + 5, queue.size()));
}

NowPlayingLayout now_playing_layout(float s, const LibraryGeometry& g, const ui::ViewModel& view) {
    const Rect list = g.list;
    const float p = g.inset, x = list.x, y = list.y, w = list.w, h = list.h;
    NowPlayingLayout l;
    l.empty = view.state == ui::PlaybackState::Idle;
    const bool in_library = view.library_item.has_value() && !l.empty;
    // draw_now_playing applies the same 760 limit to g.content_width. The two tests must agree, or
    // the titles would be placed for the other arrangement.
    if (w > 760 * s) {
        // At scale 1, a list 1200 by 700 with inset 32 gives min(504, 636) = 504, which lies
        // within the limits of 160 and 560.
        const float b = std::min(560 * s, std::max(160 * s, std::min(0.42f * w, h - 2 * p)));
        l.cover = {x + p, y + (h - b) / 2, b, b};
        l.text_x = x + p + b + 44 * s;
        l.text_width = w - 2 * p - b - 44 * s;
        if (!l.empty) {
            const size_t n = up_next_entries(view).size();
            for (size_t i = 0; i < n; ++i)
                l.up_next.push_back({l.text_x - 8 * s, y + h - p - 46 * s * float(n) + 46 * s * float(i),
                                     l.text_width + 16 * s, 44 * s});
        }
        if (in_library) l.heart = Rect{l.text_x + l.text_width - 44 * s, l.cover.y + 20 * s, 40 * s, 40 * s};
    } else {
        // The narrow form puts the cover on top and sizes it mainly by height, to leave space for
        // the titles beneath. It adds no up-next rows.
        const float b = std::min(360 * s, std::max(120 * s, std::min(0.42f * h, w - 2 * p)));
        l.cover = {x + w / 2 - b / 2, y + 12 * s, b, b};
        l.text_x = x + p;
        l.text_width = w - 2 * p;
        if (in_library) l.heart = Rect{x + w - p - 44 * s, l.cover.y + b + 16 * s, 40 * s, 40 * s};
    }
    if (l.empty) l.button = {x + w / 2 - 95 * s, y + h / 2 + 40 * s, 190 * s, 42 * s};
    return l;
}

void draw_now_playing(Painter& p, const LibraryGeometry& g) {
    const float s = p.s;
    const NowPlayingLayout l = now_playing_layout(s, g, p.view);
    if (l.empty) {
        draw_nothing_playing(p, g, l);
        return;
    }
    const bool wide = g.content_width > 760 * s;
    draw_picture(p, l);
    const float k = wide ? l.cover.y + 44 * s : l.cover.y + l.cover.h + 40 * s;
    p.text(face_bold, 11 * s, l.text_x, k, kicker(p.view.state), color(Slot::Violet400), 1, 2 * s);
    if (l.heart)
        draw_heart_toggle(p, *l.heart, p.view.favorite, true, p.ui.hover.eq(HoverTarget{20, 17}));
    const float size = wide ? 40 : 28, step = (wide ? 46 : 34) * s;
    const std::string_view title = p.view.title.empty() ? std::string_view("Untitled") : std::string_view(p.view.title);
    // At most two title lines are kept. Their actual number moves everything below, so the
    // wrapping has to come before y is computed.
    const auto lines = text::wrap_to_width(p.ui.fonts, s, face_bold, size, title, l.text_width, 2);
    for (size_t i = 0; i < lines.size(); ++i)
        p.text(face_bold, size * s, l.text_x, k + 44 * s + float(i) * step, lines[i], color(Slot::TextStrong), 1, -0.5f * s);
    // From here y is a running position: an absent artist or album takes no space. A one-line
    // title on a wide page puts it 90 units below the kicker.
    float y = k + 44 * s + float(lines.size()) * step;
    if (!p.view.artist.empty()) {
        p.text(face_medium, 20 * s, l.text_x, y + 4 * s, p.elide(face_medium, 20 * s, p.view.artist, l.text_width),
               color(Slot::TextBody));
        y += 32 * s;
    }
    if (!p.view.album.empty()) {
        p.text(face_regular, 15 * s, l.text_x, y + 4 * s, p.elide(face_regular, 15 * s, p.view.album, l.text_width),
               color(Slot::TextMuted));
        y += 28 * s;
    }
    if (const auto failure = shown_failure(p.ui, p.view)) draw_failure_text(p, g, l, *failure, y + 14 * s);
    // The width test is needed because draw_up_next writes its heading whenever entries follow,
    // even if the layout has no rows for them.
    if (wide) draw_up_next(p, l);
}

}  // namespace kwz::ui
