#pragma once
// The tooltip bubble: one sentence beside or under the key that does the same, placed under
// its anchor, else above, right or left of it, wherever it fits and covers no neighbouring
// control; and the player chrome's own tooltip.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

struct Tooltip {
    Tooltip(std::string text, std::string hint, const Rect& anchor, std::vector<Rect> neighbours = {})
        : text(std::move(text)), hint(std::move(hint)), anchor(anchor), neighbours(std::move(neighbours)) {}

    std::string text;
    std::string hint;  // may be empty
    Rect anchor;       // the element the bubble points at
    // The controls around the anchor: the bubble is put where it covers none of them when
    // it can, so that it is not read as theirs.
    std::vector<Rect> neighbours;

    static Tooltip of(std::pair<std::string, std::string> tip, const Rect& anchor) {
        return {std::move(tip.first), std::move(tip.second), anchor};
    }
};

// Where the bubble goes and its text lines, for the window W x H.
struct TooltipLayout {
    std::vector<std::string> lines;
    Rect bubble;
    float hint_width = 0;  // the hint box, 0 without a hint
};
TooltipLayout layout_tooltip(Ui& ui, const Tooltip& tip, float W, float H);
void draw_tooltip(Ui& ui, Canvas& canvas, const Tooltip& tip, float W, float H);

// The library element whose tooltip delay runs: the tag form's field or button, the hovered
// element, or in keyboard mode the focused one (the last frame's geometry names rail and bar
// entries). None while tooltips are off, a menu, a dialog, the audio panel or the shortcut
// page is open, a drag or a press runs, or the name prompt is open.
std::optional<HoverTarget> tooltip_target(const Ui& ui);

// The tooltip of the player control under the keyboard focus or the pointer, once it has
// rested there long enough; none while a drag runs or a menu, a dialog, the audio panel or
// the shortcut page covers the controls.
std::optional<Tooltip> chrome_tooltip(const Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout);

// The tooltip of the dialog's focused or hovered control, else of the audio panel's row,
// once the panel tooltip's delay has run out.
std::optional<Tooltip> overlay_tooltip(Ui& ui, const ui::ViewModel& view);

}  // namespace kwz::ui
