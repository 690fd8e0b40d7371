/*
 * Paints controls and modal cards straight onto the canvas from the rectangle, flags and scale the
 * caller passes, keeping no state between calls. Theme colours are looked up at each draw, so a
 * change of theme needs no update here. Later calls cover earlier ones, which sets the order:
 * draw_modal_card dims the window and lays the card, and its title, close cross and buttons have
 * to follow. Where a fill is opaque, the shadow beneath it, and for a card the scrim too, are
 * given a hole to skip pixels that will be covered.
 */
#include "kwz-ui/src/widgets.h"

#include <algorithm>
#include <cmath>

#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

constexpr uint8_t column_head_target = 10;

Paint white_times(float k) { return Paint::solid(color(Slot::White).times(k)); }

// The dim scrim over the window's rows [row0, row1), less the whole pixels inside `hole`.
// Every edge lies on a whole row (the window's size is whole), so the scrim drawn in row
// ranges gives the same pixels as drawn at once.
void draw_scrim(Canvas& canvas, float W, float H, const Rect* hole, uint32_t row0, uint32_t row1) {
    const Paint scrim = Paint::solid(color(Slot::Ink900));
    // Clips each piece to the asked rows; a piece wholly outside them has bottom <= top and draws
    // nothing.
    const auto fill = [&](float x, float y, float w, float h) {
        const float top = std::max(y, float(row0)), bottom = std::min(y + h, float(row1));
        if (bottom > top) canvas.fill_rect({x, top, w, bottom - top}, scrim, 0.6f);
    };
    // Rounded inwards, so a pixel the hole covers only in part still gets the scrim: a hole from
    // 10.3 to 30.8 leaves out pixels 11 up to 30. Without a hole, or with one too small to hold a
    // whole pixel, the test below fills everything.
    const float x0 = hole ? std::ceil(hole->x) : 0, x1 = hole ? std::floor(hole->x + hole->w) : 0;
    const float y0 = hole ? std::ceil(hole->y) : 0, y1 = hole ? std::floor(hole->y + hole->h) : 0;
    if (!(x1 > x0 && y1 > y0)) {
        fill(0, 0, W, H);
        return;
    }
    // Above, left, right and below the hole. The pieces must not overlap, or the 0.6 opacity would
    // be applied twice and show as a darker band.
    fill(0, 0, W, y0);
    fill(0, y0, x0, y1 - y0);
    fill(x1, y0, W - x1, y1 - y0);
    fill(0, y1, W, H - y1);
}

}  // namespace

void draw_switch(Canvas& canvas, const Rect& r, bool on, bool highlighted, float s) {
    // The knob keeps 3 s from the track's edges. A 44 x 24 switch at scale 1 has a knob of 18, at
    // x + 3 when off and x + 23 when on.
    const float k = r.h - 6 * s, radius = r.h / 2;
    float knob_x = r.x + 3 * s;
    if (on) {
        canvas.fill_round_rect(r, radius, Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), 1);
        knob_x = r.x + r.w - 3 * s - k;
    } else {
        canvas.fill_round_rect(r, radius, white_times(highlighted ? 0.24f : 0.16f), 1);
        canvas.stroke_round_rect(r, radius, s, color(Slot::White).times(0.22f), 1);
    }
    const Rect knob{knob_x, r.y + 3 * s, k, k};
    canvas.draw_shadow(knob, k / 2, s, 4 * s, Rgba::from_rgba(5, 2, 15, 140), 1);
    canvas.fill_round_rect(knob, k / 2, Paint::solid(color(Slot::White)), 1);
}

void draw_focus_ring(Canvas& canvas, const Rect& r, float radius, float s, float opacity) {
    canvas.draw_shadow({r.x - s, r.y - s, r.w + 2 * s, r.h + 2 * s}, radius, 0, 12 * s, color(Slot::Cyan500),
                       0.35f * opacity);
    // The radius grows by the same 2 s as the rectangle, which keeps the ring parallel to the
    // control around its corners.
    canvas.stroke_round_rect({r.x - 2 * s, r.y - 2 * s, r.w + 4 * s, r.h + 4 * s}, radius + 2 * s, 2 * s,
                             color(Slot::FocusRing), opacity);
}

void draw_modal_card(Canvas& canvas, const Rect& card, float W, float H, float s) {
    // Neither the scrim nor the shadow under an opaque card is ever seen: around it only.
    const Rgba fill = color(Slot::Ink800);
    // The hole leaves out the rows with rounded corners and one pixel along each side, where the
    // fill may not cover fully. A card 300 high with r = 22 is skipped from 23 to 277 below its
    // top. If r is half the height, the hole's height is negative and draw_scrim dims the whole
    // window.
    const float r = std::min({22 * s * radius_factor(), card.w / 2, card.h / 2});
    const Rect covered{card.x + 1, card.y + r + 1, card.w - 2, card.h - 2 * r - 2};
    const Rect* hole = fill.a() == 255 ? &covered : nullptr;
    // The scrim has no call of its own: draw_shadow receives it as a callback that paints a range
    // of rows.
    canvas.draw_shadow(card, 22 * s, 20 * s, 56 * s, Rgba::from_rgba(5, 2, 15, 190), 1, hole,
                       [&](uint32_t row0, uint32_t row1) { draw_scrim(canvas, W, H, hole, row0, row1); });
    canvas.fill_round_rect(card, 22 * s, Paint::solid(fill), 1);
    canvas.stroke_round_rect(card, 22 * s, s, color(Slot::BorderSubtle), 1);
    // Inset by 40 s at both ends, which keeps the strip off the rounded corners.
    canvas.fill_round_rect({card.x + 40 * s, card.y + s, card.w - 80 * s, 2 * s}, s, shimmer_accent(), 1);
}

void draw_modal_title(Ui& ui, Canvas& canvas, float x, float card_y, float max_width, std::string_view title) {
    const float s = ui.scale, size = 20 * s;
    const std::string shown = ui.fonts.elide(face_bold, size, title, max_width);
    ui.fonts.draw_text(canvas, face_bold, size, x, card_y + 36 * s + 0.36f * size, shown, color(Slot::TextStrong), 1,
                       -0.2f * s);
}

void draw_close_button(Ui& ui, Canvas& canvas, const Rect& r, bool highlighted) {
    if (highlighted) canvas.fill_round_rect(r, r.h / 2, white_times(0.1f), 1);
    icon::draw(ui.icons, canvas, icon::Close, r.x + r.w / 2, r.y + r.h / 2, 18 * ui.scale, color(Slot::TextMuted), 1,
               false);
}

void draw_pill_button(Ui& ui, Canvas& canvas, const Rect& r, std::string_view label, const PillButton& look) {
    const float s = ui.scale, radius = r.h / 2, o = look.opacity;
    if (look.primary) {
        const Paint fill = shimmer_paint();
        // The glow under an opaque fill's straight middle is never seen: around it only.
        const bool opaque =
            o >= 1 && std::ranges::all_of(fill.stops.stops, [](const GradientStop& g) { return g.color.a() == 255; });
        // Matches the rounding of the fill, so the hole stays within its straight part. A 120 x 40
        // button with a radius of 20 skips the glow from x + 21 to x + 99. The clamp to 0 covers a
        // rectangle of negative size.
        const float rounded = std::max(std::min({radius * radius_factor(), r.w / 2, r.h / 2}), 0.0f);
        const Rect middle{r.x + rounded + 1, r.y + 1, r.w - 2 * rounded - 2, r.h - 2};
        if (look.hovered || look.focused)
            canvas.draw_shadow(r, radius, 0, 20 * s, color(Slot::Magenta500), 0.5f, opaque ? &middle : nullptr);
        canvas.fill_round_rect(r, radius, fill, o);
        if (look.hovered) canvas.fill_round_rect(r, radius, Paint::solid(color(Slot::White)), 0.12f);
    } else {
        canvas.fill_round_rect(r, radius, white_times(look.hovered ? 0.14f : 0.08f), o);
        canvas.stroke_round_rect(r, radius, s, color(Slot::White).times(0.22f), o);
    }
    const float size = 14 * s;
    // Leaves 8 s free at each end. The width is measured after eliding, so a shortened label is
    // centred too.
    const std::string shown = ui.fonts.elide(face_bold, size, label, r.w - 16 * s);
    const float w = ui.fonts.measure(face_bold, shown, size, 0);
    ui.fonts.draw_text(canvas, face_bold, size, r.x + (r.w - w) / 2, r.y + r.h / 2 + 0.36f * size, shown,
                       color(look.primary ? Slot::White : Slot::TextStrong), o, 0);
    if (look.focused) draw_focus_ring(canvas, r, radius, s);
}

void Ui::draw_back_button(Canvas& canvas, const Rect& r, bool hovered) {
    const float s = scale, mid = r.y + r.h / 2;
    canvas.fill_round_rect(r, r.h / 2, white_times(hovered ? 0.14f : 0.07f), 1);
    canvas.stroke_round_rect(r, r.h / 2, s, color(Slot::White).times(hovered ? 0.3f : 0.18f), 1);
    icon::draw(icons, canvas, icon::ChevronLeft, r.x + 18 * s, mid, 16 * s, color(Slot::TextStrong), 1, false);
    fonts.draw_text(canvas, face_bold, 13 * s, r.x + 32 * s, mid + 0.36f * 13 * s, "Back", color(Slot::TextStrong), 1, 0);
}

void draw_choice_label(Ui& ui, Canvas& canvas, const ColumnHeader& header, uint8_t column, float x, float width,
                       std::string_view text, bool right_aligned) {
    const float s = ui.scale, size = 10.5f * s, spacing = 1.4f * s, mid = header.row_y + header.row_h / 2;
    // With no sort column set this is false for each column, so no arrow is drawn.
    const bool sorted = header.sort_column == column;
    const bool hovered = ui.hover.kind == column_head_target && uint8_t(ui.hover.first) == column;
    const Rgba ink = color(sorted ? Slot::Cyan400 : hovered ? Slot::TextBody : Slot::Violet400);
    const float w = ui.fonts.measure(face_bold, text, size, spacing);
    // The arrow goes on the side away from the aligned edge, so sorting doesn't shift the text. At
    // scale 1 a right-aligned text 50 wide in a column from 100 to 180 starts at 130, with the
    // arrow centred at 118.
    const float start = right_aligned ? x + width - w : x;
    ui.fonts.draw_text(canvas, face_bold, size, start, mid + 0.36f * size, text, ink, 1, spacing);
    if (!sorted) return;
    const float cx = right_aligned ? start - 12 * s : start + w + 12 * s;
    icon::draw(ui.icons, canvas, header.ascending ? icon::ArrowUp : icon::ArrowDown, cx, mid, 12 * s, ink, 1, false);
}

}  // namespace kwz::ui
