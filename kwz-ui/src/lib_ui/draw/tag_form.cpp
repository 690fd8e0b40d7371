// The tag editor form as a card over the dimmed library: title and subtitle, the form's note
// (why it cannot be edited, that it is being saved, or why its save failed), the labelled
// field boxes (focused, edited or plain) with the caret, the cover block and the buttons, all
// at the rectangles the form's hit test uses.
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui {
namespace {

constexpr uint8_t button_target = 27;
constexpr uint8_t replace_icon = 37, keep_icon = 16;

void draw_caps_label(Painter& p, float x, float line_y, std::string_view label) {
    p.text(face_bold, 10.5f * p.s, x, line_y, text::to_upper(label), color(Slot::Violet400), 1, 1.4f * p.s);
}

void draw_field(Painter& p, const TagForm& form, const TagFormLayout& l, size_t i) {
    const float s = p.s;
    const TagFormRequest::Field& field = form.request.fields[i];
    const std::string& value = form.values[i];
    const Rect& K = l.boxes[i];
    draw_caps_label(p, l.labels[i].first, l.labels[i].second, tag_form::field_label(form.request.fields, i));
    const bool edited = trimmed(value) != trimmed(field.text);
    const bool focused = i == form.focused && form.editable();
    if (focused) p.canvas.draw_shadow(K, 10 * s, 0, 10 * s, color(Slot::Cyan500), 0.28f);
    p.canvas.fill_round_rect(K, 10 * s, Paint::solid(color(Slot::Ink900)), 1);
    if (focused) {
        p.canvas.stroke_round_rect(K, 10 * s, 2 * s, color(Slot::FocusRing), 1);
    } else {
        p.canvas.stroke_round_rect(K, 10 * s, s, edited ? color(Slot::Violet400).times(0.9f) : color(Slot::BorderSubtle), 1);
    }
    const float x = K.x + 12 * s, cy = K.y + K.h / 2;
    float end = x;
    if (!value.empty()) {
        // The focused field shows the end it is typed at, as long as it is; the others their start.
        const std::string shown = focused ? dialog::field_tail(p.ui, value, 14 * s, K.w - 24 * s).first
                                          : p.elide(face_regular, 14 * s, value, K.w - 24 * s);
        p.text(face_regular, 14 * s, x, cy, shown, color(Slot::TextStrong));
        end = x + p.measure(face_regular, 14 * s, shown) + s;
    } else if (field.mixed) {
        p.text(face_regular, 14 * s, x, cy, "Different", color(Slot::TextDim));
    }
    if (focused && caret_shown(p.ui.now)) p.canvas.fill_rect({end, cy - 9 * s, 1.5f * s, 18 * s}, Paint::solid(color(Slot::Cyan400)), 1);
}

std::string cover_note(const TagForm& form) {
    switch (form.cover_choice) {
    case cover_choice::remove: return "The cover will be removed.";
    case cover_choice::replace: return "New cover: " + form.cover_name;
    default: return form.request.cover != 0 ? "The cover stays." : "No cover yet.";
    }
}

void draw_cover_block(Painter& p, const TagForm& form, const TagFormLayout& l) {
    const float s = p.s;
    const Rect& V = l.cover;
    draw_caps_label(p, V.x, V.y - 6 * s, "Cover");
    // A replacement shows the picked picture; the replace mark only stands in for one that
    // could not be made into a thumbnail.
    const bool replacing = form.cover_choice == cover_choice::replace;
    const uint64_t shown = form.cover_choice == cover_choice::keep ? form.request.cover
                           : replacing                             ? form.cover_preview
                                                                   : 0;
    draw_cover(p, V, 8 * s, shown, 7, 1);
    if (replacing && form.cover_preview == 0)
        p.icon(replace_icon, V.x + V.w / 2, V.y + V.h / 2, 22 * s, color(Slot::Cyan400));
    // The note sits on the line above the cover buttons.
    const float width = std::max(l.text_width, 40 * s);
    p.text(face_regular, 13 * s, l.cover_buttons_x, l.cover_buttons_y - 8 * s,
           p.elide(face_regular, 13 * s, cover_note(form), width), color(Slot::TextMuted));
}

void draw_buttons(Painter& p, const TagForm& form, const TagFormLayout& l) {
    for (const TagFormButton& b : l.buttons) {
        PageButton shown{b.label, b.rect, b.primary, b.icon, b.index};
        if (b.index == 3 && form.cover_choice == cover_choice::remove) {
            if (!shown.label.empty()) shown.label = "Keep";
            shown.icon = keep_icon;
        }
        const HoverTarget target{button_target, b.index, 0};
        draw_round_button(p, shown, p.ui.hover.eq(target), p.ui.is_pressed(target));
    }
}

}  // namespace

void draw_tag_form_card(Painter& p) {
    const auto layout = draw_tag_form(p.ui, float(p.ui.width), float(p.ui.height));
    if (!layout) return;
    const TagFormLayout& l = *layout;
    const TagForm& form = *p.ui.tag_form;
    p.ui.tag_form_report = tag_form::report(form, l);
    const float s = p.s;
    const Rect& C = l.form;
    draw_modal_card(p.canvas, C, float(p.ui.width), float(p.ui.height), s);
    p.text(face_bold, 20 * s, C.x + 28 * s, l.title_y, p.elide(face_bold, 20 * s, form.request.heading, C.w - 56 * s),
           color(Slot::TextStrong), 1, -0.2f * s);
    // A full field says so where the subtitle stands, as long as it stays full.
    const bool full = tag_form::field_full(form);
    p.text(face_regular, 12.5f * s, C.x + 28 * s, l.title_y + 22 * s,
           p.elide(face_regular, 12.5f * s, full ? tag_form::field_full_text : form.request.subtitle, C.w - 56 * s),
           color(full ? Slot::Warning : Slot::TextDim));
    if (const auto note = tag_form::note(form); note && l.note_shown) {
        const float size = tag_form::note_size;
        const auto lines = text::wrap_to_width(p.ui.fonts, s, face_regular, size, *note, l.note_width, 4);
        const Slot ink = form.saving && !form.request.root_error ? Slot::TextMuted : Slot::Warning;
        for (size_t i = 0; i < lines.size(); ++i)
            p.text(face_regular, size * s, l.note_x, l.note_y + 20 * s * float(i), lines[i], color(ink));
    }
    for (size_t i = 0; i < form.request.fields.size() && i < form.values.size(); ++i) draw_field(p, form, l, i);
    draw_cover_block(p, form, l);
    draw_buttons(p, form, l);
}

}  // namespace kwz::ui
