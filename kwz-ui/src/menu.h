#pragma once
// Pop-up menus: the entry record the builders fill and one open level of the menu stack,
// whose rows are kept in window pixels so that hit tests need no layout.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

// Tag 255: the entry runs nothing (a submenu entry, a caption).
inline constexpr ui::UiCommand no_command{255};

struct MenuItem {
    std::string label;
    std::string hint;  // key hint at the right edge
    std::vector<MenuItem> children;  // not empty: a submenu entry
    ui::UiCommand command = no_command;
    bool checked = false;
    bool enabled = true;
    bool separator = false;  // divider and a gap above (not on the first entry)
    bool heading = false;    // a caption row; builders leave captions disabled

    bool has_command() const { return command.tag != no_command.tag; }
};

struct OpenMenu {
    std::optional<size_t> selected;
    std::optional<size_t> parent_row;
    std::vector<MenuItem> entries;
    std::vector<Rect> row_rects;  // as drawn now, so shifted by the scroll
    Rect rect;  // the card, never taller than the window less its margins
    bool check_column = false;
    // A level taller than the window scrolls: its full height and how far it is scrolled.
    float content_height = 0;
    float scroll = 0;

    float max_scroll() const { return std::max(content_height - rect.h, 0.0f); }
    // Moves the rows so that the level is scrolled by `to` (clamped).
    void scroll_to(float to);
    // Whether row i lies wholly inside the card's visible band (margin m at both ends).
    bool row_visible(size_t i, float m) const;
};

}  // namespace kwz::ui
