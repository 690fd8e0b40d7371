// The player bar at the bottom of the library view: the open item, the transport and side
// controls, the seek bar with both times and the volume slider, at the geometry's places.
#include <algorithm>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui {
namespace {


// Buffering counts as playing, so the main button does not flip its icon while the player waits
// for data.
bool playing(ui::PlaybackState s) { return s == ui::PlaybackState::Buffering || s == ui::PlaybackState::Playing; }

uint8_t control_icon(uint8_t kind, const ui::ViewModel& view) {
    switch (kind) {
    case region::play_pause: return playing(view.state) ? 1 : 0;
    case region::back: return 4;
    case region::forward: return 5;
    // Muted or a volume of 0 gives icon 8, anything below 0.5 gives 7, and the rest 6.
    case region::mute: return view.muted || view.volume <= 0 ? 8 : view.volume < 0.5f ? 7 : 6;
    case region::previous: return 2;
    case region::next: return 3;
    case region::shuffle: return 30;
    case region::repeat: return view.repeat == 1 ? 31 : view.repeat == 2 ? 32 : 33;
    case region::queue: return 22;
    case region::visualizer: return 46;
    case region::library: return 21;
    case region::favourite: return 54;
    default: return 0;
    }
}

// Active is what draw_controls shows in an accent colour. Queue and visualizer follow the page now
// open, the others the player's own state.
bool control_active(uint8_t kind, const Ui& ui, const ui::ViewModel& view) {
    switch (kind) {
    case region::shuffle: return view.shuffle;
    case region::repeat: return view.repeat != 0;
    case region::queue: return ui.library_page == page::queue;
    case region::visualizer: return ui.library_page == page::visualizer;
    case region::favourite: return view.favorite;
    default: return false;
    }
}

void draw_item(Painter& p, const LibraryGeometry& g, float v) {
    const float s = p.s;
    const Rect cover = g.bar_cover;
    // When the space is 120 or less, only the cover is drawn.
    const bool wide_text = g.bar_info.w > 120 * s;
    const float tx = cover.x + cover.w + 14 * s;
    if (p.view.state == ui::PlaybackState::Idle) {
        p.canvas.fill_round_rect(cover, 10 * s, Paint::solid(color(Slot::Ink800)), v);
        p.icon(23, cover.x + cover.w / 2, cover.y + cover.h / 2, 24 * s, color(Slot::TextDisabled), v);
        if (wide_text)
            p.ui.fonts.draw_text(p.canvas, face_regular, 13.5f * s, tx, g.bar_title_y, "Nothing playing",
                                 color(Slot::TextDim), v, 0);
        return;
    }
    // The library item picks the placeholder's colours. Without one the seed is 3, which lands on
    // the first pair, as 0 would.
    draw_cover(p, cover, 10 * s, p.view.cover, p.view.library_item.value_or(3), v);
    if (!wide_text) return;
    // The texts end 4 s short of the favourite button, wherever the bar puts it.
    float end = g.bar_info.x + g.bar_info.w;
    for (const Region& r : g.bar_controls)
        if (r.tag == region::favourite) end = std::min(end, r.rect.x - 4 * s);
    const float width = end - tx;
    const Rgba title = color(p.ui.hover.kind == 19 ? Slot::Cyan400 : Slot::TextStrong);
    // The geometry's y goes straight to draw_text here. Painter::text would move it down by
    // line_drop.
    p.ui.fonts.draw_text(p.canvas, face_medium, 14.5f * s, tx, g.bar_title_y,
                         p.elide(face_medium, 14.5f * s, p.view.title, width), title, v, 0);
    p.ui.fonts.draw_text(p.canvas, face_regular, 12.5f * s, tx, g.bar_subtitle_y,
                         p.elide(face_regular, 12.5f * s, p.view.artist, width), color(Slot::TextDim), v, 0);
}

void draw_controls(Painter& p, const LibraryGeometry& g, float v) {
    const float s = p.s;
    // The ring needs keyboard mode as well as focus in the bar, so it does not appear while the
    // pointer is in use.
    const bool bar_has_focus = p.ui.keyboard_mode && p.ui.focus_area == uint8_t(LibraryFocus::PlayerBar);
    for (size_t i = 0; i < g.bar_controls.size(); ++i) {
        const Region& c = g.bar_controls[i];
        const uint8_t k = c.tag;
        // Focus is an index into bar_controls while hover goes by tag, so changing the order of
        // that list moves the keyboard focus but not the hover.
        const bool focused = bar_has_focus && p.ui.bar_focus == i;
        const bool hovered = p.ui.hover.eq(HoverTarget{20, k});
        // The pointer must still be over the control that was pressed: sliding off it drops the
        // pressed look before release.
        const bool pressed = hovered && p.ui.pressed_target && p.ui.pressed_target->eq(HoverTarget{20, k});
        Rect R = c.rect;
        if (pressed) R = {R.x + R.w * 0.03f, R.y + R.h * 0.03f, R.w * 0.94f, R.h * 0.94f};
        const float cx = R.x + R.w / 2, cy = R.y + R.h / 2;
        const uint8_t icon = control_icon(k, p.view);
        if (k == region::play_pause) {
            if (hovered || focused) p.canvas.draw_shadow(R, R.h / 2, 0, 22 * s, color(Slot::Magenta500), 0.6f * v);
            p.canvas.fill_round_rect(R, R.h / 2, shimmer_paint(), v);
            if (hovered) p.canvas.fill_round_rect(R, R.h / 2, Paint::solid(color(Slot::White)), 0.14f * v);
            // Icon 0 sits 1.5 right of the centre; icon 1 stays on it.
            p.icon(icon, cx + (icon == 0 ? 1.5f * s : 0), cy, 20 * s, color(Slot::White), v, true);
            if (focused) draw_focus_ring(p.canvas, R, R.h / 2, s, v);
            // The main button has its own look in full, so the shared drawing below must be
            // skipped.
            continue;
        }
        // With nothing to go to, the next button stays in place at 40 percent opacity and ignores
        // hover, but it can still carry the focus ring.
        const bool dead_next = k == region::next && !p.view.has_next;
        if (hovered && !dead_next) p.canvas.fill_round_rect(R, 10 * s, Paint::solid(white_on_page().times(0.12f)), v);
        const bool active = control_active(k, p.ui, p.view);
        Rgba colour = active ? color(Slot::Cyan500) : hovered && !dead_next ? white_on_page() : color(Slot::TextBody);
        // This has to follow the general choice above, which has already given an active favourite
        // the cyan of the other controls.
        if (k == region::favourite && active) colour = color(Slot::Magenta400);
        const bool filled = k == region::previous || k == region::next || (k == region::favourite && active);
        p.icon(icon, cx, cy, 19 * s, colour, dead_next ? 0.4f * v : v, filled);
        // Shuffle and repeat also get a small dot at the lower edge while they are on.
        if ((k == region::shuffle || k == region::repeat) && active)
            p.canvas.fill_round_rect({cx - 2 * s, R.y + R.h - 4 * s, 4 * s, 4 * s}, 2 * s, Paint::solid(color(Slot::Cyan500)), v);
        if (focused) draw_focus_ring(p.canvas, R, 10 * s, s, v);
    }
}

void draw_seek(Painter& p, const LibraryGeometry& g, float v) {
    const float s = p.s;
    const Rect T = g.seek_track;
    // A drag keeps the bar in its thick form even after the pointer has left the track.
    const bool hot = p.ui.hover.kind == 21 || p.ui.seek_drag.has_value();
    const float t = (hot ? 6 : 4) * s, mid = T.y + T.h / 2;
    p.canvas.fill_round_rect({T.x, mid - t / 2, T.w, t}, t / 2, Paint::solid(white_on_page().times(0.2f)), v);
    // A missing or zero duration leaves the fraction at 0 and avoids a division by zero.
    const bool known = p.view.duration && *p.view.duration > 0;
    float f = 0;
    // A drag overrides the player's position, so the bar follows the pointer before any seek has
    // happened.
    if (p.ui.seek_drag) f = *p.ui.seek_drag;
    else if (known) f = std::clamp(float(double(p.view.position) / double(*p.view.duration)), 0.0f, 1.0f);
    const float e = T.x + T.w * f;
    // The filled part is at least as wide as it is thick, which keeps its round ends whole: 0.5
    // percent of a 400 track is 2, drawn as 4 at scale 1.
    if (f > 0)
        p.canvas.fill_round_rect({T.x, mid - t / 2, std::max(e - T.x, t), t}, t / 2,
                                 Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), v);
    int64_t shown = p.view.position;
    if (hot) {
        const Rect knob{e - 7 * s, mid - 7 * s, 14 * s, 14 * s};
        p.canvas.draw_shadow(knob, 7 * s, 0, 14 * s, color(Slot::Cyan500), 0.55f * v);
        p.canvas.fill_round_rect(knob, 7 * s, Paint::solid(color(Slot::Cyan500)), v);
        // During a drag the left time previews the target: 0.25 of a 200 second item shows 50
        // seconds. If the duration is unknown, it keeps showing the real position.
        if (p.ui.seek_drag && known) shown = core::sat_cast<int64_t>(double(*p.view.duration) * double(*p.ui.seek_drag));
    } else if (p.view.state != ui::PlaybackState::Idle) {
        p.canvas.fill_round_rect({e - s, mid - 6 * s, 2 * s, 12 * s}, s, Paint::solid(color(Slot::Cyan500)), v);
    }
    const std::string position = format_clock(shown);
    // The elapsed time is aligned by its right edge, 46 after time_left_x, so a longer text grows
    // away from the track.
    const float pw = p.measure(face_mono, 12 * s, position);
    p.ui.fonts.draw_text(p.canvas, face_mono, 12 * s, g.time_left_x + 46 * s - pw, g.time_y, position,
                         color(Slot::Cyan500), v, 0);
    const std::string total = p.view.duration ? format_clock(*p.view.duration) : "--:--";
    p.ui.fonts.draw_text(p.canvas, face_mono, 12 * s, g.time_right_x, g.time_y, total, color(Slot::TextDim), v, 0);
}

void draw_volume(Painter& p, const LibraryGeometry& g, float v) {
    // A track without width draws nothing at all, the knob included.
    if (g.volume_track.w <= 0) return;
    const float s = p.s;
    const Rect V = g.volume_track;
    // Mute only changes what is drawn: the fill vanishes and the knob goes to the left end, while
    // view.volume keeps the level to return to.
    const float level = p.view.muted ? 0 : std::clamp(p.view.volume, 0.0f, 1.0f);
    p.canvas.fill_round_rect(V, V.h / 2, Paint::solid(white_on_page().times(0.22f)), v);
    if (level > 0)
        p.canvas.fill_round_rect({V.x, V.y, std::max(V.w * level, V.h), V.h}, V.h / 2,
                                 Paint::solid(color(Slot::PinkWhite).times(0.92f)), v);
    // Hovering or dragging the slider enlarges the knob's radius from 5 to 6.5.
    const float r = (p.ui.hover.kind == 22 || p.ui.drag == 2 ? 6.5f : 5) * s;
    const float line = V.y + V.h / 2;
    p.canvas.fill_round_rect({V.x + V.w * level - r, line - r, 2 * r, 2 * r}, r, Paint::solid(color(Slot::TextStrong)), v);
}

}  // namespace

void draw_bottom_bar(Painter& p, const LibraryGeometry& g) {
    const bool viz = p.ui.library_page == page::visualizer;
    // Only the visualizer page fades the bar. v is passed to every part, so they fade together.
    const float v = viz ? p.ui.chrome_visibility : 1.0f;
    // An almost invisible bar is skipped whole, which saves drawing all its controls.
    if (viz && v <= 0.005f) return;
    const Rect bar = g.bar;
    if (viz) {
        // Fading from the page colour itself: a fixed dark ink would grey a light page's bar.
        const Rgba ink = color(Slot::Ink900);
        p.canvas.fill_rect(bar, Paint::vertical(ink.with_alpha(0), ink.times(0.92f)), v);
    } else {
        p.canvas.fill_rect(bar, Paint::solid(color(Slot::Ink850)), 0.98f);
        p.canvas.fill_rect({bar.x, bar.y, bar.w, p.s}, Paint::solid(white_on_page()), 0.07f);
    }
    // The parts have to come after the background, which would otherwise cover them.
    draw_item(p, g, v);
    draw_controls(p, g, v);
    draw_seek(p, g, v);
    draw_volume(p, g, v);
}

}  // namespace kwz::ui
