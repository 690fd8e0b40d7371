#pragma once
// The keyboard-shortcut page: a full-window card listing every key and gesture by section,
// then the tips; it scrolls by keys, wheel and drag, and takes every event while open.
#include <string>
#include <vector>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

struct PageGeometry {
    Rect card;
    float margin = 0;  // the card's inner margin p
    Rect close;
    Rect content;  // the scrolling area
};

// One laid-out row; y is relative to the top of the scrolling content.
struct HelpPageRow {
    enum class Kind : uint8_t { Heading, Entry, Tip, End };
    Kind kind = Kind::End;
    float y = 0, h = 0;
    std::string heading;
    std::vector<std::string> keys, lines;  // an entry's key lines and description lines; a tip's lines
};

struct PageRows {
    std::vector<HelpPageRow> rows;
    float total = 0;       // content height
    float key_width = 0;   // key column k
};

struct PageFlags {
    bool tag_editing = false;
    bool can_quit = false;
};

PageGeometry shortcut_page_geometry(const Ui& ui);
PageRows shortcut_page_rows(Ui& ui, PageFlags flags);
void draw_shortcuts_page(Canvas& canvas, Ui& ui, PageFlags flags);

}  // namespace kwz::ui
