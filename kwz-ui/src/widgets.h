#pragma once
// Small painters shared by several screens: the pill switch, and the column heads of the
// track table. (The Back button is Ui::draw_back_button.) They draw only; hover, focus and
// input belong to their callers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

void draw_switch(Canvas& canvas, const Rect& rect, bool on, bool highlighted, float scale);

// The keyboard focus: a cyan glow around the control grown by 1 s, and a 2 s ring grown by 2 s.
void draw_focus_ring(Canvas& canvas, const Rect& rect, float radius, float scale, float opacity = 1);

// A modal card over the window dimmed by the scrim: shadow, fill, outline and the shimmer
// strip along its top edge.
void draw_modal_card(Canvas& canvas, const Rect& card, float window_w, float window_h, float scale);
// The card's title at its top left, elided to max_width.
void draw_modal_title(Ui& ui, Canvas& canvas, float x, float card_y, float max_width, std::string_view title);
// The card's close cross, on a faint round highlight while the pointer rests on it.
void draw_close_button(Ui& ui, Canvas& canvas, const Rect& rect, bool highlighted);
// A pill button; primary ones are filled with the shimmer paint and glow while hot.
struct PillButton {
    bool primary = false;
    bool hovered = false;  // the pointer is on it (brightens it)
    bool focused = false;  // the keyboard focus shows on it (glows, ringed)
    float opacity = 1;
};
void draw_pill_button(Ui& ui, Canvas& canvas, const Rect& rect, std::string_view label, const PillButton& look);

// The track table's header row and its sort state.
struct ColumnHeader {
    std::optional<uint8_t> sort_column;
    bool ascending = true;
    float row_y = 0, row_h = 0;
};
// One column head: the sorted column in cyan with its arrow, a hovered one brighter.
void draw_choice_label(Ui& ui, Canvas& canvas, const ColumnHeader& header, uint8_t column, float x, float width,
                       std::string_view text, bool right_aligned);

}  // namespace kwz::ui
