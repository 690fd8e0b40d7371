/*
 * Decides which tooltip is due, and lays out and draws tooltip bubbles. tooltip_target names the
 * library element under the pointer or keyboard focus, while chrome_tooltip and overlay_tooltip
 * build finished tips for the player chrome and for open panels once the pointer or focus has
 * rested long enough. A Tooltip carries its text, a key hint, the anchor rectangle and, for
 * panels, neighbouring controls to keep clear of. draw_tooltip gets lines and bubble from
 * layout_tooltip, so the measurements in the two must agree.
 */
#include "kwz-ui/src/tooltip.h"

#include <algorithm>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/help.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// In the unit of ui.now, from which the start times are subtracted.
constexpr int64_t rest_time = 450'000;
constexpr size_t piece_chars = 140;

// No tip results when the region is not in the current layout or the help has no text for it.
std::optional<Tooltip> region_tooltip(const Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout,
                                      uint8_t kind) {
    const ChromeRegion* r = layout.find(kind);
    if (!r) return std::nullopt;
    auto [text, hint] = help::chrome_tooltip(kind, view, ui.library_open, ui.library_page);
    if (text.empty()) return std::nullopt;
    return Tooltip{std::move(text), std::move(hint), r->rect};
}

float overlap_area(const Rect& a, const Rect& b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    // Both sides must be positive: for rectangles apart in both directions the two negative
    // numbers would multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// Below the anchor, or above it when there is no room below; failing that, when it would
// cover a neighbouring control, the first of below, above, right and left that fits the window
// and covers none, else the one that covers the least of them (each counted by the share of
// it covered: half a small button weighs more than a strip of a large card).
Rect place_bubble(const Tooltip& tip, float w, float h, float W, float H, float s) {
    const Rect& a = tip.anchor;
    const float m = 8 * s, gap = 10 * s;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With a scale of 1, a 190 wide bubble in a 200 wide window has bounds 8 and 8 and
    // sits at the left margin.
    const float cx = std::clamp(a.x + a.w / 2 - w / 2, m, std::max(W - w - m, m));
    const float cy = std::clamp(a.y + a.h / 2 - h / 2, m, std::max(H - h - m, m));
    float y = a.y + a.h + gap;
    if (y + h > H - m) y = std::max(a.y - gap - h, m);
    const Rect usual{cx, y, w, h};
    const auto covered = [&](const Rect& b) {
        float share = 0;
        for (const Rect& n : tip.neighbours) {
            const float area = n.w * n.h;
            // A neighbour that lies wholly within the anchor, or wholly contains it, is not
            // counted. This leaves out the anchor's own entry in the list and any card around it,
            // which a nearby bubble could hardly avoid.
            if (area > 0 && overlap_area(n, a) < area && overlap_area(n, a) < a.w * a.h) share += overlap_area(n, b) / area;
        }
        return share;
    };
    // Tips without neighbours always end here.
    if (covered(usual) <= 0) return usual;
    const Rect sides[] = {{cx, a.y + a.h + gap, w, h}, {cx, a.y - gap - h, w, h}, {a.x + a.w + gap, cy, w, h},
                          {a.x - gap - w, cy, w, h}};
    Rect best = usual;
    float least = covered(usual);
    for (const Rect& b : sides) {
        // The half pixel allows for rounding in the float sums, so a bubble exactly at the margin
        // still counts as fitting.
        if (b.x < m - 0.5f || b.y < m - 0.5f || b.x + b.w > W - m + 0.5f || b.y + b.h > H - m + 0.5f) continue;
        const float area = covered(b);
        // Strictly less, so on a tie the earlier side stays, and the usual place stays unless a
        // side covers less.
        if (area < least) {
            best = b;
            least = area;
        }
        if (area <= 0) break;
    }
    return best;
}

}  // namespace

TooltipLayout layout_tooltip(Ui& ui, const Tooltip& tip, float W, float H) {
    const float s = ui.scale;
    // In a very narrow window the limit stays at 120 scaled pixels, even if the bubble then
    // exceeds the window.
    const float M = std::max(W - 24 * s, 120 * s);
    TooltipLayout out;
    // Text is first cut by character count and the pieces are then wrapped to width. The 28 taken
    // off covers the 24 of side padding added below and leaves 4 to spare.
    for (const std::string& piece : text::wrap_chars(tip.text, piece_chars))
        std::ranges::move(text::wrap_to_width(ui.fonts, s, face_regular, 12.5f, piece, M - 28 * s, 6),
                          std::back_inserter(out.lines));
    if (out.lines.empty()) return out;
    // The 12 is the hint's padding, 6 on either side, matching the text offset in draw_tooltip.
    if (!tip.hint.empty()) out.hint_width = ui.fonts.measure(face_mono_bold, tip.hint, 11 * s, 0) + 12 * s;
    float widest = 0;
    for (const std::string& line : out.lines) widest = std::max(widest, ui.fonts.measure(face_regular, line, 12.5f * s, 0));
    const size_t n = out.lines.size();
    const float first = ui.fonts.measure(face_regular, out.lines[0], 12.5f * s, 0);
    // With a single line the hint sits beside the text after a gap of 10; with more lines it gets
    // a row of its own, which the height allows for.
    const float inner = std::max(widest, first + (n == 1 && out.hint_width > 0 ? 10 * s + out.hint_width : 0));
    const float w = std::min(inner + 24 * s, M);
    // At a scale of 1, one line gives 16 + 18 = 34, and two lines with a hint give 16 + 36 + 24 =
    // 76.
    const float h = 16 * s + 18 * s * float(n) + (n >= 2 && !tip.hint.empty() ? 24 * s : 0);
    out.bubble = place_bubble(tip, w, h, W, H, s);
    return out;
}

void draw_tooltip(Ui& ui, Canvas& canvas, const Tooltip& tip, float W, float H) {
    const TooltipLayout l = layout_tooltip(ui, tip, W, H);
    if (l.lines.empty()) return;
    const float s = ui.scale;
    const Rect& b = l.bubble;
    canvas.draw_shadow(b, 10 * s, 4 * s, 14 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0x96), 1);
    canvas.fill_round_rect(b, 10 * s, Paint::solid(color(Slot::Ink700)), 1);
    canvas.stroke_round_rect(b, 10 * s, s, color(Slot::Ink500), 1);
    float line_end = b.x + 12 * s;
    for (size_t i = 0; i < l.lines.size(); ++i) {
        // The first line is centred 17 below the top, the middle of a 34 high single-line bubble,
        // so text and hint line up. The 0.36 of the font size moves from that centre down to the
        // baseline.
        const float end = ui.fonts.draw_text(canvas, face_regular, 12.5f * s, b.x + 12 * s,
                                             b.y + 17 * s + 18 * s * float(i) + 0.36f * 12.5f * s, l.lines[i],
                                             color(Slot::TextBody), 1, 0);
        if (i == 0) line_end = end;
    }
    if (tip.hint.empty()) return;
    const bool one = l.lines.size() == 1;
    const float bx = one ? line_end + 10 * s : b.x + 12 * s;
    const float centre = one ? b.y + b.h / 2 : b.y + b.h - 18 * s;
    canvas.fill_round_rect({bx, centre - 9 * s, l.hint_width, 18 * s}, 5 * s,
                           Paint::solid(color(Slot::Cyan500).times(0.14f)), 1);
    ui.fonts.draw_text(canvas, face_mono_bold, 11 * s, bx + 6 * s, centre + 0.36f * 11 * s, tip.hint,
                       color(Slot::Cyan400), 1, 0);
}

// Keyboard focus is translated into the same HoverTarget form as pointer hover, so callers need
// not tell the two apart. No rest time is applied here.
std::optional<HoverTarget> tooltip_target(const Ui& ui) {
    if (!ui.tooltips_enabled || ui.menu_open() || ui.overlay_open() || ui.drag != no_library_drag || ui.pressed_target)
        return std::nullopt;
    // An open tag form takes over: the library behind it gets no tips, whatever the pointer is on.
    if (ui.tag_form) {
        if (ui.keyboard_mode) return HoverTarget{26, ui.tag_form->focused, 0};
        if (ui.hover.kind == 26 || ui.hover.kind == 27) return ui.hover;
        return std::nullopt;
    }
    if (ui.playlist_prompt) return std::nullopt;
    if (!ui.keyboard_mode) {
        if (ui.hover.kind == 0) return std::nullopt;
        return ui.hover;
    }
    // The rail and player bar cursors are indices into the last geometry, so without one they mean
    // nothing. The bounds checks below cover a cursor beyond the end of the current lists.
    if (!ui.last_geometry) return std::nullopt;
    const LibraryGeometry& g = *ui.last_geometry;
    switch (LibraryFocus(ui.focus_area)) {
    case LibraryFocus::List:
        if (!ui.cursor) return std::nullopt;
        return HoverTarget{14, *ui.cursor, 0};
    case LibraryFocus::Rail:
        if (ui.rail_cursor >= g.rail_entries.size()) return std::nullopt;
        return HoverTarget{1, g.rail_entries[ui.rail_cursor].tag, 0};
    case LibraryFocus::PlayerBar:
        if (ui.bar_focus >= g.bar_controls.size()) return std::nullopt;
        return HoverTarget{20, g.bar_controls[ui.bar_focus].tag, 0};
    case LibraryFocus::SearchBox: return HoverTarget{7, 0, 0};
    }
    return std::nullopt;
}

// In keyboard mode the focused region decides, with its own rest timer. If no region has focus,
// the pointer's hover is used even then.
std::optional<Tooltip> chrome_tooltip(const Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout) {
    if (!ui.tooltips_enabled || ui.menu_open() || ui.overlay_open() || view.services_panel ||
        ui.chrome_drag != ChromeDrag::None)
        return std::nullopt;
    if (view.state == ui::PlaybackState::Failed) return std::nullopt;  // no bar, no tips
    if (ui.chrome_visibility < 0.5f) return std::nullopt;
    if (ui.chrome_focus && ui.keyboard_mode) {
        if (ui.now - ui.chrome_focus_since < rest_time) return std::nullopt;
        return region_tooltip(ui, view, layout, *ui.chrome_focus);
    }
    if (ui.now - ui.chrome_hover_since < rest_time) return std::nullopt;
    switch (ui.chrome_hover.kind) {
    case PointerHit::Kind::SeekBar: return Tooltip::of(help::seek_tooltip(), layout.seek_hit);
    case PointerHit::Kind::VolumeSlider:
        if (!layout.volume_hit) return std::nullopt;
        return Tooltip::of(help::volume_tooltip(view.volume), *layout.volume_hit);
    case PointerHit::Kind::Region: return region_tooltip(ui, view, layout, ui.chrome_hover.region);
    default: return std::nullopt;
    }
}

namespace {

// In keyboard mode a missing focus gives no tip rather than falling back to the hover. Indices are
// checked against the laid-out rows and buttons, so the layout must not hold more of them than the
// dialog has.
std::optional<Tooltip> dialog_element_tooltip(const Ui& ui, const Dialog& d, const dialog::Layout& l) {
    std::optional<DialogTarget> target = ui.dialog_hover;
    if (ui.keyboard_mode) {
        if (!ui.dialog_focus) return std::nullopt;
        const auto targets = dialog::focus_targets(l.rows.size(), l.buttons.size());
        if (*ui.dialog_focus >= targets.size()) return std::nullopt;
        target = targets[*ui.dialog_focus];
    }
    if (!target) return std::nullopt;
    switch (target->kind) {
    case 0: {
        if (target->index >= l.rows.size()) return std::nullopt;
        const ui::SwitchRow& row = d.switches[target->index];
        return Tooltip{help::dialog_row_text(row.label, row.description), "Space", l.rows[target->index]};
    }
    case 1: {
        if (target->index >= l.buttons.size()) return std::nullopt;
        const ui::DialogButton& b = d.buttons[target->index];
        return Tooltip{help::dialog_button_text(b.label), b.primary ? "Enter" : "", l.buttons[target->index]};
    }
    default:
        if (!d.back || !l.back) return std::nullopt;
        return Tooltip{"Back to " + *d.back + ".", "Esc / Backspace", *l.back};
    }
}

std::optional<Tooltip> dialog_tooltip(Ui& ui, const Dialog& d) {
    const dialog::Layout l = dialog::layout(ui, d);
    std::optional<Tooltip> tip = dialog_element_tooltip(ui, d, l);
    if (!tip) return tip;
    // The parts may include the anchor itself; place_bubble leaves that one out of its count.
    tip->neighbours = l.parts();
    return tip;
}

std::optional<Tooltip> panel_tooltip(Ui& ui) {
    // The limit is applied before narrowing to eight bits: a focus of 260 becomes 5, where a bare
    // cast would wrap it to 4.
    const uint8_t row = ui.keyboard_mode ? uint8_t(std::min<uint64_t>(ui.audio_panel_focus, 5)) : ui.audio_panel_hover;
    const auto tip = help::audio_panel_tooltip(row);
    if (!tip) return std::nullopt;
    const audio_panel::Layout l = audio_panel::layout(ui);
    // Controls are matched by kind and not by position, and a row with no control in the layout
    // gets no tip.
    const auto it = std::ranges::find(l.controls, row, &audio_panel::Control::kind);
    if (it == l.controls.end()) return std::nullopt;
    Tooltip out{tip->first, tip->second, it->control};
    for (const audio_panel::Control& c : l.controls) out.neighbours.push_back(c.control);
    return out;
}

}  // namespace

// The services panel takes precedence when the audio panel is open as well.
std::optional<Tooltip> overlay_tooltip(Ui& ui, const ui::ViewModel& view) {
    if (!ui.tooltips_enabled || !ui.panel_tooltip_key || ui.now - ui.panel_tooltip_since < rest_time) return std::nullopt;
    if (view.services_panel) return dialog_tooltip(ui, *view.services_panel);
    if (ui.audio_panel != audio_panel::closed) return panel_tooltip(ui);
    return std::nullopt;
}

}  // namespace kwz::ui
