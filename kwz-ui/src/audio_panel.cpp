/*
 * Handles input for the modal audio panel and draws it. handle_event and draw_audio_panel both
 * start from layout, which derives every rectangle from the window size, scale and scroll held in
 * Ui, so what is painted and what can be hit agree. Settings are read from the view and not
 * changed here: input yields commands, and a new value shows once a later view carries it. Which
 * page is open, the focus, hover, drag and scroll live in Ui between calls. The focus position and
 * the kind of the six main controls are the same number, and much of the code relies on that.
 */
#include "kwz-ui/src/audio_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui {
namespace audio_panel {
namespace {

using ui::Command;
using ui::UiCommand;
using Commands = std::vector<UiCommand>;

// Height before scaling. The last block ends at 76 + 152 + 140 + 84 + 42 = 494 and the body at
// 512, so a further row needs a larger value here; the scroll range is computed from it too.
constexpr float panel_height = 520;
// Covers the kinds 0 to 5, up to Done. Back is not a focus position; the keyboard reaches it
// through the keys checked first in key_event.
constexpr uint64_t focus_count = 6;

// A slider's range and its value in the view.
struct SliderRange {
    int32_t lo, hi, current;
};
// Every kind but LengthSlider is treated as the target slider, so callers must pass one of the
// two. The spans, 8 and 13 steps, are repeated in slider_value and in the fractions given to
// slider_row, and have to change together.
SliderRange slider_range(uint8_t kind, const ui::ViewModel& view) {
    const auto& a = view.audio_settings;
    if (kind == LengthSlider) return {2, 10, a.crossfade_secs};
    return {-23, -10, a.target_lufs};
}

// The command setting a slider to a value, when it differs from the view's.
void set_slider(uint8_t kind, int32_t value, const ui::ViewModel& view, Commands& out) {
    // A drag calls this on every pointer move; without this test each move inside the same step
    // would send the command again.
    if (value == slider_range(kind, view).current) return;
    if (kind == LengthSlider) out.push_back(UiCommand::with_byte(Command::SetCrossfadeSecs, uint8_t(value)));
    else out.push_back(UiCommand::with_step(Command::SetTargetLufs, int8_t(value)));
}

// Sets a given state where activate flips it: Right means on and Left means off, and asking for
// the state the view already has sends nothing.
void set_switch(uint8_t kind, bool on, const ui::ViewModel& view, Commands& out) {
    const auto& a = view.audio_settings;
    if (kind == CrossfadeSwitch && on != a.crossfade) out.push_back(UiCommand::with_byte(Command::SetCrossfade, on));
    if (kind == LevelSwitch && on != a.auto_level) out.push_back(UiCommand::with_byte(Command::SetAutoLevel, on));
}

// Mode 0 is Track and 1 is Album, the order in which level_by draws the two halves.
void set_mode(uint8_t mode, const ui::ViewModel& view, Commands& out) {
    if (mode != uint8_t(view.audio_settings.level_mode)) out.push_back(UiCommand::with_byte(Command::SetLevelMode, mode));
}

const Control* find(const std::vector<Control>& controls, uint8_t kind) {
    const auto it = std::ranges::find(controls, kind, &Control::kind);
    return it == controls.end() ? nullptr : &*it;
}

// Left, Right, Home and End on the focused control.
void arrow_key(uint8_t kind, core::NamedKey key, const ui::ViewModel& view, Commands& out) {
    using core::NamedKey;
    const bool left = key == NamedKey::Left, right = key == NamedKey::Right;
    switch (kind) {
    case CrossfadeSwitch:
    case LevelSwitch:
        if (left || right) set_switch(kind, right, view, out);
        break;
    case LevelBy:
        if (left || right) set_mode(right ? 1 : 0, view, out);
        break;
    case LengthSlider:
    case TargetSlider: {
        const SliderRange r = slider_range(kind, view);
        // Whatever is not Home, End or Left counts as Right, so key_event must have dealt with the
        // other named keys before calling. At the end of the range the clamp returns the current
        // value, and set_slider then sends nothing.
        const int32_t value = key == NamedKey::Home ? r.lo
                              : key == NamedKey::End ? r.hi
                                                     : clamp_add_i32(r.current, left ? -1 : 1, r.lo, r.hi);
        set_slider(kind, value, view, out);
        break;
    }
    default:
        break;
    }
}

// The block of each focus position, for scrolling it into view.
std::pair<float, float> block_of(const Layout& l, uint64_t position, float s) {
    // Called with control kinds by layout and with focus positions by reveal_focus, which works
    // because the numbers are equal. r0 to r5 must be set before. The 65 of a slider block reaches
    // the end of its hit area, which starts 33 down and is 32 high.
    switch (position) {
    case 0: return {l.r0, 62 * s};
    case 1: return {l.r1, 65 * s};
    case 2: return {l.r2, 62 * s};
    case 3: return {l.r3, 65 * s};
    case 4: return {l.r4, 62 * s};
    default: return {l.r5, 42 * s};
    }
}

// Scrolls by just enough to bring the focused block inside the body. With a window height of 400
// at scale 1 the body ends at 384; Done spans 460 to 502 when unscrolled, so the scroll grows by
// 118 and the button then ends exactly at 384.
void reveal_focus(Ui& ui, const Layout& l) {
    if (l.max_scroll <= 0) return;
    const auto [top, height] = block_of(l, ui.audio_panel_focus, ui.scale);
    float scroll = l.scroll;
    if (top < l.body_top) scroll -= l.body_top - top;
    else if (top + height > l.body_bottom) scroll += top + height - l.body_bottom;
    ui.audio_panel_scroll = std::clamp(scroll, 0.0f, l.max_scroll);
}

void key_event(Ui& ui, const core::input::KeyDown& key, const ui::ViewModel& view, Commands& out) {
    using core::NamedKey;
    const auto named = [&](NamedKey k) { return key.key == core::UiKey::named(k); };
    // Must come before the switch below, where Escape closes the panel outright. When opened from
    // the settings, these keys lead back there instead.
    if (ui.audio_panel == from_settings &&
        (named(NamedKey::Escape) || is_key_named(key.key, "Backspace") || (key.mods.alt && named(NamedKey::Left)))) {
        activate(ui, Back, view, out);
        return;
    }
    const uint64_t f = ui.audio_panel_focus % focus_count;
    if (is_key_named(key.key, "Tab")) {
        // The position is unsigned, so a step back adds 5 instead of subtracting 1: from 0 that
        // gives 5, the last position.
        ui.audio_panel_focus = (f + (key.mods.shift ? focus_count - 1 : 1)) % focus_count;
        return;
    }
    const auto* k = std::get_if<NamedKey>(&key.key.value);
    if (!k) return;  // typing and other named keys do nothing here
    switch (*k) {
    case NamedKey::Space:
    case NamedKey::Enter:
        activate(ui, uint8_t(f), view, out);
        break;
    case NamedKey::Escape:
        close(ui);
        break;
    case NamedKey::Up:
        ui.audio_panel_focus = (f + focus_count - 1) % focus_count;
        break;
    case NamedKey::Down:
        ui.audio_panel_focus = (f + 1) % focus_count;
        break;
    default:
        arrow_key(uint8_t(f), *k, view, out);
        break;
    }
}

void press(Ui& ui, const core::input::ButtonDown& down, const Layout& l, const ui::ViewModel& view, Commands& out) {
    if (down.button != core::input::Button::Left) return;
    // Tested before the controls, so a press anywhere outside the card closes the panel, whatever
    // it would otherwise have hit.
    if (contains(l.close, down.x, down.y) || !contains(l.panel, down.x, down.y)) {
        close(ui);
        return;
    }
    const uint8_t kind = control_at(l.controls, down.x, down.y);
    if (kind == none) return;
    // Back has no focus position, so pressing it leaves the focus where it was.
    if (kind <= Done) ui.audio_panel_focus = kind;
    if (kind == LengthSlider || kind == TargetSlider) {
        // The press starts the drag and also sets the value at once, so a single click on the
        // track moves the knob there. The drag lasts until a button is released, the window loses
        // focus or the panel closes.
        ui.audio_panel_drag = kind;
        set_slider(kind, slider_value(kind, l.controls, down.x), view, out);
    } else if (kind == LevelBy) {
        // The kind came from control_at on this same list, so find cannot return null here.
        const Rect& r = find(l.controls, kind)->control;
        set_mode(down.x >= r.x + r.w / 2 ? 1 : 0, view, out);
    } else {
        activate(ui, kind, view, out);
    }
}

void wheel(Ui& ui, float dy, const Layout& l, const ui::ViewModel& view, Commands& out) {
    // Over a slider the wheel changes its value, up for more, and the body does not scroll. Hover
    // is updated by pointer moves, so the control under the pointer at the last move decides.
    const uint8_t kind = ui.audio_panel_hover;
    if (kind == LengthSlider || kind == TargetSlider) {
        const SliderRange r = slider_range(kind, view);
        set_slider(kind, clamp_add_i32(r.current, dy < 0 ? 1 : -1, r.lo, r.hi), view, out);
        return;
    }
    ui.audio_panel_scroll = std::clamp(l.scroll + dy, 0.0f, l.max_scroll);
}

// Lives for one draw call and borrows everything it refers to; l must come from layout with the
// same Ui size and scroll, or rows and controls would be painted apart.
struct Painter {
    Ui& ui;
    Canvas& canvas;
    const ui::ViewModel& view;
    const Layout& l;
    float s = ui.scale;

    // The drag is included so that a slider stays lit while the pointer strays from its hit area
    // with the button held.
    bool hot(uint8_t kind) const { return ui.audio_panel_hover == kind || ui.audio_panel_drag == kind; }
    // Gives null for a control whose block does not fit wholly in the body, and the row functions
    // then skip the entire row. Rows are left out at the edges instead of being cut.
    const Control* shown(uint8_t kind) const {
        const Control* c = find(l.controls, kind);
        return c && c->shown ? c : nullptr;
    }

    void text(uint8_t face, float size, float x, float mid, std::string_view t, Rgba colour, float opacity = 1) {
        // Callers pass the middle of the line; the text is placed 0.36 of its size lower, 5.4 for
        // size 15.
        ui.fonts.draw_text(canvas, face, size, x, mid + 0.36f * size, t, colour, opacity, 0);
    }

    void panel_row(float y, std::string_view title, std::string_view subtitle, bool dimmed) {
        text(face_medium, 15 * s, l.cl, y + 30 * s, title, color(dimmed ? Slot::TextMuted : Slot::TextStrong));
        // The 64 keeps a subtitle clear of a switch: it may reach to 92 from the panel's right
        // edge, and the switch begins at 76.
        text(face_regular, 12 * s, l.cl, y + 50 * s, ui.fonts.elide(face_regular, 12 * s, subtitle, l.iw - 64 * s),
             color(Slot::TextDim));
    }

    void slider_row(uint8_t kind, float y, std::string_view title, const std::string& value, float fraction,
                    bool dimmed) {
        const Control* c = shown(kind);
        if (!c) return;
        const float o = dimmed ? 0.55f : 1.0f;
        text(face_medium, 15 * s, l.cl, y + 20 * s, title, color(dimmed ? Slot::TextMuted : Slot::TextStrong));
        const float vw = ui.fonts.measure(face_mono, value, 13 * s, 0);
        text(face_mono, 13 * s, l.cl + l.iw - vw, y + 20 * s, value, color(dimmed ? Slot::TextDim : Slot::Cyan400));
        const Rect& t = c->control;
        // The view may hold a value outside the slider's range: a crossfade of 0 seconds gives
        // -0.25, which would put the knob left of the track.
        const float f = std::clamp(fraction, 0.0f, 1.0f);
        canvas.fill_round_rect(t, t.h / 2, Paint::solid(color(Slot::White).times(0.22f)), o);
        // The filled part is at least as wide as it is high, so its round ends keep their shape
        // near the low end.
        canvas.fill_round_rect({t.x, t.y, std::max(f * t.w, t.h), t.h}, t.h / 2,
                               Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), o);
        const float cx = t.x + f * t.w, cy = t.y + t.h / 2, k = hot(kind) ? 10 * s : 8 * s;
        const Rect knob{cx - k, cy - k, 2 * k, 2 * k};
        if (hot(kind)) canvas.draw_shadow(knob, k, 0, 12 * s, color(Slot::Cyan500), 0.5f * o);
        canvas.fill_round_rect(knob, k, Paint::solid(color(Slot::TextStrong)), o);
    }

    void switch_row(uint8_t kind, float y, std::string_view title, std::string_view subtitle, bool on) {
        const Control* c = shown(kind);
        if (!c) return;
        panel_row(y, title, subtitle, false);
        draw_switch(canvas, c->control, on, hot(kind), s);
    }

    void level_by(bool dimmed) {
        const Control* c = shown(LevelBy);
        if (!c) return;
        const uint8_t mode = uint8_t(view.audio_settings.level_mode);
        panel_row(l.r4, "Level by", mode == 0 ? "Every song on its own" : "Albums keep their own balance", dimmed);
        const Rect& R = c->control;
        const float o = dimmed ? 0.55f : 1.0f;
        canvas.fill_round_rect(R, R.h / 2, Paint::solid(color(Slot::Ink900)), o);
        canvas.stroke_round_rect(R, R.h / 2, s,
                                 hot(LevelBy) ? color(Slot::Cyan500).times(0.7f) : color(Slot::White).times(0.22f), o);
        for (uint8_t i = 0; i < 2; ++i) {
            const Rect seg{R.x + float(i) * R.w / 2 + 3 * s, R.y + 3 * s, R.w / 2 - 6 * s, R.h - 6 * s};
            if (i == mode) canvas.fill_round_rect(seg, seg.h / 2, shimmer_paint(), o);
            const std::string_view label = i == 0 ? "Track" : "Album";
            const float w = ui.fonts.measure(face_medium, label, 14 * s, 0);
            text(face_medium, 14 * s, seg.x + (seg.w - w) / 2, seg.y + seg.h / 2, label,
                 color(i == mode ? Slot::White : Slot::TextMuted), o);
        }
    }

    void footer() {
        const Control* done = shown(Done);
        if (!done) return;
        const auto& a = view.audio_settings;
        std::string status = "Songs play at their own level";
        // The gain appears only with auto-level on and a value in the view, always with its sign,
        // as in "Now +1.5 dB". With auto-level on but no value yet, the second text stands in.
        if (a.auto_level && view.auto_level_gain) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "Now %+.1f dB", double(*view.auto_level_gain));
            status = buffer;
        } else if (a.auto_level) {
            status = "Measured as songs play";
        }
        text(face_mono, 12 * s, l.cl, l.r5 + 21 * s, ui.fonts.elide(face_mono, 12 * s, status, l.iw - 128 * s),
             color(Slot::TextDim));
        const bool focused = ui.keyboard_mode && ui.audio_panel_focus == Done;
        draw_pill_button(ui, canvas, done->control, "Done", {true, hot(Done), focused, 1});
    }

    void focus_ring() {
        // Done is skipped because footer passes its focus on to the button itself.
        if (!ui.keyboard_mode || ui.audio_panel_focus == Done) return;
        const Control* c = shown(uint8_t(ui.audio_panel_focus));
        if (!c) return;
        const bool slider = c->kind == LengthSlider || c->kind == TargetSlider;
        // A slider's track is just 6 high, so the ring goes round the larger hit area.
        const Rect& r = slider ? c->hit : c->control;
        draw_focus_ring(canvas, r, slider ? 12 * s : r.h / 2, s);
    }
};

}  // namespace

// The half-pixel margin matters after reveal_focus, which places a block exactly on an edge of the
// body; a rounding error there would otherwise hide the focused row.
bool Layout::shows(float top, float height) const {
    return top >= body_top - 0.5f && top + height <= body_bottom + 0.5f;
}

Layout layout(Ui& ui) {
    const float W = float(ui.width), H = float(ui.height), s = ui.scale;
    Layout l;
    // At scale 1 a window 1000 wide gives 480, one of 400 gives 368, and one of 250 gives 280,
    // wider than the window. In that last case x0 stays at 0, so the left edge remains visible.
    const float pw = std::max(std::min(W / s - 32, 480.0f), 280.0f) * s;
    const float full = panel_height * s;
    // In a window too short for it the panel keeps to the window and its body scrolls.
    const float ph = full > H - 16 * s ? std::max(H - 16 * s, 0.0f) : full;
    const float x0 = std::max((W - pw) / 2, 0.0f), y0 = std::max((H - ph) / 2, 8 * s);
    l.panel = {x0, y0, pw, ph};
    l.cl = x0 + 28 * s;
    l.iw = pw - 56 * s;
    l.close = {x0 + pw - 52 * s, y0 + 18 * s, 36 * s, 36 * s};
    l.max_scroll = std::max(full - ph, 0.0f);
    // Writes the clamped scroll back to Ui, so calling layout has a side effect: after the window
    // grows, a scroll past the new limit is pulled in here.
    l.scroll = ui.audio_panel_scroll = std::clamp(ui.audio_panel_scroll, 0.0f, l.max_scroll);
    l.body_top = y0 + 60 * s;
    l.body_bottom = y0 + ph - 8 * s;
    // Only r0 subtracts the scroll; the other rows are offsets from it and move along. The title,
    // close button and Back are placed from y0 and stay put.
    l.r0 = y0 + 76 * s - l.scroll;
    l.r1 = l.r0 + 66 * s;
    l.r2 = l.r0 + 152 * s;
    l.r3 = l.r2 + 66 * s;
    l.r4 = l.r2 + 140 * s;
    l.r5 = l.r4 + 84 * s;
    const auto add = [&](uint8_t kind, Rect hit, Rect control) {
        const auto [top, height] = block_of(l, kind, s);
        l.controls.push_back({hit, kind, control, l.shows(top, height)});
    };
    add(CrossfadeSwitch, {x0 + 8 * s, l.r0, pw - 16 * s, 62 * s}, {x0 + pw - 76 * s, l.r0 + 18 * s, 48 * s, 28 * s});
    add(LengthSlider, {x0 + 16 * s, l.r1 + 33 * s, pw - 32 * s, 32 * s}, {l.cl, l.r1 + 46 * s, l.iw, 6 * s});
    add(LevelSwitch, {x0 + 8 * s, l.r2, pw - 16 * s, 62 * s}, {x0 + pw - 76 * s, l.r2 + 18 * s, 48 * s, 28 * s});
    add(TargetSlider, {x0 + 16 * s, l.r3 + 33 * s, pw - 32 * s, 32 * s}, {l.cl, l.r3 + 46 * s, l.iw, 6 * s});
    const Rect level_by{x0 + pw - 204 * s, l.r4 + 14 * s, 176 * s, 38 * s};
    add(LevelBy, level_by, level_by);
    const Rect done{x0 + pw - 140 * s, l.r5, 112 * s, 42 * s};
    add(Done, done, done);
    if (ui.audio_panel == from_settings) {
        const Rect back{x0 + 28 * s, y0 + 16 * s, 84 * s, 32 * s};
        // Added last because draw_audio_panel takes it as controls.back(), and marked as shown
        // without a test because it sits above the scrolling body.
        l.controls.push_back({back, Back, back, true});
    }
    return l;
}

// Searches from the end, so where hit areas overlap the control added last wins. Controls scrolled
// out of the body are passed over and cannot be pressed.
uint8_t control_at(const std::vector<Control>& controls, float x, float y) {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if (it->shown && contains(it->hit, x, y)) return it->kind;
    return none;
}

int32_t slider_value(uint8_t kind, const std::vector<Control>& controls, float x) {
    const Control* c = find(controls, kind);
    const Rect track = c ? c->control : Rect{};
    // The clamp lets a drag run past either end of the track, and the lower bound of 1 avoids a
    // division by zero. On a track from 100 with width 424, x = 312 gives 0.5: the length becomes
    // 4 + 2 = 6, the target 7 - 23 = -16, since 6.5 rounds up to 7.
    const float t = std::clamp((x - track.x) / std::max(track.w, 1.0f), 0.0f, 1.0f);
    const bool length = kind == LengthSlider;
    const int32_t n = int32_t(std::round(t * (length ? 8.0f : 13.0f)));
    return length ? n + 2 : n - 23;
}

void activate(Ui& ui, uint8_t kind, const ui::ViewModel& view, Commands& out) {
    const auto& a = view.audio_settings;
    switch (kind) {
    case CrossfadeSwitch:
        out.push_back(UiCommand::with_byte(Command::SetCrossfade, !a.crossfade));
        break;
    case LevelSwitch:
        out.push_back(UiCommand::with_byte(Command::SetAutoLevel, !a.auto_level));
        break;
    case LevelBy:
        out.push_back(UiCommand::with_byte(Command::SetLevelMode, a.level_mode == player::LevelMode::Track ? 1 : 0));
        break;
    case Done:
        close(ui);
        break;
    case Back:
        close(ui);
        out.push_back(UiCommand::of(Command::SettingsAtAudio));
        break;
    // Space and Enter on a slider end up here and do nothing; sliders answer to the arrows, Home,
    // End, the wheel and the pointer.
    default:
        break;
    }
}

void close(Ui& ui) {
    // Has to look at the page before the next line overwrites it. Focus and hover are not reset.
    if (ui.audio_panel != closed) ui.needs_redraw = true;
    ui.audio_panel = closed;
    ui.audio_panel_drag = none;
    ui.audio_panel_scroll = 0;
}

Commands handle_event(Ui& ui, const UiEvent& event, const ui::ViewModel& view, int64_t now) {
    Commands out;
    ui.now = now;
    ui.needs_redraw = true;
    // Taken before the event is applied, so pointer events are matched against the positions for
    // the current size and scroll.
    const Layout l = layout(ui);
    const bool is_open = ui.audio_panel != closed;
    namespace in = core::input;
    if (const auto* key = std::get_if<in::KeyDown>(&event)) {
        ui.last_activity = now;
        ui.keyboard_mode = true;
        // Activity and keyboard mode are noted even while the panel is closed; everything past
        // this point needs it open.
        if (!is_open) return out;
        key_event(ui, *key, view, out);
        // The key may have closed the panel, and scrolling to the focus then would undo the reset
        // that close made.
        if (ui.audio_panel != closed) reveal_focus(ui, layout(ui));
    } else if (const auto* moved = std::get_if<in::PointerMoved>(&event)) {
        ui.pointer_to(moved->x, moved->y);
        if (is_open && ui.audio_panel_drag != none)
            set_slider(ui.audio_panel_drag, slider_value(ui.audio_panel_drag, l.controls, moved->x), view, out);
        if (is_open) ui.audio_panel_hover = control_at(l.controls, moved->x, moved->y);
    } else if (const auto* down = std::get_if<in::ButtonDown>(&event)) {
        ui.pointer_to(down->x, down->y);
        if (is_open) press(ui, *down, l, view, out);
    } else if (std::holds_alternative<in::ButtonUp>(event)) {
        if (is_open) ui.audio_panel_drag = none;
    } else if (const auto* w = std::get_if<in::Wheel>(&event)) {
        if (is_open) wheel(ui, w->dy, l, view, out);
    } else if (const auto* resized = std::get_if<in::Resized>(&event)) {
        ui.set_size(resized->width, resized->height, resized->scale);
    } else if (const auto* focus = std::get_if<in::Focus>(&event)) {
        ui.window_focused = focus->focused;
        // The button may be released over another window and that event never arrive, which would
        // leave the slider following the pointer.
        if (!focus->focused) ui.audio_panel_drag = none;
    }
    return out;
}

}  // namespace audio_panel

int32_t clamp_add_i32(int32_t a, int32_t b, int32_t lo, int32_t hi) {
    if (lo > hi) std::abort();  // callers pass fixed ranges; anything else is a broken invariant
    // The sum is taken in 64 bits, so even the largest int32_t plus 1 is clamped instead of
    // overflowing.
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, lo, hi));
}

void draw_audio_panel(Ui& ui, Canvas& canvas, const ui::ViewModel& view) {
    using namespace audio_panel;
    if (ui.audio_panel == closed) return;
    const Layout l = layout(ui);
    const float s = ui.scale;
    draw_modal_card(canvas, l.panel, float(ui.width), float(ui.height), s);
    const bool back = ui.audio_panel == from_settings;
    const float indent = back ? 96 * s : 0;
    draw_modal_title(ui, canvas, l.cl + indent, l.panel.y, l.iw - 44 * s - indent, "Audio");
    if (back) ui.draw_back_button(canvas, l.controls.back().control, ui.audio_panel_hover == Back);
    // The close button is not in the controls list, so its hover is worked out here, and only when
    // no listed control is under the pointer.
    const bool on_close = ui.audio_panel_hover == none && ui.pointer && contains(l.close, ui.pointer->first, ui.pointer->second);
    draw_close_button(ui, canvas, l.close, on_close);

    const auto& a = view.audio_settings;
    Painter paint{ui, canvas, view, l};
    paint.switch_row(CrossfadeSwitch, l.r0, "Crossfade", "Blend the end of a song into the next one", a.crossfade);
    paint.slider_row(LengthSlider, l.r1, "Length", std::to_string(a.crossfade_secs) + " s",
                     float(int(a.crossfade_secs) - 2) * 0.125f, !a.crossfade);
    // The dividing line is no control, so it needs its own visibility test. It lies between the
    // length block, which ends at 131 below r0, and the next row at 152.
    if (l.shows(l.r0 + 140 * s, s))
        canvas.fill_rect({l.cl, l.r0 + 140 * s, l.iw, s}, Paint::solid(color(Slot::BorderSubtle)), 1);
    paint.switch_row(LevelSwitch, l.r2, "Auto-level", "Play every song at the same loudness", a.auto_level);
    paint.slider_row(TargetSlider, l.r3, "Target", std::to_string(a.target_lufs) + " LUFS",
                     float(a.target_lufs + 23) / 13.0f, !a.auto_level);
    paint.level_by(!a.auto_level);
    paint.footer();
    // Comes last so that the ring lies on top of the rows.
    paint.focus_ring();
}

}  // namespace kwz::ui
