/*
 * Runs the tag editing form held in `ui.tag_form`: keys and clicks change its values and focus,
 * and the layout function turns window size, scale and field list into rectangles without painting
 * anything. `form.request.fields` and `form.values` run in parallel by position, so code that
 * touches both checks both lengths. Saving compares the two, queues the differences on
 * `ui.tag_saves` and leaves the form open, marked as saving. `key`, `click` and `save` dereference
 * `ui.tag_form` unchecked and need an open form, while `draw_tag_form` and `report(Ui&)` accept a
 * closed one.
 */
#include "kwz-ui/src/lib_ui/tagform/tagform.h"

#include <algorithm>
#include <cstdio>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/tags.h"
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/text.h"

namespace kwz::ui {
namespace {

// Field numbers follow the order of the table in `json_key`: title is 0, track_no is 5 and year is
// 9, so everything from 5 up holds digits.
constexpr uint8_t first_digit_field = 5;
constexpr size_t most_digits = 4;

bool digit_field(uint8_t field) { return field >= first_digit_field; }

// The focused field's number, while the form takes typing.
std::optional<uint8_t> typing_field(const TagForm& form) {
    // Both lengths are checked here so that callers that get a field back can index
    // `form.values[form.focused]` directly.
    if (!form.editable() || form.focused >= form.request.fields.size() || form.focused >= form.values.size())
        return std::nullopt;
    return uint8_t(form.request.fields[form.focused].field);
}

// Field positions per row: Title alone, other text fields in pairs on wide forms, then one
// row of every digit field.
std::vector<std::vector<size_t>> form_rows(const TagForm& form, bool pairs) {
    std::vector<std::vector<size_t>> rows;
    std::vector<size_t> digits;
    // Title is field 0 and is neither paired nor joined by another. On a wide form, fields 0, 1,
    // 2, 3, 5, 6 give the rows {0}, {1, 2}, {3}, {4, 5} by position: the digit fields wait in
    // `digits` and come last wherever they stood in the request.
    for (size_t i = 0; i < form.request.fields.size(); ++i) {
        const auto f = uint8_t(form.request.fields[i].field);
        if (digit_field(f)) {
            digits.push_back(i);
        } else if (pairs && f != 0 && !rows.empty() && rows.back().size() == 1 &&
                   uint8_t(form.request.fields[rows.back()[0]].field) != 0) {
            rows.back().push_back(i);
        } else {
            rows.push_back({i});
        }
    }
    if (!digits.empty()) rows.push_back(std::move(digits));
    return rows;
}

void append_rect(std::string& out, const Rect& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"x\":%.1f,\"y\":%.1f,\"w\":%.1f,\"h\":%.1f}", double(r.x), double(r.y),
                  double(r.w), double(r.h));
    out += buf;
}

std::string_view json_key(uint8_t field) {
    static constexpr std::string_view keys[] = {"title",  "artist",   "album",       "album_artist", "genre",
                                                "track_no", "track_total", "disc_no", "disc_total", "year"};
    return field < std::size(keys) ? keys[field] : "";
}

// Destroys the TagForm, so a reference to it held by the caller is dead once this returns.
void close_form(Ui& ui) {
    ui.tag_form.reset();
    ui.needs_redraw = true;
}

void move_focus(TagForm& form, bool back) {
    const uint64_t n = form.request.fields.size();
    if (n == 0) return;
    // Adding n - 1 instead of subtracting 1 keeps the unsigned sum from going below zero: with
    // five fields, back from 0 gives (0 + 4) % 5 = 4.
    form.focused = back ? (form.focused + n - 1) % n : (form.focused + 1) % n;
}

}  // namespace

std::optional<TagFormLayout> draw_tag_form(Ui& ui, float width, float height) {
    if (!ui.tag_form) return std::nullopt;
    const TagForm& form = *ui.tag_form;
    const float s = ui.scale;
    TagFormLayout l;
    l.read_only = !form.editable();
    // The lower bound is applied last and wins, so a very narrow window gets a card wider than
    // itself. At scale 1, a window 1000 wide gives W = 700 and C = 644; one 500 wide gives W =
    // 468, which is under 560, so text fields are not paired.
    const float W = std::max(std::min(width - 32 * s, 700 * s), 280 * s), C = W - 56 * s;
    const auto rows = form_rows(form, W >= 560 * s);
    const float n_rows = float(std::max<size_t>(rows.size(), 1));
    // Room for the note under the subtitle: two lines, or as many as it needs up to four.
    const auto note = tag_form::note(form);
    // A one-line note reserves two lines as well, so the rows below stay put when the note changes
    // between one line and two.
    const size_t note_lines =
        note ? std::max<size_t>(text::wrap_to_width(ui.fonts, s, face_regular, tag_form::note_size, *note, C, 4).size(), 2) : 0;
    const float header = (84 + 20 * float(note_lines)) * s;
    // Rows share the height left after the outer margin, header, cover strip and button strip. At
    // scale 1 with no note and four rows, a window 500 high leaves 238, or 59.5 a row. The floor
    // of 54 means a low window can get a card taller than itself. `n_rows` is at least 1, so a
    // form without fields does not divide by zero.
    const float U = std::clamp((height - 24 * s - header - 84 * s - 70 * s) / n_rows, 54 * s, 70 * s);
    const float F = header + float(rows.size()) * U + 84 * s + 70 * s;
    // Two fifths of the spare height go above the card, but at least 12. In the 500 high example F
    // is 476, and 24 * 0.4 = 9.6 is raised to 12.
    const float T = std::max((height - F) * 0.4f, 12 * s), X = (width - W) * 0.5f, L = X + 28 * s;
    l.form = {X, T, W, F};
    l.content_x = L;
    l.content_width = C;
    l.title_y = T + 42 * s;
    // Sized up front because the rows are filled by field position, which need not rise from row
    // to row once the digit fields are moved to the end.
    l.boxes.resize(form.request.fields.size());
    l.labels.resize(form.request.fields.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const float y = T + header + float(r) * U, n = float(rows[r].size());
        // n boxes share the width less the n - 1 gaps between them: with C = 644 at scale 1, a
        // pair gets 315 each and five digit fields 117.6 each.
        float box_w = (C - 14 * s * (n - 1)) / n;
        // Looking at the first field is enough, as `form_rows` does not mix digit and text fields
        // in a row.
        if (digit_field(uint8_t(form.request.fields[rows[r][0]].field))) box_w = std::min(box_w, 120 * s);
        for (size_t j = 0; j < rows[r].size(); ++j) {
            const float x = L + float(j) * (box_w + 14 * s);
            l.labels[rows[r][j]] = {x, y + 12 * s};
            l.boxes[rows[r][j]] = {x, y + 20 * s, box_w, 38 * s};
        }
    }
    const float bottom = T + header + float(rows.size()) * U;
    l.cover = {L, bottom + 8 * s, 56 * s, 56 * s};
    l.cover_buttons_x = L + 72 * s;
    l.cover_buttons_y = bottom + 22 * s;
    l.text_line_y = T + 42 * s;
    l.text_width = C - 72 * s;
    l.note_shown = note.has_value();
    l.note_x = L;
    l.note_y = T + 92 * s;
    l.note_width = C;
    const float by = T + F - 58 * s, right = X + W - 28 * s;
    if (l.read_only) {
        // Close carries the same index as Cancel, so `click` needs no separate case for a
        // read-only form.
        l.buttons.push_back({"Close", {right - 110 * s, by, 110 * s, 38 * s}, true, 15, 1});
        return l;
    }
    l.buttons.push_back({"Save", {right - 120 * s, by, 120 * s, 38 * s}, true, 16, 0});
    l.buttons.push_back({"Cancel", {right - 240 * s, by, 110 * s, 38 * s}, false, 15, 1});
    // On a narrower card the two cover buttons become 40 wide with an empty label; their indexes,
    // by which `click` tells them apart, stay the same.
    const bool labelled = W >= 460 * s;
    float x = l.cover_buttons_x;
    for (const auto& [label, least, icon, index] :
         {std::tuple{std::string_view("Replace\u2026"), 120.0f, uint8_t(37), uint8_t(2)},
          std::tuple{std::string_view("Remove"), 110.0f, uint8_t(38), uint8_t(3)}}) {
        const float w = labelled ? std::max(ui.fonts.measure(face_medium, label, 13 * s, 0) + 54 * s, least * s) : 40 * s;
        l.buttons.push_back({labelled ? std::string(label) : "", {x, l.cover_buttons_y, w, 38 * s}, false, icon, index});
        x += w + 8 * s;
    }
    return l;
}

namespace tag_form {

std::string_view field_label(const std::vector<TagFormRequest::Field>& fields, size_t i) {
    static constexpr std::string_view labels[] = {"Title", "Artist", "Album", "Album artist", "Genre",
                                                  "Track", "of",     "Disc",  "of",           "Year"};
    if (i >= fields.size()) return "";
    const auto field = fields[i].field;
    // "of" reads only right after its number; an album's form has the disc total alone.
    const auto number = field == TagFormField::TrackTotal  ? TagFormField::TrackNumber
                        : field == TagFormField::DiscTotal ? TagFormField::DiscNumber
                                                           : field;
    // `number` differs from `field` just for the two totals, so the return below has two names to
    // choose from and no other field gets there.
    if (number != field && (i == 0 || fields[i - 1].field != number))
        return field == TagFormField::TrackTotal ? "Track total" : "Disc total";
    return size_t(field) < std::size(labels) ? labels[size_t(field)] : "";
}

void type_text(TagForm& form, std::string_view text) {
    const std::optional<uint8_t> typed_into = typing_field(form);
    if (!typed_into) return;
    const uint8_t field = *typed_into;
    std::string& value = form.values[form.focused];
    // Counts what the field already holds, so the limit applies to the whole value and not to one
    // call. Typing "a985" into "19" skips the letter, appends 9 and 8, and stops at 5, leaving
    // "1998".
    size_t digits = digit_field(field) ? text::char_count(value) : 0;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = text::next_char(text, pos);
        if (text::is_control(c) || (digit_field(field) && (c < U'0' || c > U'9'))) continue;
        if (digit_field(field) && digits++ == most_digits) return;
        const size_t before = value.size();
        core::append_utf8(value, uint32_t(c));
        // A character's encoded length varies, so it is appended first and measured after. Going
        // back to `before` removes all of its bytes, and the value does not end in part of a
        // character.
        if (value.size() > demux::max_text_bytes) {
            value.resize(before);
            return;
        }
    }
}

bool field_full(const TagForm& form) {
    constexpr size_t longest_char = 4;  // bytes of UTF-8
    const std::optional<uint8_t> field = typing_field(form);
    // Assumes the longest encoding, so this can turn true up to three bytes before `type_text`
    // refuses a one-byte character.
    return field && !digit_field(*field) && form.values[form.focused].size() + longest_char > demux::max_text_bytes;
}

void key(Ui& ui, const core::input::KeyDown& k) {
    TagForm& form = *ui.tag_form;
    ui.needs_redraw = true;
    using core::NamedKey;
    if (const auto* c = std::get_if<char32_t>(&k.key.value)) {
        // A character pressed with Ctrl or Alt is dropped, so a shortcut does not type its letter.
        if (!k.mods.ctrl && !k.mods.alt) {
            std::string typed;
            core::append_utf8(typed, uint32_t(*c));
            type_text(form, typed);
        }
    } else if (k.key == core::UiKey::named(NamedKey::Space)) {
        type_text(form, " ");
    } else if (k.key == core::UiKey::named(NamedKey::Enter)) {
        // Either call may destroy the form, so `form` must not be used after this branch.
        if (form.editable()) save(ui);
        else close_form(ui);
    } else if (k.key == core::UiKey::named(NamedKey::Escape)) {
        close_form(ui);
    } else if (k.key == core::UiKey::named(NamedKey::Up) || k.key == core::UiKey::named(NamedKey::Down)) {
        move_focus(form, k.key == core::UiKey::named(NamedKey::Up));
    } else if (is_key_named(k.key, "Tab")) {
        move_focus(form, k.mods.shift);
    } else if (is_key_named(k.key, "Backspace") && form.editable() && form.focused < form.values.size()) {
        // Unlike the typing branches, which leave the checks to `type_text`, this one edits the
        // value directly and so tests editability and range itself.
        text::pop_char(form.values[form.focused]);
    }
}

void click(Ui& ui, uint8_t kind, uint64_t index) {
    TagForm& form = *ui.tag_form;
    ui.needs_redraw = true;
    if (kind == 26) {
        // An index past the end focuses the last field. The test for no fields comes first because
        // size() - 1 would wrap around on an empty list.
        if (!form.request.fields.empty()) form.focused = std::min<uint64_t>(index, form.request.fields.size() - 1);
        return;
    }
    switch (index) {
    case 0: save(ui); break;
    case 1: close_form(ui); break;
    // Just raises a flag; the form itself does not change until a cover has been picked.
    case 2: ui.cover_pick_wanted = true; break;
    case 3:
        // Remove toggles: pressed twice it returns to keep, and pressed after a replacement was
        // chosen it turns to remove. Either way the chosen picture's name and preview are dropped.
        form.cover_choice = form.cover_choice == cover_choice::remove ? cover_choice::keep : cover_choice::remove;
        form.cover_name.clear();
        form.cover_preview = 0;
        break;
    default: break;
    }
}

std::optional<std::string_view> note(const TagForm& form) {
    // The order is the precedence: a reason that rules out editing hides the saving text, which in
    // turn hides an earlier failure.
    if (form.request.root_error) return *form.request.root_error;
    if (form.saving) return saving_text;
    return form.failure;
}

void save(Ui& ui) {
    TagForm& form = *ui.tag_form;
    if (!form.editable()) return close_form(ui);
    TagSaveRequest edit{form.request.album ? 1u : 0u, form.request.target_id, {}, form.cover_choice};
    for (size_t i = 0; i < form.request.fields.size() && i < form.values.size(); ++i) {
        // Both sides are trimmed before comparing, so "Rock " against "Rock" is no change. A field
        // emptied or left with just spaces is sent as nullopt instead of an empty string.
        std::string now = trimmed(form.values[i]);
        if (now == trimmed(form.request.fields[i].text)) continue;
        edit.changes.emplace_back(form.request.fields[i].field, now.empty() ? std::nullopt : std::optional(std::move(now)));
    }
    if (edit.changes.empty() && edit.cover_choice == cover_choice::keep) return close_form(ui);
    form.saving = true;
    // `note` puts saving ahead of failure, so an old failure left here would show again once
    // saving ends.
    form.failure.reset();
    ui.needs_redraw = true;
    ui.tag_saves.push_back(std::move(edit));
}

std::string report(Ui& ui) {
    const auto layout = draw_tag_form(ui, float(ui.width), float(ui.height));
    // A layout is returned only for an open form, so this test also covers the dereference of
    // `ui.tag_form`.
    return layout ? report(*ui.tag_form, *layout) : std::string();
}

std::string report(const TagForm& form, const TagFormLayout& layout) {
    // Indexed by the numeric cover choice; a value above 2 is reported as Replace.
    static constexpr std::string_view covers[] = {"Keep", "Remove", "Replace"};
    std::string out = "{\"title\":" + text::quoted(form.request.heading) + ",\"subtitle\":" +
                      text::quoted(form.request.subtitle) + ",\"read_only\":" +
                      (form.request.root_error ? text::quoted(*form.request.root_error) : "null") + ",\"cover\":\"" +
                      std::string(covers[std::min<size_t>(form.cover_choice, 2)]) +
                      "\",\"cover_name\":" + text::quoted(form.cover_name) + ",\"card\":";
    append_rect(out, layout.form);
    out += ",\"fields\":[";
    for (size_t i = 0; i < form.request.fields.size(); ++i) {
        const TagFormRequest::Field& f = form.request.fields[i];
        if (i > 0) out += ',';
        out += "{\"key\":\"" + std::string(json_key(uint8_t(f.field))) + "\",\"value\":" +
               text::quoted(i < form.values.size() ? form.values[i] : "") + ",\"orig\":" + text::quoted(f.text) +
               ",\"mixed\":" + (f.mixed ? "true" : "false") + ",\"focus\":" +
               (i == form.focused ? "true" : "false") + ",\"rect\":";
        // The layout must have been computed for this same form, since its boxes are indexed by
        // the form's field positions.
        append_rect(out, layout.boxes[i]);
        out += '}';
    }
    out += "],\"buttons\":[";
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const TagFormButton& b = layout.buttons[i];
        if (i > 0) out += ',';
        out += "{\"id\":" + std::to_string(b.index) + ",\"label\":" + text::quoted(b.label) + ",\"rect\":";
        append_rect(out, b.rect);
        out += '}';
    }
    return out + "]}";
}

}  // namespace tag_form
}  // namespace kwz::ui
