// The player's control bar: its shades, then the title, the seek bar with chapter ticks,
// loop marks, knob and time bubble, the buttons, the volume slider and the time text.
// Everything is drawn at the chrome's visibility a.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// Tints the shadow under the time bubble, whatever the theme.
const Rgba shadow_ink = Rgba::from_rgb_hex(0x05020f);

// Gathers what the drawing steps share, so they need no long parameter lists. It holds references
// and is built anew for each draw call, so it must not outlive the arguments of that call.
struct Bar {
    Ui& ui;
    Canvas& canvas;
    const ui::ViewModel& view;
    const ChromeLayout& layout;
    float a;  // chrome visibility
    float c;  // scale

    // True while the seek bar is hovered or dragged. The drag is tested as well because the
    // pointer may leave the bar while dragging; the thick track, knob and bubble then stay.
    bool seek_active() const {
        return ui.chrome_drag == ChromeDrag::Seek || ui.chrome_hover.kind == PointerHit::Kind::SeekBar;
    }
    bool hovered(uint8_t kind) const {
        return ui.chrome_hover.kind == PointerHit::Kind::Region && ui.chrome_hover.region == kind;
    }
    // Needs the pointer to be over the button still, so sliding off it with the button held ends
    // the pressed look.
    bool pressed(uint8_t kind) const {
        return hovered(kind) && ui.chrome_press && ui.chrome_press->kind == PointerHit::Kind::Region &&
               ui.chrome_press->region == kind;
    }
    // Position of a time on the seek track, as a fraction of a known positive duration.
    float fraction_of(int64_t t) const { return float(double(t) / double(*view.duration)); }
    // Has to hold before fraction_of is called, which reads the optional unchecked and divides by
    // it.
    bool duration_known() const { return view.duration && *view.duration > 0; }
    // duration x f in double precision, saturating, at least 0.
    int64_t time_at(float f) const {
        // Reads the duration unchecked too, so time_bubble and time_text test for it first. A
        // duration of 1000 at fraction 0.25 gives 250.
        return std::max<int64_t>(0, core::sat_cast<int64_t>(double(*view.duration) * double(f)));
    }

    // Over a picture, text reads only where the scrim behind it is dense whatever the picture
    // shows: there each shade is solid behind its text and fades out away from it (the bottom
    // one from the shade's top, or higher where the controls sit close under it, as in narrow
    // windows). On the glow
    // the shades just fade, towards the page colour made clear (not a fixed dark ink, which
    // greys a light page).
    void shades() {
        const float W = layout.window_w, H = layout.window_h;
        const Rgba ink = color(Slot::Ink900), clear = ink.with_alpha(0);
        // Zero without a video, which leaves the solid strip empty and lets the fade start at the
        // window's top edge.
        const float title_end = view.has_video ? std::floor(48 * c) : 0;
        canvas.fill_rect({0, 0, W, title_end}, Paint::solid(ink.times(0.8f)), a);
        canvas.fill_rect({0, title_end, W, 96 * c - title_end}, Paint::vertical(ink.times(0.8f), clear), a);
        // Without a video the solid part starts at the bottom edge and so has no height; the fade
        // alone covers the controls.
        const float dense = view.has_video ? layout.controls_top() : H;
        // Keeps the fade at least 48 long at scale 1. In a narrow window 800 high the shade's top
        // is 596 and the controls start at 612, so the fade begins at 564. In a wide one these are
        // 640 and 716, and it begins at 640.
        const float fade = std::min(layout.shade_top, dense - 48 * c);
        canvas.fill_rect({0, fade, W, dense - fade}, Paint::vertical(clear, ink.times(0.92f)), a);
        canvas.fill_rect({0, dense, W, H - dense}, Paint::solid(ink.times(0.92f)), a);
    }

    void title() {
        // In windows too short for both, the subtitles resting above the controls take the
        // title's line.
        if (const auto subtitles = bottom_subtitles_top(ui, view, layout); subtitles && *subtitles < 48 * c) return;
        // The 48 is a margin of 24 on each side; the left one is the x used below.
        const std::string text = ui.fonts.elide(face_medium, 15 * c, view.title, layout.window_w - 48 * c);
        // Text is placed by its baseline, which goes 0.36 of the text size below the wanted middle
        // line. Here the middle is 32 and the baseline 37.4 at scale 1. The other texts in the bar
        // use the same factor.
        ui.fonts.draw_text(canvas, face_medium, 15 * c, 24 * c, 32 * c + 0.36f * 15 * c, text, color(Slot::TextBody), a, 0);
    }

    // Draws from back to front: track, played part, chapter ticks, loop marks, then the knob, so
    // that the knob stays visible on top of a tick or mark.
    void seek_bar() {
        const Rect& T = layout.seek_track;
        const float cy = T.y + T.h / 2;
        const bool active = seek_active();
        // The thickness is applied around cy, so the bar grows evenly up and down and its middle
        // does not move.
        const float t = active ? 6 * c : 4 * c;
        canvas.fill_round_rect({T.x, cy - t / 2, T.w, t}, t / 2, Paint::solid(white_on_page().times(0.2f)), a);
        std::optional<float> p;
        // During a drag the bar follows the pointer rather than the playback position, which may
        // lag behind.
        if (ui.chrome_drag == ChromeDrag::Seek && ui.seek_drag) p = *ui.seek_drag;
        else if (duration_known()) p = std::clamp(fraction_of(view.position), 0.0f, 1.0f);
        // With no known position the marker rests at the left end.
        const float xp = T.x + p.value_or(0) * T.w;
        // The played part is never narrower than it is high, so its round ends keep their shape.
        // On a track 960 wide, a fraction of 0.001 would give 0.96 but is drawn 4 wide.
        if (p && *p > 0)
            canvas.fill_round_rect({T.x, cy - t / 2, std::max(*p * T.w, t), t}, t / 2,
                                   Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), a);
        if (duration_known()) {
            // A chapter starting at zero gets no tick, as it would only mark the bar's own start.
            // A start past the duration is drawn at the right end.
            for (const auto& chapter : view.chapters)
                if (chapter.start >= 1)
                    canvas.fill_rect({T.x + std::min(1.0f, fraction_of(chapter.start)) * T.w - c, cy - t / 2, 2 * c, t},
                                     Paint::solid(color(Slot::Ink900)), a);
            loop_marks(T, cy, t);
        }
        if (active) {
            const Rect knob{xp - 7 * c, cy - 7 * c, 14 * c, 14 * c};
            canvas.draw_shadow(knob, 7 * c, 0, 14 * c, color(Slot::Cyan500), 0.55f * a);
            canvas.fill_round_rect(knob, 7 * c, Paint::solid(color(Slot::Cyan500)), a);
            time_bubble(T, cy);
        } else {
            // At rest a thin upright line marks the position in place of the knob.
            canvas.fill_round_rect({xp - c, cy - 7 * c, 2 * c, 14 * c}, c, Paint::solid(color(Slot::Cyan500)), a);
        }
    }

    // Called only with a known duration, which the conversion of times to x needs. A start without
    // an end draws a single mark, and an end without a start draws nothing.
    void loop_marks(const Rect& T, float cy, float t) {
        if (!view.loop_start) return;
        auto x_of = [&](int64_t time) { return T.x + std::clamp(fraction_of(time), 0.0f, 1.0f) * T.w; };
        auto mark = [&](float x) {
            canvas.fill_round_rect({x - c, cy - 9 * c, 2 * c, 18 * c}, c, Paint::solid(color(Slot::Cyan500)), a);
        };
        const float xa = x_of(*view.loop_start);
        if (view.loop_end) {
            const float xb = x_of(*view.loop_end);
            // At least one pixel wide, so a very short loop on a long item still shows. The marks
            // are drawn after the band and so lie on top of it.
            canvas.fill_rect({xa, cy - t / 2, std::max(1.0f, xb - xa), t}, Paint::solid(color(Slot::Cyan500).times(0.55f)), a);
            mark(xa);
            mark(xb);
        } else {
            mark(xa);
        }
    }

    void time_bubble(const Rect& T, float cy) {
        if (!view.duration) return;
        // The dragged fraction takes precedence over the hovered one, so the bubble names the time
        // the drag points at.
        const bool dragging = ui.chrome_drag == ChromeDrag::Seek && ui.seek_drag;
        if (!dragging && !ui.seek_hover) return;
        const float f = dragging ? *ui.seek_drag : *ui.seek_hover;
        const int64_t at = time_at(f);
        std::string label = format_clock(at);
        const demux::Chapter* chapter = nullptr;
        // The loop runs to the end and keeps the last chapter that has started by then. This
        // relies on the chapters being sorted by start. Before the first start there is no chapter
        // and the label is just the time.
        for (const auto& ch : view.chapters)
            if (ch.start <= at) chapter = &ch;
        if (chapter && !chapter->title.empty()) label += "  " + chapter->title;
        const float tw = ui.fonts.measure(face_mono_bold, label, 12 * c, 0);
        // In windows narrower than the bubble the left bound wins.
        const float x = std::max(8 * c, std::min(layout.window_w - 28 * c - tw, T.x + f * T.w - tw / 2 - 10 * c));
        // Its lower edge is at cy - 18, clear of the knob, which reaches up to cy - 7.
        const Rect bubble{x, cy - 44 * c, tw + 20 * c, 26 * c};
        canvas.draw_shadow(bubble, 8 * c, 4 * c, 12 * c, shadow_ink.with_alpha(140), a);
        canvas.fill_round_rect(bubble, 8 * c, Paint::solid(color(Slot::Ink700)), a);
        canvas.stroke_round_rect(bubble, 8 * c, c, color(Slot::Ink500), a);
        ui.fonts.draw_text(canvas, face_mono_bold, 12 * c, x + 10 * c, bubble.y + 13 * c + 0.36f * 12 * c, label,
                           color(Slot::TextStrong), a, 0);
    }

    // The ring lies outside the control, 2 away at scale 1, and its radius grows by the same
    // amount so that the corners run parallel. The opacity is the caller's, which lets a dimmed
    // button have a dimmed ring.
    void focus_ring(const Rect& r, float radius, float o) {
        canvas.draw_shadow({r.x - c, r.y - c, r.w + 2 * c, r.h + 2 * c}, radius, 0, 12 * c, color(Slot::Cyan500), 0.35f * o);
        canvas.stroke_round_rect({r.x - 2 * c, r.y - 2 * c, r.w + 4 * c, r.h + 4 * c}, radius + 2 * c, 2 * c,
                                 color(Slot::FocusRing), o);
    }

    void play_button(const Rect& r, bool hover, bool focused) {
        if (hover || focused) canvas.draw_shadow(r, r.h / 2, 0, 22 * c, color(Slot::Magenta500), 0.6f * a);
        canvas.fill_round_rect(r, r.h / 2, shimmer_paint(), a);
        if (hover) canvas.fill_round_rect(r, r.h / 2, Paint::solid(color(Slot::White)), 0.14f * a);
        // Buffering counts as playing, so the icon does not flip to Play during a stall.
        const bool playing = view.state == ui::PlaybackState::Buffering || view.state == ui::PlaybackState::Playing;
        // The Play icon sits slightly right of the middle; Pause is exactly centred.
        const float cx = r.x + r.w / 2 + (playing ? 0 : 1.5f * c);
        icon::draw(ui.icons, canvas, playing ? icon::Pause : icon::Play, cx, r.y + r.h / 2, 20 * c, color(Slot::White),
                   a, true);
        if (focused) focus_ring(r, r.h / 2, a);
    }

    void speed_pill(const Rect& r, bool hover, bool focused) {
        // The tolerance keeps rounding in the speed from lighting up the pill: 1.0005 still counts
        // as normal speed, 1.05 does not.
        const bool changed = std::fabs(view.speed - 1.0f) > 0.001f;
        if (hover) canvas.fill_round_rect(r, r.h / 2, Paint::solid(white_on_page().times(0.12f)), a);
        canvas.stroke_round_rect(r, r.h / 2, c, changed ? color(Slot::Cyan500).times(0.7f) : white_on_page().times(0.24f), a);
        const std::string label = format_speed(view.speed);
        const float w = ui.fonts.measure(face_mono_bold, label, 12.5f * c, 0);
        ui.fonts.draw_text(canvas, face_mono_bold, 12.5f * c, r.x + r.w / 2 - w / 2, r.y + r.h / 2 + 0.36f * 12.5f * c,
                           label, changed ? color(Slot::Cyan500) : color(Slot::TextBody), a, 0);
        if (focused) focus_ring(r, r.h / 2, a);
    }

    uint8_t icon_of(uint8_t kind) const {
        switch (kind) {
        case region::back: return icon::Back;
        case region::forward: return icon::Forward;
        case region::mute:
            // A volume of zero looks the same as muted, and this test comes first, so a muted item
            // never shows its stored level.
            if (view.muted || view.volume <= 0) return icon::Muted;
            return view.volume < 0.5f ? icon::VolumeLow : icon::Volume;
        case region::tracks: return icon::Captions;
        case region::playlist: return icon::List;
        case region::open: return icon::OpenFolder;
        case region::fullscreen: return view.fullscreen ? icon::LeaveFullscreen : icon::EnterFullscreen;
        case region::previous: return icon::Previous;
        case region::next: return icon::Next;
        case region::shuffle: return icon::Shuffle;
        // Any repeat value other than 1 or 2 draws as off.
        case region::repeat: return view.repeat == 1 ? icon::Repeat : view.repeat == 2 ? icon::RepeatOne : icon::RepeatOff;
        case region::library: return icon::Music;
        default: return icon::icon_count;  // draws nothing
        }
    }

    void icon_button(uint8_t kind, const Rect& r, bool hover, bool focused) {
        // Next is the only button that can be disabled. It keeps its place in the row, dimmed to
        // 0.4, and does not react to hovering.
        const bool disabled = kind == region::next && !view.has_next;
        const bool active = (kind == region::shuffle && view.shuffle) || (kind == region::repeat && view.repeat != 0);
        const float o = disabled ? 0.4f * a : a;
        if (hover && !disabled) canvas.fill_round_rect(r, 10 * c, Paint::solid(white_on_page().times(0.12f)), a);
        const uint8_t shape = icon_of(kind);
        Rgba colour = hover && !disabled ? white_on_page() : color(Slot::TextBody);
        // Later lines win: the active colour replaces the hover colour, and the muted icon stays
        // dim even when hovered.
        if (active) colour = color(Slot::Cyan500);
        if (shape == icon::Muted) colour = color(Slot::TextDim);
        const float cx = r.x + r.w / 2;
        icon::draw(ui.icons, canvas, shape, cx, r.y + r.h / 2, 20 * c, colour, o,
                   kind == region::previous || kind == region::next);
        // The dot near the lower edge shows an active shuffle or repeat by more than colour alone.
        if (active)
            canvas.fill_round_rect({cx - 2 * c, r.y + r.h - 4 * c, 4 * c, 4 * c}, 2 * c, Paint::solid(color(Slot::Cyan500)), o);
        if (focused) focus_ring(r, 10 * c, o);
    }

    void buttons() {
        for (const ChromeRegion& region : layout.regions) {
            Rect r = region.rect;
            const bool press = pressed(region.kind);
            // Takes 3% off each side, so a pressed button shrinks around its own middle: one 44
            // wide becomes 41.36 wide and starts 1.32 further in.
            if (press) r = {r.x + r.w * 0.03f, r.y + r.h * 0.03f, r.w * 0.94f, r.h * 0.94f};
            const bool hover = hovered(region.kind) || press;
            // With no focus the optional is empty and equals no kind, so no button gets a ring.
            const bool focused = ui.chrome_focus == region.kind;
            if (region.kind == region::play_pause) play_button(r, hovered(region.kind), focused);
            else if (region.kind == region::speed) speed_pill(r, hover, focused);
            else icon_button(region.kind, r, hover, focused);
        }
    }

    void volume_slider() {
        // Narrow layouts have no slider, and their track is all zeros, so nothing may be drawn
        // from it.
        if (!layout.volume_hit) return;
        const Rect& V = layout.volume_track;
        const Rect& hit = *layout.volume_hit;
        canvas.fill_round_rect(V, V.h / 2, Paint::solid(white_on_page().times(0.22f)), a);
        // Muting shows the slider at zero without touching the stored volume, which reappears when
        // the sound is back on.
        const float level = view.muted ? 0.0f : view.volume;
        if (level > 0)
            canvas.fill_round_rect({V.x, V.y, std::max(level * V.w, V.h), V.h}, V.h / 2,
                                   Paint::solid(color(Slot::PinkWhite).times(0.92f)), a);
        const bool grown = ui.chrome_drag != ChromeDrag::None || ui.chrome_hover.kind == PointerHit::Kind::VolumeSlider;
        const float k = grown ? 6.5f * c : 5 * c;
        // The knob's centre is on the end of the filled part, so at the extremes half of it
        // reaches past the track.
        canvas.fill_round_rect({V.x + level * V.w - k, hit.y + hit.h / 2 - k, 2 * k, 2 * k}, k,
                               Paint::solid(color(Slot::TextStrong)), a);
    }

    void time_text() {
        int64_t shown = view.position;
        // While seeking, the clock shows the time under the drag, the same one as the bubble.
        if (ui.chrome_drag == ChromeDrag::Seek && ui.seek_drag && view.duration) shown = time_at(*ui.seek_drag);
        const float baseline = layout.time_y + 0.36f * 13 * c;
        // The returned x is where the next piece of text begins, so the three parts must be drawn
        // in this order.
        float x = ui.fonts.draw_text(canvas, face_mono, 13 * c, layout.time_x, baseline, format_clock(std::max<int64_t>(shown, 0)),
                                     color(Slot::Cyan500), a, 0);
        // With no duration only the elapsed time is shown, without a slash.
        if (!view.duration) return;
        x = ui.fonts.draw_text(canvas, face_mono, 13 * c, x, baseline, " / ", color(Slot::TextDim), a, 0);
        ui.fonts.draw_text(canvas, face_mono, 13 * c, x, baseline, format_clock(std::max<int64_t>(*view.duration, 0)),
                           color(Slot::TextMuted), a, 0);
    }
};

}  // namespace

// Kept apart from the bar's other parts. The shades are nearly opaque, so they have to be drawn
// before draw_control_bar or they would cover its text and buttons.
void draw_chrome_shades(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout) {
    Bar{ui, canvas, view, layout, ui.chrome_visibility, layout.scale}.shades();
}

void draw_control_bar(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout) {
    Bar bar{ui, canvas, view, layout, ui.chrome_visibility, layout.scale};
    bar.title();
    bar.seek_bar();
    bar.buttons();
    bar.volume_slider();
    bar.time_text();
}

}  // namespace kwz::ui
