#pragma once
// The Visualizer page's toolbar and keys.
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-core/src/input.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// A toolbar button: 0 previous effect, 1 next effect, 2 next colour scheme, 3 title,
// 4 pause or resume, 5 automatic effect change.
struct VisualizerButton {
    uint8_t kind = 0;
    Rect rect;
};

// The six buttons above the player bar, left to right.
std::vector<VisualizerButton> visualizer_toolbar(const Ui& ui);

// A key on the Visualizer page; false when it is left to the shortcut table.
bool visualizer_key(const core::input::KeyDown& key, std::vector<ui::UiCommand>& out);

}  // namespace kwz::ui
