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
