/*
 * Lays out, scrolls and draws the shortcut card, and handles its input. Geometry and wrapped rows
 * are computed afresh from the window size, scale and flags on each call, so drawing and the
 * scroll limit agree as long as both get the same flags. Ui::page_event sends each event to a key,
 * press, move or release helper, and these share page_state: 255 is closed, 2 open and idle, 0
 * pressed on the content, 1 dragging. Scroll offsets are in canvas pixels, already multiplied by
 * the scale.
 */
#include "kwz-ui/src/shortcut_page.h"

#include <algorithm>
#include <cmath>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/help.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// Both constants are unscaled; they are multiplied by ui.scale where used.
constexpr float line_step = 48;
constexpr float drag_threshold = 6;

// The flags go into help::sections and help::tips, so they can change the content height and with
// it the scroll limit.
PageFlags flags_of(const ui::ViewModel& view) { return {view.can_edit_tags, view.can_quit}; }

// Wraps every row again to get the height. Content that fits gives 0, never a negative limit,
// which set_page_scroll needs for its clamp.
float max_scroll(Ui& ui, PageFlags flags) {
    return std::max(shortcut_page_rows(ui, flags).total - shortcut_page_geometry(ui).content.h, 0.0f);
}

// Escape closes with any modifiers held. The character keys refuse Ctrl, Alt and Logo but allow
// Shift, which typing ? or H may need.
bool closes_page(const core::input::KeyDown& key) {
    if (key.key == core::UiKey::named(core::NamedKey::Escape)) return true;
    const bool plain = !key.mods.ctrl && !key.mods.alt && !key.mods.logo;
    return plain && (key.key.is_character(U'?') || key.key.is_character(U'H') || key.key.is_character(U'h'));
}

void page_key(Ui& ui, const core::input::KeyDown& key, PageFlags flags) {
    ui.keyboard_mode = true;
    if (closes_page(key)) {
        ui.page_state = 255;
        return;
    }
    // When the page is closed, set_page_scroll ignores the call; Home and End write page_scroll
    // directly, so they need this check of their own.
    const bool open = ui.page_state != 255;
    const float s = ui.scale, c = open ? ui.page_scroll : 0;
    // A page step keeps 24 scaled pixels of the old view in sight: a 584 px content area at scale
    // 1 moves by 560. The floor of one line step keeps the step positive when the window is so low
    // that the content height falls to 24 or less.
    const float page = std::max(shortcut_page_geometry(ui).content.h - 24 * s, line_step * s);
    auto to = [&](float v) { ui.set_page_scroll(v, flags.tag_editing, flags.can_quit); };
    using core::NamedKey;
    if (const auto* named = std::get_if<NamedKey>(&key.key.value)) {
        switch (*named) {
        case NamedKey::Space: to(key.mods.shift ? c - page : c + page); break;
        case NamedKey::Up: to(c - line_step * s); break;
        case NamedKey::Down: to(c + line_step * s); break;
        case NamedKey::Home:
            if (open) ui.page_scroll = 0;
            break;
        case NamedKey::End:
            if (open) ui.page_scroll = max_scroll(ui, flags);
            break;
        default: break;
        }
    } else if (is_key_named(key.key, "PageUp")) {
        to(c - page);
    } else if (is_key_named(key.key, "PageDown")) {
        to(c + page);
    }
}

void page_press(Ui& ui, const core::input::ButtonDown& down) {
    ui.pointer_to(down.x, down.y);
    if (down.button != core::input::Button::Left) return;
    const PageGeometry g = shortcut_page_geometry(ui);
    // The close button lies inside the card, so it is tested along with everything outside the
    // card. A press on the title or footer band does neither this nor start a drag.
    if (contains(g.close, down.x, down.y) || !contains(g.card, down.x, down.y)) {
        ui.page_state = 255;
    } else if (contains(g.content, down.x, down.y) && ui.page_state != 255) {
        // Records where the drag began; state 0 means pressed but not yet moved far enough to
        // scroll.
        ui.page_drag_y = down.y;
        ui.page_drag_scroll = ui.page_scroll;
        ui.page_state = 0;
    }
}

void page_move(Ui& ui, float x, float y, PageFlags flags) {
    ui.pointer_to(x, y);
    if (ui.page_state != 0 && ui.page_state != 1) return;
    // The distance is measured from the press, not from the last move, so pushing past either end
    // builds up no error. At scale 1, a press at y 300 with scroll 100 ignores a move to 295 (5
    // px), while a move to 290 sets scroll 110. Once in state 1 the threshold no longer applies,
    // so the content also follows the pointer back to its start.
    const float d = ui.page_drag_y - y;
    if (ui.page_state == 0 && std::fabs(d) <= drag_threshold * ui.scale) return;
    ui.page_state = 1;
    ui.set_page_scroll(ui.page_drag_scroll + d, flags.tag_editing, flags.can_quit);
}

// Ends a press or drag. State 255 must be kept, or letting go of the button that closed the page
// would open it again.
void release(Ui& ui) {
    if (ui.page_state != 255) ui.page_state = 2;
}

// A row's lines, either column.
void draw_lines(Ui& ui, Canvas& canvas, const std::vector<std::string>& lines, uint8_t face, float size, float x,
                float top, Slot slot) {
    const float s = ui.scale;
    // The 20 px line pitch must match the row heights computed in shortcut_page_rows, or wrapped
    // lines would run into the next row.
    for (size_t i = 0; i < lines.size(); ++i)
        ui.fonts.draw_text(canvas, face, size * s, x, top + 14 * s + 20 * s * float(i) + 0.36f * size * s, lines[i],
                           color(slot), 1, 0);
}

// k is the key column's width, already scaled. The description starts 12 scaled pixels after it,
// the same gap that shortcut_page_rows takes off the wrapping width.
void draw_row(Ui& ui, Canvas& canvas, const HelpPageRow& row, const Rect& content, float top, float k) {
    const float s = ui.scale;
    switch (row.kind) {
    case HelpPageRow::Kind::Heading:
        ui.fonts.draw_text(canvas, face_bold, 11 * s, content.x, top + 8 * s + 0.36f * 11 * s, text::to_upper(row.heading),
                           color(Slot::Violet400), 1, 1.6f * s);
        canvas.fill_rect({content.x, top + 20 * s, content.w - 10 * s, s}, Paint::solid(color(Slot::BorderSubtle)), 1);
        break;
    case HelpPageRow::Kind::Entry:
        draw_lines(ui, canvas, row.keys, face_mono, 12, content.x, top, Slot::Cyan400);
        draw_lines(ui, canvas, row.lines, face_regular, 14, content.x + k + 12 * s, top, Slot::TextBody);
        break;
    case HelpPageRow::Kind::Tip:
        draw_lines(ui, canvas, row.lines, face_regular, 14, content.x, top, Slot::TextBody);
        break;
    case HelpPageRow::Kind::End:
        break;
    }
}

// Re-covers rows scrolled under the title or the footer: rounded outer corners, square inner.
void cover_bands(Canvas& canvas, const PageGeometry& g, float s) {
    // Rows crossing an edge of the content area are drawn whole, so this must run after the rows
    // and before the title and footer texts. With the geometry's numbers the top band is 64 scaled
    // pixels high and the bottom one 40.
    const Rect& c = g.card;
    const Paint ink = Paint::solid(color(Slot::Ink800));
    const float top_h = g.content.y - c.y, bottom_y = g.content.y + g.content.h, bottom_h = c.y + c.h - bottom_y;
    canvas.fill_round_rect({c.x, c.y, c.w, top_h}, 22 * s, ink, 1);
    canvas.fill_rect({c.x, c.y + 30 * s, c.w, top_h - 30 * s}, ink, 1);
    canvas.fill_round_rect({c.x, bottom_y, c.w, bottom_h}, 22 * s, ink, 1);
    canvas.fill_rect({c.x, bottom_y, c.w, bottom_h - 30 * s}, ink, 1);
    const Paint hairline = Paint::solid(color(Slot::BorderSubtle));
    canvas.fill_rect({c.x + s, g.content.y - s, c.w - 2 * s, s}, hairline, 1);
    canvas.fill_rect({c.x + s, bottom_y, c.w - 2 * s, s}, hairline, 1);
}

}  // namespace

// At scale 1 a 1280 x 720 window gives a 760 x 688 card at (260, 16), a margin of 28 and a 704 x
// 584 content area at (288, 80). The height is finally capped by the window's; the width has a
// floor of 260 scaled pixels instead, and a card wider than the window starts at x 0.
PageGeometry shortcut_page_geometry(const Ui& ui) {
    const float s = ui.scale, W = float(ui.width), H = float(ui.height);
    PageGeometry g;
    const float h = std::min(std::clamp(H - 32 * s, 240 * s, 700 * s), H);
    const float w = std::clamp(W / s - 24, 260.0f, 760.0f) * s;
    g.margin = (W / s < 600 ? 16 : 28) * s;
    g.card = {std::max((W - w) / 2, 0.0f), std::max((H - h) / 2, 0.0f), w, h};
    g.close = {g.card.x + w - g.margin - 28 * s, g.card.y + 14 * s, 36 * s, 36 * s};
    g.content = {g.card.x + g.margin, g.card.y + 64 * s, w - 2 * g.margin, h - 104 * s};
    return g;
}

PageRows shortcut_page_rows(Ui& ui, PageFlags flags) {
    const float s = ui.scale;
    // The 10 scaled pixels taken off the right keep text clear of the scroll thumb.
    const float D = shortcut_page_geometry(ui).content.w - 10 * s;
    PageRows out;
    // The key column takes 38% of the width, held between 96 and 230 scaled pixels. At scale 1, D
    // = 694 gives 263.7, cut to 230, which leaves 452 for the description; D = 294 gives 111.7.
    const float k = std::min(230 * s, std::max(96 * s, 0.38f * D));
    const float description_w = D - k - 12 * s;
    out.key_width = k;
    float y = 0;
    auto heading = [&](std::string name) {
        // A heading takes 44 scaled pixels in all: 14 of space above, 26 for the row and 4 below.
        out.rows.push_back({HelpPageRow::Kind::Heading, y + 14 * s, 26 * s, std::move(name), {}, {}});
        y += 44 * s;
    };
    for (const help::HelpSection& section : help::sections(flags.tag_editing, flags.can_quit)) {
        heading(section.name);
        for (const help::HelpRow& row : section.rows) {
            HelpPageRow entry{HelpPageRow::Kind::Entry, y, 0, {},
                              text::wrap_to_width(ui.fonts, s, face_mono, 12, row.keys, k, 4),
                              text::wrap_to_width(ui.fonts, s, face_regular, 14, row.description, description_w, 4)};
            // The taller column sets the height: 2 key lines beside 3 description lines make 3 *
            // 20 + 8 = 68 px at scale 1. An entry with no lines at all still counts as one.
            entry.h = float(std::max<size_t>({entry.keys.size(), entry.lines.size(), 1})) * 20 * s + 8 * s;
            y += entry.h;
            out.rows.push_back(std::move(entry));
        }
    }
    heading("Tips");
    for (const std::string& tip : help::tips(flags.can_quit)) {
        HelpPageRow row{HelpPageRow::Kind::Tip, y, 0, {}, {}, text::wrap_to_width(ui.fonts, s, face_regular, 14, tip, D, 6)};
        row.h = float(row.lines.size()) * 20 * s + 8 * s;
        y += row.h;
        out.rows.push_back(std::move(row));
    }
    // The end row draws nothing; it marks the bottom of the content, 8 scaled pixels below the
    // last tip.
    out.rows.push_back({HelpPageRow::Kind::End, y + 8 * s, 0, {}, {}, {}});
    out.total = y + 8 * s;
    return out;
}

void Ui::set_page_scroll(float value, bool tag_editing, bool can_quit) {
    if (page_state == 255) return;
    const float high = max_scroll(*this, {tag_editing, can_quit});
    // std::clamp would hand a NaN straight through, so it becomes 0 first.
    page_scroll = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, high);
}

// Opening enters state 2, so pointer moves do not scroll until the content is pressed. The scroll
// is reset both ways, and each opening starts at the top.
void Ui::toggle_shortcuts_page() {
    close_menus();
    page_scroll = 0;
    page_state = page_state == 255 ? 2 : 255;
    needs_redraw = true;
}

// Every event asks for a redraw, even one that no branch handles, and the returned command list is
// always empty. Only key presses update last_activity here.
std::vector<ui::UiCommand> Ui::page_event(const UiEvent& event, int64_t at, const ui::ViewModel& view) {
    now = at;
    needs_redraw = true;
    const PageFlags flags = flags_of(view);
    const float c = page_state == 255 ? 0 : page_scroll;
    namespace in = core::input;
    if (const auto* key = std::get_if<in::KeyDown>(&event)) {
        last_activity = at;
        page_key(*this, *key, flags);
    } else if (const auto* moved = std::get_if<in::PointerMoved>(&event)) {
        page_move(*this, moved->x, moved->y, flags);
    } else if (const auto* down = std::get_if<in::ButtonDown>(&event)) {
        page_press(*this, *down);
    } else if (std::holds_alternative<in::ButtonUp>(event)) {
        release(*this);
    } else if (const auto* wheel = std::get_if<in::Wheel>(&event)) {
        set_page_scroll(c + wheel->dy, flags.tag_editing, flags.can_quit);
    } else if (const auto* resized = std::get_if<in::Resized>(&event)) {
        // The new size must be set first, since the scroll limit is worked out from it; the old
        // offset is then clamped to the newly wrapped content.
        set_size(resized->width, resized->height, resized->scale);
        set_page_scroll(c, flags.tag_editing, flags.can_quit);
    } else if (const auto* focus = std::get_if<in::Focus>(&event)) {
        window_focused = focus->focused;
        // A focus change, gained or lost, ends a drag, so the page does not wait for a button
        // release that may go to another window.
        release(*this);
    }
    return {};
}

void draw_shortcuts_page(Canvas& canvas, Ui& ui, PageFlags flags) {
    if (ui.page_state == 255) return;
    const float s = ui.scale, W = float(ui.width), H = float(ui.height);
    const PageGeometry g = shortcut_page_geometry(ui);
    const PageRows rows = shortcut_page_rows(ui, flags);
    const Rect& content = g.content;
    const float room = std::max(rows.total - content.h, 0.0f);
    // The stored offset is clamped again for this frame only and not written back, as the flags
    // may give fewer rows than when it was set.
    const float scroll = std::clamp(ui.page_scroll, 0.0f, room);

    canvas.fill_rect({0, 0, W, H}, Paint::solid(color(Slot::Ink900)), 0.6f);
    canvas.draw_shadow(g.card, 22 * s, 20 * s, 56 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0xbe), 1);
    canvas.fill_round_rect(g.card, 22 * s, Paint::solid(color(Slot::Ink800)), 1);
    for (const HelpPageRow& row : rows.rows) {
        const float top = content.y + row.y - scroll;
        // Skips rows lying wholly outside the content area, with 4 scaled pixels of tolerance;
        // rows across an edge are kept and cover_bands hides what sticks out.
        if (top + row.h < content.y - 4 * s || top > content.y + content.h + 4 * s) continue;
        draw_row(ui, canvas, row, content, top, rows.key_width);
    }
    cover_bands(canvas, g, s);
    canvas.stroke_round_rect(g.card, 22 * s, s, color(Slot::BorderSubtle), 1);
    canvas.fill_round_rect({g.card.x + 40 * s, g.card.y + s, g.card.w - 80 * s, 2 * s}, s, shimmer_accent(), 1);
    ui.fonts.draw_text(canvas, face_bold, 20 * s, g.card.x + g.margin, g.card.y + 36 * s + 0.36f * 20 * s,
                       "Keyboard and mouse", color(Slot::TextStrong), 1, -0.2f * s);
    if (ui.pointer && contains(g.close, ui.pointer->first, ui.pointer->second))
        canvas.fill_round_rect(g.close, g.close.h / 2, Paint::solid(color(Slot::White).times(0.1f)), 1);
    icon::draw(ui.icons, canvas, icon::Close, g.close.x + g.close.w / 2, g.close.y + g.close.h / 2, 18 * s,
               color(Slot::TextMuted), 1, false);
    const float footer_mid = (content.y + content.h + g.card.y + g.card.h) / 2;
    const std::string footer = ui.fonts.elide(face_mono, 12 * s, "Esc, H or ? closes this page", g.card.w - 2 * g.margin);
    ui.fonts.draw_text(canvas, face_mono, 12 * s, g.card.x + g.margin, footer_mid + 0.36f * 12 * s, footer,
                       color(Slot::TextDim), 1, 0);
    // Passing this test means room is above zero, so the division below is sound. At scale 1,
    // content 1460 px high in a 584 px area has a track of 580 and a thumb of 584 * 580 / 1460 =
    // 232; at scroll 438 of 876 the thumb sits 2 + 174 = 176 px down.
    if (rows.total > content.h + 1) {
        const float track = content.h - 4 * s;
        const float thumb = std::max(content.h * track / rows.total, 24 * s);
        const float y = content.y + 2 * s + (scroll / room) * (track - thumb);
        canvas.fill_round_rect({content.x + content.w - 4 * s, y, 4 * s, thumb}, 2 * s,
                               Paint::solid(color(Slot::White).times(0.25f)), 1);
    }
}

}  // namespace kwz::ui
