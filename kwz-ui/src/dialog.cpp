/*
 * Lays out one modal dialog card, paints it and turns input events into commands. Both ways in,
 * handle_event and draw_dialog, first run settle, which gives new controls a default focus,
 * computes a fresh Layout and corrects the hover when parts have moved. Events are then hit-tested
 * against that Layout, and the Painter draws from one computed the same way, so what shows is what
 * can be pressed. Focus, hover, scroll and wrapped lines live in the Ui between calls. The dialog
 * itself is only read: switch flips and field edits leave as commands.
 */
#include "kwz-ui/src/dialog.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui::dialog {
namespace {

using ui::Command;
using ui::UiCommand;
using Commands = std::vector<UiCommand>;

// Bounds the work in field_tail, which measures characters one by one: a longer value has only its
// last 400 measured.
constexpr size_t field_tail_chars = 400;

// Signature, layout and focus all count through these two helpers, so they agree on which parts
// exist. The cap keeps the highest index at 254, which fits the uint8_t index of a DialogTarget.
size_t row_count(const Dialog& d) { return std::min(d.switches.size(), max_parts); }
size_t button_count(const Dialog& d) { return std::min(d.buttons.size(), max_parts); }

// Identifies the controls by their labels: each label ends with 1, and a 2 parts rows from
// buttons, so row "A" and button "B" give A 1 2 B 1. Switch states, enabled flags, title and
// paragraphs are left out, so a flipped switch or a progress step does not count as another
// dialog.
std::vector<uint8_t> signature(const Dialog& d) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < row_count(d); ++i) {
        out.insert(out.end(), d.switches[i].label.begin(), d.switches[i].label.end());
        out.push_back(1);
    }
    // Pushed even when there are no controls, so a signature is never empty. After reset clears
    // the stored one, the next dialog therefore always counts as another.
    out.push_back(2);
    for (size_t i = 0; i < button_count(d); ++i) {
        out.insert(out.end(), d.buttons[i].label.begin(), d.buttons[i].label.end());
        out.push_back(1);
    }
    return out;
}

// Widths of the buttons in logical units.
std::vector<float> button_widths(Ui& ui, const Dialog& d) {
    // Text is measured at the scaled size and divided back to logical units, then gets 40 units of
    // padding and a floor of 96. At scale 2, a label 160 pixels wide gives 80 + 40 = 120, and one
    // of 70 pixels gives 75, raised to 96.
    std::vector<float> widths;
    const float s = ui.scale;
    for (size_t i = 0; i < button_count(d); ++i)
        widths.push_back(std::max(ui.fonts.measure(face_bold, d.buttons[i].label, 14 * s, 0) / s + 40, 96.0f));
    return widths;
}

// The target under a point: the Back button, else a shown button, else a shown row.
std::optional<DialogTarget> target_at(const Layout& l, float x, float y) {
    // Back sits in the fixed header, so it is tested without shows; buttons and rows scroll and
    // can be hit only while wholly inside the body band.
    if (l.back && contains(*l.back, x, y)) return DialogTarget{2, 0};
    for (size_t i = 0; i < l.buttons.size(); ++i)
        if (l.shows(l.buttons[i]) && contains(l.buttons[i], x, y)) return DialogTarget{1, uint8_t(i)};
    for (size_t i = 0; i < l.rows.size(); ++i)
        if (l.shows(l.rows[i]) && contains(l.rows[i], x, y)) return DialogTarget{0, uint8_t(i)};
    return std::nullopt;
}

// Takes rows and buttons only, with an index inside the layout. Kind 2 has no entry in either
// list; focus_targets never yields it.
const Rect& target_rect(const Layout& l, DialogTarget t) { return t.kind == 0 ? l.rows[t.index] : l.buttons[t.index]; }

// Scrolls the body so the focused control shows whole.
void reveal_focus(Ui& ui, const Layout& l) {
    // Works from the layout made before the key moved the focus. The new scroll is only stored
    // here; the next layout applies it, and settle then sees the parts in new places.
    if (!ui.dialog_focus || l.max_scroll <= 0) return;
    const auto targets = focus_targets(l.rows.size(), l.buttons.size());
    if (*ui.dialog_focus >= targets.size()) return;
    const Rect& r = target_rect(l, targets[*ui.dialog_focus]);
    float scroll = l.scroll;
    // Moves by just the hidden amount: a control starting 20 pixels above the band lowers the
    // scroll by 20, and one ending 20 below it raises the scroll by 20.
    if (r.y < l.body_top) scroll -= l.body_top - r.y;
    else if (r.y + r.h > l.body_bottom) scroll += r.y + r.h - l.body_bottom;
    ui.dialog_scroll = std::clamp(scroll, 0.0f, l.max_scroll);
}

// Rule 2 of the keys: typing into the field; true when the key was taken.
bool field_key(const core::input::KeyDown& key, Commands& out) {
    // Ctrl and logo combinations are left for key_event to handle, as are the named keys not
    // matched below, such as Tab, Enter and the arrows.
    if (key.mods.ctrl || key.mods.logo) return false;
    if (is_key_named(key.key, "Backspace")) {
        out.push_back(UiCommand::of(Command::ThemePasteBackspace));
        return true;
    }
    // Space comes as a named key, not as a char32_t, so the character test below would refuse it.
    if (key.key == core::UiKey::named(core::NamedKey::Space)) {
        out.push_back(UiCommand::with_value(Command::ThemePasteChar, 0x20));
        return true;
    }
    const auto* c = std::get_if<char32_t>(&key.key.value);
    if (!c || text::is_control(*c)) return false;
    out.push_back(UiCommand::with_value(Command::ThemePasteChar, uint32_t(*c)));
    return true;
}

// The order of the steps decides who gets a key: Back first, then the field, then Escape as a
// decline, then focus movement and activation. Each step that takes the key returns, so one key
// gives at most one command.
void key_event(Ui& ui, const core::input::KeyDown& key, const Dialog& d, const Layout& l, Commands& out) {
    using core::NamedKey;
    const auto named = [&](NamedKey k) { return key.key == core::UiKey::named(k); };
    const bool backspace = is_key_named(key.key, "Backspace");
    // With a Back button, Escape goes back instead of declining the dialog. Backspace does so only
    // without a field, since otherwise it has to reach field_key to delete a character.
    if (d.back && (named(NamedKey::Escape) || (key.mods.alt && named(NamedKey::Left)) || (backspace && !d.input))) {
        out.push_back(UiCommand::of(Command::ServicesBack));
        return;
    }
    // While a field is present it takes a plain Space as text, so Enter is the key that then
    // presses the focused control.
    if (d.input && field_key(key, out)) return;
    if (named(NamedKey::Escape)) {
        out.push_back(UiCommand::of(Command::DeclineOffer));
        return;
    }
    const auto targets = focus_targets(l.rows.size(), l.buttons.size());
    const uint64_t n = targets.size();
    if (n == 0) return;
    // The modulo keeps a position from a longer list in range; n is not zero here.
    const uint64_t f = ui.dialog_focus.value_or(0) % n;
    if (named(NamedKey::Space) || named(NamedKey::Enter)) {
        if (ui.dialog_focus && *ui.dialog_focus < n) activate(d.buttons, targets[*ui.dialog_focus], out);
        return;
    }
    const bool tab = is_key_named(key.key, "Tab");
    // Adding n before subtracting keeps the unsigned value from wrapping below zero: with n = 3
    // and f = 0, Left gives (0 + 3 - 1) % 3 = 2, the last control. Shift+Tab must be tested here,
    // as the next branch takes any Tab.
    if (named(NamedKey::Left) || named(NamedKey::Up) || (tab && key.mods.shift)) ui.dialog_focus = (f + n - 1) % n;
    else if (named(NamedKey::Right) || named(NamedKey::Down) || tab) ui.dialog_focus = (f + 1) % n;
}

// A command that acts (a button, a switch, Back, Escape), not typing into the field.
bool acts(const UiCommand& c) {
    return c.tag != uint8_t(Command::ThemePasteChar) && c.tag != uint8_t(Command::ThemePasteBackspace);
}

// The close button is not a DialogTarget, so it is tested before target_at. A press on a disabled
// button still moves the focus there, but activate adds no command for it.
void press(Ui& ui, const core::input::ButtonDown& down, const Dialog& d, const Layout& l, Commands& out) {
    if (down.button != core::input::Button::Left) return;
    if (contains(l.close, down.x, down.y)) {
        out.push_back(UiCommand::of(Command::DeclineOffer));
        return;
    }
    const auto target = target_at(l, down.x, down.y);
    if (!target) return;
    // Back has no place in the focus order, so the focus is cleared and the next sync_focus
    // chooses the default again. Other targets become a position in focus_targets: with two rows,
    // button 1 is position 3.
    if (target->kind == 2) ui.dialog_focus.reset();
    else ui.dialog_focus = target->kind == 0 ? target->index : l.rows.size() + target->index;
    activate(d.buttons, *target, out);
}

}  // namespace

// Records where each character starts, so a cut never splits a multi-byte one, then drops
// characters from the front until the rest fits. The returned width is the sum of single character
// widths, and the caret is placed by it.
std::pair<std::string, float> field_tail(Ui& ui, std::string_view value, float size, float room) {
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < value.size();) {
        starts.push_back(pos);
        text::next_char(value, pos);
    }
    const size_t first = starts.size() > field_tail_chars ? starts.size() - field_tail_chars : 0;
    std::vector<float> widths;
    float total = 0;
    for (size_t i = first; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : value.size();
        widths.push_back(ui.fonts.measure(face_regular, value.substr(starts[i], end - starts[i]), size, 0));
        total += widths.back();
    }
    size_t drop = 0;
    while (widths.size() - drop > 1 && total > room) total -= widths[drop++];
    // An empty value has no starts to index and gives an empty string of width 0. Otherwise the
    // loop above has left at least one width, so first + drop is a valid index.
    const size_t from = starts.empty() ? 0 : starts[first + drop];
    return {std::string(value.substr(from)), total};
}

namespace {

// Holds references only, so it must not outlive the frame's canvas, dialog and layout. The layout
// has to come from settle for the same dialog, because rows and buttons index both side by side.
struct Painter {
    Ui& ui;
    Canvas& canvas;
    const Dialog& d;
    const Layout& l;
    // Left to its default when the struct is built from four values; it reads ui, so ui must stay
    // declared before it.
    float s = ui.scale;

    // The ring shows only in keyboard mode. The target is turned into its place in the focus
    // order, rows first, in the same way as press does.
    bool focused(DialogTarget t) const {
        if (!ui.keyboard_mode || !ui.dialog_focus) return false;
        const uint64_t position = t.kind == 0 ? t.index : l.rows.size() + t.index;
        return *ui.dialog_focus == position;
    }
    bool hovered(DialogTarget t) const {
        return ui.dialog_hover && ui.dialog_hover->kind == t.kind && ui.dialog_hover->index == t.index;
    }

    // Placed from the card, not from the scrolled origin, so it stays put while the body moves.
    void header() {
        // Back is 84 units wide, so 96 leaves a gap of 12 before the title. The 44 taken from the
        // width ends the title 20 units short of the close button.
        const float indent = l.back ? 96 * s : 0;
        draw_modal_title(ui, canvas, l.cl + indent, l.card.y, l.iw - 44 * s - indent, d.title);
        const auto pointer_in = [&](const Rect& r) { return ui.pointer && contains(r, ui.pointer->first, ui.pointer->second); };
        if (l.back) {
            // A stored hover decides when there is one. Without one, as just after another dialog
            // appeared, the pointer's position is tested directly.
            const bool hot = ui.dialog_hover ? ui.dialog_hover->kind == 2 : pointer_in(*l.back);
            ui.draw_back_button(canvas, *l.back, hot);
        }
        draw_close_button(ui, canvas, l.close, !ui.dialog_hover && pointer_in(l.close));
    }

    void paragraphs() {
        // The start at 68, the 21 per line and the 8 between paragraphs are the same figures
        // layout uses for text_bottom; changing them in one place alone would make the text run
        // into the parts below or leave a gap.
        float top = l.card.y + 68 * s - l.scroll;
        const float size = 14 * s;
        for (size_t p = 0; p < ui.dialog_paragraph_lines.size(); ++p) {
            for (const std::string& line : ui.dialog_paragraph_lines[p]) {
                if (l.shows({l.cl, top, l.iw, 21 * s}))
                    ui.fonts.draw_text(canvas, face_regular, size, l.cl, top + 10.5f * s + 0.36f * size, line,
                                       color(Slot::TextMuted), 1, 0);
                // Advances for skipped lines too, so the visible ones keep their places while
                // scrolling.
                top += 21 * s;
            }
            top += 8 * s;
        }
    }

    void progress() {
        if (!d.progress || !l.shows(l.progress)) return;
        const Rect& t = l.progress;
        canvas.fill_round_rect(t, t.h / 2, Paint::solid(color(Slot::White).times(0.22f)), 1);
        // Progress counts in thousandths and is capped at 1000. The fill is never narrower than
        // the bar is high, which keeps its ends round: on a bar 312 wide and 8 high, 250 gives 78
        // and 0 gives 8.
        const float w = std::max(t.w * float(std::min<uint16_t>(*d.progress, 1000)) / 1000, t.h);
        canvas.fill_round_rect({t.x, t.y, w, t.h}, t.h / 2,
                               Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), 1);
    }

    void field() {
        if (!d.input || !l.shows(l.field)) return;
        const Rect& box = l.field;
        const float size = 14 * s, mid = box.y + box.h / 2;
        ui.fonts.draw_text(canvas, face_medium, 12 * s, box.x, box.y - 10 * s + 0.36f * 12 * s, d.input->label,
                           color(Slot::TextDim), 1, 0.4f * s);
        canvas.fill_round_rect(box, 10 * s, Paint::solid(color(Slot::Ink900)), 1);
        canvas.stroke_round_rect(box, 10 * s, s, color(Slot::Cyan500), 0.9f);
        // An empty field shows its placeholder, cut to fit, and no caret.
        if (d.input->text.empty()) {
            const std::string shown = ui.fonts.elide(face_regular, size, d.input->placeholder, box.w - 28 * s);
            ui.fonts.draw_text(canvas, face_regular, size, box.x + 14 * s, mid + 0.36f * size, shown,
                               color(Slot::TextDisabled), 1, 0);
            return;
        }
        // The 28 is the 14 units of padding on both sides. The end of a long value is what stays
        // visible, so the caret drawn after it marks where typing goes on.
        const auto [shown, width] = field_tail(ui, d.input->text, size, box.w - 28 * s);
        ui.fonts.draw_text(canvas, face_regular, size, box.x + 14 * s, mid + 0.36f * size, shown,
                           color(Slot::TextStrong), 1, 0);
        canvas.fill_round_rect({box.x + 14 * s + width + 2 * s, mid - 9 * s, 1.5f * s, 18 * s}, 0.5f * s,
                               Paint::solid(color(Slot::Cyan400)), 0.9f);
    }

    void rows() {
        for (size_t k = 0; k < l.rows.size(); ++k) {
            const Rect& r = l.rows[k];
            if (!l.shows(r)) continue;
            const ui::SwitchRow& row = d.switches[k];
            // Leaves 48 units for the switch and 16 between it and the text.
            const float room = l.iw - 64 * s;
            // Rows under 50 units have no space for two lines: the label is centred and the
            // description dropped. A compact dialog starts at 34, so it never shows descriptions.
            const float label_mid = l.row_height < 50 ? r.y + r.h / 2 : r.y + 20 * s;
            ui.fonts.draw_text(canvas, face_medium, 15 * s, l.cl, label_mid + 0.36f * 15 * s,
                               ui.fonts.elide(face_medium, 15 * s, row.label, room), color(Slot::TextStrong), 1, 0);
            if (l.row_height >= 50 && !row.description.empty())
                ui.fonts.draw_text(canvas, face_regular, 12 * s, l.cl, r.y + 40 * s + 0.36f * 12 * s,
                                   ui.fonts.elide(face_regular, 12 * s, row.description, room), color(Slot::TextDim),
                                   1, 0);
            // Hover covers the whole row but shows on the switch, and the focus ring goes around
            // the switch as well.
            const DialogTarget t{0, uint8_t(k)};
            const Rect& sw = l.switches[k];
            draw_switch(canvas, sw, row.on, hovered(t), s);
            if (focused(t)) draw_focus_ring(canvas, sw, sw.h / 2, s);
        }
    }

    void buttons() {
        for (size_t i = 0; i < l.buttons.size(); ++i) {
            const Rect& r = l.buttons[i];
            if (!l.shows(r)) continue;
            const ui::DialogButton& b = d.buttons[i];
            // A disabled button never looks hovered, yet it can carry the focus ring, because
            // focus_targets does not leave disabled buttons out.
            const DialogTarget t{1, uint8_t(i)};
            draw_pill_button(ui, canvas, r, b.label,
                             {b.primary, hovered(t) && b.enabled, focused(t), b.enabled ? 1.0f : 0.45f});
        }
    }
};

}  // namespace

// The half pixel of slack keeps a part that touches the band's edge from vanishing through float
// rounding.
bool Layout::shows(const Rect& r) const { return r.y >= body_top - 0.5f && r.y + r.h <= body_bottom + 0.5f; }

// Switches are left out because they move with their rows. settle compares this list with the last
// one to notice movement.
std::vector<Rect> Layout::parts() const {
    std::vector<Rect> out = rows;
    out.insert(out.end(), buttons.begin(), buttons.end());
    if (back) out.push_back(*back);
    return out;
}

// The position in this list is what ui.dialog_focus stores, so the order must match the sums in
// press, focused and sync_focus.
std::vector<DialogTarget> focus_targets(size_t rows, size_t buttons) {
    std::vector<DialogTarget> out;
    for (size_t i = 0; i < std::min(rows, max_parts); ++i) out.push_back({0, uint8_t(i)});
    for (size_t i = 0; i < std::min(buttons, max_parts); ++i) out.push_back({1, uint8_t(i)});
    return out;
}

void activate(const std::vector<ui::DialogButton>& buttons, DialogTarget target, Commands& out) {
    switch (target.kind) {
    case 0:
        out.push_back(UiCommand::with_byte(Command::ServicesSwitch, target.index));
        break;
    case 1:
        // The check on enabled is made here for both mouse and keyboard, so neither caller needs
        // its own.
        if (target.index < buttons.size() && buttons[target.index].enabled)
            out.push_back(UiCommand::with_byte(Command::ServicesButton, target.index));
        break;
    case 2:
        out.push_back(UiCommand::of(Command::ServicesBack));
        break;
    default:
        break;
    }
}

Layout layout(Ui& ui, const Dialog& d) {
    const float W = float(ui.width), H = float(ui.height), s = ui.scale;
    Layout l;
    // The card is 32 units narrower than the window, within 280 to 460. A window 400 wide at scale
    // 1 gives a card of 368 and, after 28 of padding on each side, an inner width of 312.
    const float cw = std::clamp(W / s - 32, 280.0f, 460.0f) * s, p = 28 * s;
    l.iw = cw - 2 * p;

    ui.dialog_paragraph_lines.clear();
    size_t lines = 0;
    for (const std::string& paragraph : d.paragraphs) {
        ui.dialog_paragraph_lines.push_back(text::wrap_to_width(ui.fonts, s, face_regular, 14, paragraph, l.iw, 12));
        lines += ui.dialog_paragraph_lines.back().size();
    }
    const size_t P = d.paragraphs.size();
    // Two paragraphs with three lines in all give 72 + 63 + 8 = 143. The test on P also keeps the
    // unsigned P - 1 from wrapping when there are no paragraphs.
    l.text_bottom = 72 + 21 * float(lines) + (P ? 8 * float(P - 1) : 0);
    const float y0 = l.text_bottom + (d.progress ? 24 : 0) + 4;
    // The field takes 66 units: 20 for its label, 40 for the box and 6 below.
    const float rows_top = d.input ? y0 + 66 : y0;

    const size_t rows = row_count(d);
    const std::vector<float> widths = button_widths(ui, d);
    float total = widths.empty() ? 0 : 8 * float(widths.size() - 1);
    for (float w : widths) total += w;
    // Buttons share one line only if all of them fit with gaps of 8; otherwise each gets a
    // full-width line of its own, 50 units apart.
    const bool one_row = total <= l.iw / s;
    const auto buttons_top = [&](float r) { return rows_top + float(rows) * r + 12; };
    const auto content_end = [&](float r) {
        const float y = buttons_top(r);
        if (widths.empty()) return y;
        return one_row ? y + 42 : y + 50 * float(widths.size());
    };
    // Rows shrink in steps of 2, down to 24 at the least, before any scrolling starts. With rows
    // from 147, five rows and one line of buttons, the card needs 229 + 5r; a window 400 high at
    // scale 1 allows 384, so r falls from 60 to 30.
    float r = d.compact ? 34 : 60;
    while ((content_end(r) + 28) * s > H - 16 * s && r > 24 && rows > 0) r -= 2;
    l.row_height = r;
    l.full_height = (content_end(r) + 28) * s;

    // Still too tall: the card keeps to the window and its body scrolls.
    const float ch = l.full_height > H - 16 * s ? std::max(H - 16 * s, 0.0f) : l.full_height;
    const float x = std::max((W - cw) / 2, 0.0f), y = std::max((H - ch) / 2, 8 * s);
    l.card = {x, y, cw, ch};
    l.cl = x + p;
    l.max_scroll = std::max(l.full_height - ch, 0.0f);
    // The clamped value is written back, so a scroll left over from a taller body or a smaller
    // window cannot point past the end.
    l.scroll = ui.dialog_scroll = std::clamp(ui.dialog_scroll, 0.0f, l.max_scroll);
    // The first 60 units hold the title, Back and close, and body parts reaching into them are not
    // shown. This is why the header can be painted without clipping the body.
    l.body_top = y + 60 * s;
    l.body_bottom = y + ch - 8 * s;
    const float top = y - l.scroll;  // the body's origin

    l.close = {x + cw - 52 * s, y + 18 * s, 36 * s, 36 * s};
    if (d.back) l.back = Rect{l.cl, y + 16 * s, 84 * s, 32 * s};
    l.progress = {l.cl, top + (l.text_bottom + 8) * s, l.iw, 8 * s};
    l.field = {l.cl, top + (y0 + 20) * s, l.iw, 40 * s};
    for (size_t k = 0; k < rows; ++k) {
        const float yk = rows_top + float(k) * r;
        // The hit area is wider than the text, reaching to 8 units from the card's edges, and 4
        // units stay free between rows.
        l.rows.push_back({x + 8 * s, top + yk * s, cw - 16 * s, (r - 4) * s});
        l.switches.push_back({l.cl + l.iw - 48 * s, top + (yk + (r - 4) / 2 - 14) * s, 48 * s, 28 * s});
    }
    // A single line of buttons is aligned right: with an inner width of 312 and two buttons of 96,
    // the total is 200 and the first starts at 112.
    float bx = one_row ? l.iw / s - total : 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        const float by = buttons_top(r) + (one_row ? 0 : 50 * float(i));
        const float w = one_row ? widths[i] : l.iw / s;
        l.buttons.push_back({l.cl + bx * s, top + by * s, w * s, 42 * s});
        if (one_row) bx += widths[i] + 8;
    }
    return l;
}

// Leaves focus and scroll alone while a focus is set and the labels are the same, so redraws do
// not undo the user's movement.
bool sync_focus(Ui& ui, const Dialog& d) {
    std::vector<uint8_t> sig = signature(d);
    const bool another = sig != ui.dialog_focus_signature;
    if (ui.dialog_focus && !another) return false;
    ui.dialog_focus_signature = std::move(sig);
    ui.dialog_scroll = 0;
    const size_t rows = row_count(d), buttons = button_count(d);
    if (rows + buttons == 0) {
        ui.dialog_focus.reset();
        return another;
    }
    // The requested focus counts buttons, not rows, so an index past the end or one of a disabled
    // button falls through to the choices below.
    const auto usable = [&](size_t i) { return i < buttons && d.buttons[i].enabled; };
    if (d.focus && usable(*d.focus)) {
        ui.dialog_focus = rows + *d.focus;
        return another;
    }
    // Next comes the first enabled primary button, and failing that position 0: the first row, or
    // the first button when there are no rows.
    for (size_t i = 0; i < buttons; ++i)
        if (d.buttons[i].primary && usable(i)) {
            ui.dialog_focus = rows + i;
            return another;
        }
    ui.dialog_focus = 0;
    return another;
}

// sync_focus has to run before layout, since it may set the scroll back to 0 and layout reads it.
Layout settle(Ui& ui, const Dialog& d) {
    const bool another = sync_focus(ui, d);
    Layout l = layout(ui, d);
    std::vector<Rect> places = l.parts();
    if (!another && places == ui.dialog_part_places) return l;
    // Another dialog: the part hovered in the last one is no part of this one. The same one
    // with its parts moved: what lay under the pointer may be elsewhere now.
    ui.dialog_hover.reset();
    if (!another && ui.pointer) ui.dialog_hover = target_at(l, ui.pointer->first, ui.pointer->second);
    // Either way a tooltip showing belongs to a part gone or moved: its delay starts again at
    // the next tick.
    ui.panel_tooltip_key.reset();
    ui.dialog_part_places = std::move(places);
    return l;
}

// Runs on each frame without a dialog, so it must stay harmless when repeated.
void reset(Ui& ui) {
    ui.dialog_shown = false;
    ui.dialog_focus.reset();
    ui.dialog_paragraph_lines.clear();
    ui.dialog_focus_signature.clear();
    ui.dialog_hover.reset();
    ui.dialog_part_places.clear();
    ui.dialog_scroll = 0;
}

// Settles the layout first, so the event is judged against the dialog passed in now and not the
// one last painted.
void handle_event(Ui& ui, Commands& out, const UiEvent& event, int64_t now, const Dialog& d) {
    ui.now = now;
    ui.needs_redraw = true;
    ui.dialog_shown = true;
    ui.close_menus();  // menus would draw over the dialog
    const Layout l = settle(ui, d);
    namespace in = core::input;
    if (const auto* key = std::get_if<in::KeyDown>(&event)) {
        ui.last_activity = now;
        ui.keyboard_mode = true;
        // The list may already hold commands from earlier events; only those added by this key may
        // end keyboard mode.
        const size_t before = out.size();
        key_event(ui, *key, d, l, out);
        reveal_focus(ui, l);
        // An action started by key leaves the dialog as a click does: a pointer resting on the
        // card leads again, so what comes to lie under it is the part hovered, with its tooltip
        // after a rest, rather than the focused part's tooltip showing over it. A pointer parked
        // off the card hovers nothing there, and the focus keeps its ring.
        const bool on_card = ui.pointer && contains(l.card, ui.pointer->first, ui.pointer->second);
        if (on_card && std::any_of(out.begin() + std::ptrdiff_t(before), out.end(), acts)) ui.keyboard_mode = false;
    } else if (const auto* moved = std::get_if<in::PointerMoved>(&event)) {
        ui.pointer_to(moved->x, moved->y);
        ui.dialog_hover = target_at(l, moved->x, moved->y);
    } else if (const auto* down = std::get_if<in::ButtonDown>(&event)) {
        ui.pointer_to(down->x, down->y);
        press(ui, *down, d, l, out);
    } else if (const auto* wheel = std::get_if<in::Wheel>(&event)) {
        // Only the stored scroll changes here. The next settle lays the body out again, finds the
        // parts moved and looks up what now lies under the pointer.
        ui.dialog_scroll = std::clamp(l.scroll + wheel->dy, 0.0f, l.max_scroll);
    } else if (const auto* resized = std::get_if<in::Resized>(&event)) {
        // The layout above still has the old size; the new one takes effect at the next settle.
        ui.set_size(resized->width, resized->height, resized->scale);
    } else if (const auto* focus = std::get_if<in::Focus>(&event)) {
        ui.window_focused = focus->focused;
    }
}

}  // namespace kwz::ui::dialog

namespace kwz::ui {

void draw_dialog(Ui& ui, Canvas& canvas, const ui::ViewModel& view) {
    if (!view.services_panel) {
        dialog::reset(ui);
        return;
    }
    const Dialog& d = *view.services_panel;
    ui.dialog_shown = true;
    ui.close_menus();  // menus would draw over the dialog
    // Must come before painting, because it also refills the wrapped lines that the Painter reads
    // from the Ui.
    const dialog::Layout l = dialog::settle(ui, d);
    draw_modal_card(canvas, l.card, float(ui.width), float(ui.height), ui.scale);
    dialog::Painter paint{ui, canvas, d, l};
    paint.header();
    paint.paragraphs();
    paint.progress();
    paint.field();
    paint.rows();
    paint.buttons();
}

}  // namespace kwz::ui
