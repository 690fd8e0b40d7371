#pragma once
// The tag editor form: typing and keys, clicks, saving into a save request, the geometry that
// drawing and hit testing share, and a text report of the form for diagnostics and tests.
#include <optional>
#include <string>
#include <vector>

#include "kwz-ui/src/ui.h"

namespace kwz::ui {

struct TagFormButton {
    std::string label;  // empty: an icon button
    Rect rect;
    bool primary = false;
    uint8_t icon = 0;
    uint8_t index = 0;  // 0 Save, 1 Cancel or Close, 2 Replace, 3 Remove
};

struct TagFormLayout {
    std::vector<Rect> boxes;  // one per field, in field order
    std::vector<std::pair<float, float>> labels;  // label x and the line its text sits on, per field
    std::vector<TagFormButton> buttons;
    bool read_only = false;
    Rect form;
    float content_x = 0, content_width = 0;
    Rect cover;
    float title_y = 0;
    float cover_buttons_x = 0, cover_buttons_y = 0;
    float text_line_y = 0, text_width = 0;
    // The form's note, under the subtitle: its first line and width.
    bool note_shown = false;
    float note_x = 0, note_y = 0, note_width = 0;
};

// None when no form is open; window size in logical pixels.
std::optional<TagFormLayout> draw_tag_form(Ui& ui, float width, float height);

namespace tag_form {
inline constexpr float note_size = 13.5f;
inline constexpr std::string_view saving_text = "Saving tags\u2026";
// What the form says under its subtitle: why it cannot be edited, that it is being saved, or
// why its last save failed.
std::optional<std::string_view> note(const TagForm& form);
// The label above field i: "of" after its number, else the total's own name.
std::string_view field_label(const std::vector<TagFormRequest::Field>& fields, size_t i);
// Typing into the focused field: control characters are skipped, a digit field takes four
// digits, a text field as much as the library keeps of a tag text (64 KB): more would be
// written into the file yet read back cut.
void type_text(TagForm& form, std::string_view text);
// The focused text field has no room for another character; the form says so.
bool field_full(const TagForm& form);
inline constexpr std::string_view field_full_text = "This field is full: a tag keeps at most 64 KB of text";
// Keys while the form is open; the form may close.
void key(Ui& ui, const core::input::KeyDown& key);
// A field row (kind 26) or button (kind 27) clicked.
void click(Ui& ui, uint8_t kind, uint64_t index);
// An editable form with changes leaves a save request and waits for its outcome; any other
// form closes.
void save(Ui& ui);
// The form as JSON: its texts, fields, values and layout at the window's size.
std::string report(Ui& ui);
std::string report(const TagForm& form, const TagFormLayout& layout);
}  // namespace tag_form

}  // namespace kwz::ui
