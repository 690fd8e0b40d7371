// The menu stack: laying out, placing and opening levels, the keyboard inside a menu, the
// pointer over its rows, and drawing one level. A level taller than the window keeps its
// card inside the window and scrolls its rows, so every row stays reachable.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

// Unscaled lengths; each use multiplies them by the interface scale.
constexpr float row_h = 32, heading_h = 28, gap = 9, pad = 6, margin = 8;

std::optional<size_t> first_enabled(const std::vector<MenuItem>& entries) {
    const auto it = std::ranges::find_if(entries, &MenuItem::enabled);
    return it == entries.end() ? std::nullopt : std::optional<size_t>(size_t(it - entries.begin()));
}

std::optional<size_t> last_enabled(const std::vector<MenuItem>& entries) {
    // The test reads i before lowering it, so the unsigned index stops after 0 and an empty list
    // runs no step.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].enabled) return i;
    return std::nullopt;
}

// The next enabled entry stepping from sel by dir, wrapping, at most n steps.
std::optional<size_t> step_enabled(const std::vector<MenuItem>& entries, std::optional<size_t> sel, int dir) {
    const int64_t n = int64_t(entries.size());
    if (n == 0) return std::nullopt;
    // With nothing selected the walk starts just outside the list, so Up lands on the last entry
    // and Down on the first. As n steps are tried, the selected entry itself comes last: if it is
    // the only enabled one it stays selected.
    int64_t i = sel ? int64_t(*sel) : (dir < 0 ? n : -1);
    for (int64_t k = 0; k < n; ++k) {
        i = core::rem_euclid<int64_t>(i + dir, n);
        if (entries[size_t(i)].enabled) return size_t(i);
    }
    return std::nullopt;
}

// Moves the level's card (and its rows) to (x, y) and fits its height into the window.
void place(OpenMenu& m, float x, float y, float window_h, float s) {
    // Rows are kept in window pixels, so they must move by the same distance as the card.
    const float dx = x - m.rect.x, dy = y - m.rect.y;
    m.rect.x = x;
    m.rect.y = y;
    for (Rect& r : m.row_rects) {
        r.x += dx;
        r.y += dy;
    }
    // Only the card is cut; `content_height` keeps the full height, and the difference becomes the
    // scroll range. At scale 1 in a window 600 high, a level of 1000 placed at y = 8 gets a card
    // of 584 and can scroll by 416.
    m.rect.h = std::min(m.content_height, std::max(window_h - y - margin * s, 0.0f));
}

// The lower bound is applied last and wins when the level is larger than the window and `high`
// falls below `low`. std::clamp does not allow such crossed bounds.
float clamp_to(float v, float high, float low) { return std::max(std::min(v, high), low); }

// Scrolls the level just enough to show its selected row whole.
void reveal_selected(OpenMenu& m, float s) {
    // Call this after `place`: before that the card has its full height, so there is no scroll
    // range and nothing happens.
    if (!m.selected || *m.selected >= m.row_rects.size() || m.max_scroll() <= 0) return;
    const Rect& r = m.row_rects[*m.selected];
    // With a card at y = 8 and 584 high, the band ends at 586 at scale 1. A selected row from 600
    // to 632 scrolls the level on by 46.
    const float top = m.rect.y + pad * s, bottom = m.rect.y + m.rect.h - pad * s;
    if (r.y < top) m.scroll_to(m.scroll - (top - r.y));
    else if (r.y + r.h > bottom) m.scroll_to(m.scroll + (r.y + r.h - bottom));
}

}  // namespace

void OpenMenu::scroll_to(float to) {
    // A NaN would pass through the clamp and spoil every row position, so it counts as 0.
    const float clamped = std::clamp(std::isnan(to) ? 0.0f : to, 0.0f, max_scroll());
    // The rows already carry the old scroll, so they move by the change alone. From 100, a request
    // for 500 with a maximum of 416 moves them up by 316.
    const float d = clamped - scroll;
    scroll = clamped;
    for (Rect& r : row_rects) r.y -= d;
}

// `draw_menu` and `menu_hit` ask this with the same margin, so a row cut by the card's edge is
// neither painted nor hit.
bool OpenMenu::row_visible(size_t i, float m) const {
    if (i >= row_rects.size()) return false;
    const Rect& r = row_rects[i];
    // Half a pixel of slack for rounding of the scroll.
    return r.y >= rect.y + m - 0.5f && r.y + r.h <= rect.y + rect.h - m + 0.5f;
}

// Lays the level out at the origin and at full height; the opening functions must pass it through
// `place` before it goes on the stack.
OpenMenu Ui::layout_menu(std::vector<MenuItem> entries) {
    const float s = scale;
    OpenMenu m;
    // One checked entry reserves the column for the whole level, so that the labels line up.
    m.check_column = std::ranges::any_of(entries, &MenuItem::checked);
    float widest = 0;
    for (const MenuItem& e : entries) {
        float n = fonts.measure(face_regular, e.label, 14 * s, 0);
        if (!e.hint.empty()) n += fonts.measure(face_mono, e.hint, 11 * s, 0) + 28 * s;
        if (!e.children.empty()) n += 22 * s;
        widest = std::max(widest, n);
    }
    const float w = std::max(188 * s, widest + 32 * s + (m.check_column ? 22 * s : 0));
    // At scale 1, three plain rows with a separator on the third start at 6, 38 and 79, the last
    // one 9 lower for the gap, and the content height comes to 111 + 6 = 117.
    float y = pad * s;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i].separator) y += gap * s;
        const float h = (entries[i].heading ? heading_h : row_h) * s;
        m.row_rects.push_back({0, y, w, h});
        y += h;
    }
    m.content_height = entries.empty() ? 12 * s : y + pad * s;
    m.rect = {0, 0, w, m.content_height};
    m.entries = std::move(entries);
    return m;
}

void Ui::open_menu(std::vector<MenuItem> entries, float x, float y, std::optional<size_t> selected) {
    const float s = scale, W = float(width), H = float(height);
    OpenMenu m = layout_menu(std::move(entries));
    const float w = m.rect.w, h = m.content_height;
    // The position is clamped with the full content height, so a level that fits slides up instead
    // of being cut: 200 high, asked for at y = 500 in a window of 600, it opens at 392. A taller
    // one starts at the margin and is cut by `place`.
    place(m, clamp_to(x, W - w - margin * s, margin * s), clamp_to(y, H - h - margin * s, margin * s), H, s);
    m.selected = selected && *selected < m.entries.size() ? selected : std::nullopt;
    reveal_selected(m, s);
    // `entries` came by value, so dropping the old stack cannot destroy the entries being opened.
    menus.clear();
    menus.push_back(std::move(m));
    needs_redraw = true;
}

void Ui::open_menu_at(std::vector<MenuItem> entries, const Rect& anchor) {
    const float s = scale, W = float(width), H = float(height);
    OpenMenu m = layout_menu(std::move(entries));
    const float w = m.rect.w, h = m.content_height;
    // Centred on the anchor with its bottom edge 10 above it, until the window's margins push it.
    // At scale 1, an anchor at x = 100, 40 wide, puts a card 200 wide at x = 20.
    const float x = clamp_to(anchor.x + anchor.w / 2 - w / 2, W - w - margin * s, margin * s);
    const float y = clamp_to(anchor.y - 10 * s - h, H - h - margin * s, margin * s);
    place(m, x, y, H, s);
    menus.clear();
    menus.push_back(std::move(m));
    needs_redraw = true;
}

void Ui::open_submenu(size_t level, size_t row) {
    if (level >= menus.size() || row >= menus[level].entries.size()) return;
    needs_redraw = true;
    menus[level].selected = row;
    // The submenu of this row is already open, so it keeps its selection and scroll, and levels
    // below it stay too.
    if (level + 1 < menus.size() && menus[level + 1].parent_row == row) return;
    // Deeper levels go before the entry is looked at, so selecting a row without children closes
    // its neighbour's submenu.
    menus.resize(level + 1);
    const MenuItem& entry = menus[level].entries[row];
    if (!entry.enabled || entry.children.empty()) return;
    const float s = scale, W = float(width), H = float(height);
    // `children` is copied into the new level, which therefore does not depend on the parent's
    // entries. The push_back below may move the levels, so `entry` must not be used after it.
    OpenMenu m = layout_menu(entry.children);
    const Rect parent = menus[level].rect;
    const float w = m.rect.w, h = m.content_height;
    float x = parent.x + parent.w - 4 * s;
    // No room on the right, so it opens on the left with the same overlap of 4. At scale 1, with a
    // parent at x = 700, 200 wide, in a window of 1000, a submenu 188 wide would end at 1084 and
    // goes to x = 516 instead.
    if (x + w > W - margin * s) x = parent.x - w + 4 * s;
    // Raised by the padding so that the submenu's first row lines up with the row that opened it.
    const float y = menus[level].row_rects[row].y - pad * s;
    place(m, clamp_to(x, W - w - margin * s, margin * s), clamp_to(y, H - h - margin * s, margin * s), H, s);
    m.parent_row = row;
    menus.push_back(std::move(m));
}

void Ui::menu_key(const core::UiKey& key, std::vector<ui::UiCommand>& out) {
    if (menus.empty()) return;
    needs_redraw = true;
    const auto* named = std::get_if<core::NamedKey>(&key.value);
    // Character keys do nothing in a menu.
    if (!named) return;
    OpenMenu& top = menus.back();
    const size_t n = top.entries.size();
    using core::NamedKey;
    switch (*named) {
    case NamedKey::Escape:
        close_menus();
        return;
    case NamedKey::Left:
        // Leaving a submenu returns to its parent, whose selected row is still the one that opened
        // it.
        if (menus.size() == 1) close_menus();
        else menus.pop_back();
        return;
    case NamedKey::Up:
    case NamedKey::Down:
        top.selected = step_enabled(top.entries, top.selected, *named == NamedKey::Up ? -1 : 1);
        break;
    case NamedKey::Home:
        top.selected = first_enabled(top.entries);
        break;
    case NamedKey::End:
        top.selected = last_enabled(top.entries);
        break;
    case NamedKey::Space:
    case NamedKey::Enter:
    // All three keys open a submenu, but Right does not run a command.
    case NamedKey::Right: {
        if (!top.selected || *top.selected >= n) return;
        const size_t sel = *top.selected;
        const MenuItem& entry = top.entries[sel];
        if (entry.enabled && !entry.children.empty()) {
            open_submenu(menus.size() - 1, sel);
            // `open_submenu` adds a level, which may move the others and leave `top` and `entry`
            // dangling, so the new level is reached through `menus.back()`.
            menus.back().selected = first_enabled(menus.back().entries);
            reveal_selected(menus.back(), scale);
        } else if (entry.enabled && *named != NamedKey::Right && entry.has_command()) {
            // The command is copied out before the menus close, because `entry` lives inside them.
            out.push_back(entry.command);
            close_menus();
        }
        return;
    }
    }
    // Only the keys that move the selection get here; the other cases have returned.
    reveal_selected(top, scale);
}

void Ui::menu_row_released(size_t level, size_t row, std::vector<ui::UiCommand>& out) {
    // A level or row that no longer exists, as when the stack has changed since the press, does
    // nothing.
    if (level >= menus.size() || row >= menus[level].entries.size()) return;
    const MenuItem& entry = menus[level].entries[row];
    if (!entry.enabled) return;
    if (entry.has_command()) {
        out.push_back(entry.command);
        close_menus();
    } else if (!entry.children.empty()) {
        open_submenu(level, row);
    }
}

bool Ui::menu_wheel(float delta) {
    if (!pointer) return false;
    const auto [px, py] = *pointer;
    // Deepest level first: a submenu overlaps its parent and is painted over it, so it must take
    // the wheel there.
    for (size_t level = menus.size(); level-- > 0;) {
        OpenMenu& m = menus[level];
        if (!contains(m.rect, px, py)) continue;
        m.scroll_to(m.scroll + delta);
        // Deeper levels were placed beside rows that have moved.
        menus.resize(level + 1);
        needs_redraw = true;
        // The wheel counts as handled over a card even when the level cannot scroll any further.
        return true;
    }
    return false;
}

std::optional<PointerHit> menu_hit(const Ui& ui, float x, float y) {
    for (size_t level = ui.menus.size(); level-- > 0;) {
        const OpenMenu& m = ui.menus[level];
        if (!contains(m.rect, x, y)) continue;
        // Returned even if no row matches, so the pointer over a gap, the padding or a cut row
        // still hits the menu and not what lies beneath it.
        PointerHit hit{PointerHit::Kind::MenuRow, 0, level, std::nullopt};
        for (size_t i = 0; i < m.row_rects.size(); ++i)
            if (contains(m.row_rects[i], x, y) && m.row_visible(i, pad * ui.scale)) {
                hit.row = i;
                break;
            }
        return hit;
    }
    return std::nullopt;
}

void draw_menu(Canvas& canvas, Ui& ui, float s, const OpenMenu& level) {
    const Rect card = level.rect;
    const float x = card.x, w = card.w;
    canvas.draw_shadow(card, 14 * s, 8 * s, 28 * s, Rgba::from_rgb_hex(0x05020f).with_alpha(0x96), 1);
    canvas.fill_round_rect(card, 14 * s, Paint::solid(color(Slot::Ink800)), 1);
    canvas.stroke_round_rect(card, 14 * s, s, color(Slot::Ink500), 1);
    canvas.fill_rect({x + 14 * s, card.y + s, w - 28 * s, s}, Paint::solid(color(Slot::White).times(0.07f)), 1);
    const float inset = (level.check_column ? 36 : 16) * s;
    for (size_t i = 0; i < level.entries.size() && i < level.row_rects.size(); ++i) {
        if (!level.row_visible(i, pad * s)) continue;
        const MenuItem& e = level.entries[i];
        const float t = level.row_rects[i].y, k = level.row_rects[i].h, c = t + k / 2;
        // The line runs in the middle of the 9 high gap above the row. In a scrolled level that
        // gap may lie beyond the card's top edge, and then the line is left out.
        if (i > 0 && e.separator && t - gap * s >= card.y)
            canvas.fill_rect({x + 12 * s, t - 4.5f * s, w - 24 * s, s}, Paint::solid(color(Slot::White).times(0.09f)), 1);
        if (e.heading) {
            ui.fonts.draw_text(canvas, face_bold, 10.5f * s, x + inset, c + 2 * s + 0.36f * 10.5f * s,
                               text::to_upper(e.label), color(Slot::Violet400), 1, 1.6f * s);
            continue;
        }
        if (level.selected == i && e.enabled) {
            canvas.fill_round_rect({x + 4 * s, t, w - 8 * s, k}, 8 * s, Paint::solid(color(Slot::Ink600)), 1);
            canvas.fill_round_rect({x + 5 * s, c - 8 * s, 3 * s, 16 * s}, 1.5f * s, Paint::solid(color(Slot::Violet500)), 1);
        }
        if (e.checked) icon::draw(ui.icons, canvas, icon::Check, x + 22 * s, c, 14 * s, color(Slot::Cyan500), 1, false);
        // The baseline sits 0.36 of the text size below the row's centre, about 5 for size 14,
        // which centres the letters by eye.
        ui.fonts.draw_text(canvas, face_regular, 14 * s, x + inset, c + 0.36f * 14 * s, e.label,
                           color(e.enabled ? Slot::TextBody : Slot::TextDisabled), 1, 0);
        // The arrow takes the hint's place, so an entry with children does not show its hint.
        if (!e.children.empty()) {
            icon::draw(ui.icons, canvas, icon::ChevronRight, x + w - 18 * s, c, 14 * s,
                       color(e.enabled ? Slot::TextMuted : Slot::TextDisabled), 1, false);
        } else if (!e.hint.empty()) {
            const float hw = ui.fonts.measure(face_mono, e.hint, 11 * s, 0);
            ui.fonts.draw_text(canvas, face_mono, 11 * s, x + w - 16 * s - hw, c + 0.36f * 11 * s, e.hint,
                               color(e.enabled ? Slot::TextDim : Slot::TextDisabled), 1, 0);
        }
    }
    // A scrolled level shows where it stands.
    if (level.max_scroll() > 0) {
        const float track = card.h - 2 * pad * s;
        // The thumb's share of the track is the card's share of the content, but at least 24. For
        // a card of 584 over content of 1000 the track is 572 and the thumb about 334; scrolled
        // halfway, it starts about 119 below the top of the track.
        const float thumb = std::max(card.h * track / level.content_height, 24 * s);
        const float ty = card.y + pad * s + level.scroll / level.max_scroll() * std::max(track - thumb, 0.0f);
        canvas.fill_round_rect({x + w - 6 * s, ty, 3 * s, thumb}, 1.5f * s, Paint::solid(color(Slot::White).times(0.25f)), 1);
    }
}

void draw_menus(Canvas& canvas, Ui& ui) {
    // Taken out while drawing, put back unchanged whatever happens.
    std::vector<OpenMenu> levels = std::move(ui.menus);
    struct Restore {
        Ui& ui;
        std::vector<OpenMenu>& levels;
        // This assignment replaces whatever was put into `ui.menus` during drawing; until it runs,
        // code called from here does not find the open levels there.
        ~Restore() { ui.menus = std::move(levels); }
    } restore{ui, levels};
    // From the root outwards, so submenus are painted over their parents, matching the order in
    // which `menu_hit` searches.
    for (const OpenMenu& level : levels) draw_menu(canvas, ui, ui.scale, level);
}

}  // namespace kwz::ui
