#include "kwz-ui/src/widgets.h"

#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

constexpr uint8_t column_head_target = 10;

Paint white_times(float k) { return Paint::solid(color(Slot::White).times(k)); }

}  // namespace

void draw_switch(Canvas& canvas, const Rect& r, bool on, bool highlighted, float s) {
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
    const bool sorted = header.sort_column == column;
    const bool hovered = ui.hover.kind == column_head_target && uint8_t(ui.hover.first) == column;
    const Rgba ink = color(sorted ? Slot::Cyan400 : hovered ? Slot::TextBody : Slot::Violet400);
    const float w = ui.fonts.measure(face_bold, text, size, spacing);
    const float start = right_aligned ? x + width - w : x;
    ui.fonts.draw_text(canvas, face_bold, size, start, mid + 0.36f * size, text, ink, 1, spacing);
    if (!sorted) return;
    const float cx = right_aligned ? start - 12 * s : start + w + 12 * s;
    icon::draw(ui.icons, canvas, header.ascending ? icon::ArrowUp : icon::ArrowDown, cx, mid, 12 * s, ink, 1, false);
}

}  // namespace kwz::ui
