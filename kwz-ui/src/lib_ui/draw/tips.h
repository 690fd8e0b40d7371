#pragma once
// The library view's tooltips: the sentence and key hint of each element kind, and the
// rectangle of this frame that the bubble points at.
#include <optional>

#include "kwz-ui/src/help.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {

// The text of a target; none for kinds and payloads without one.
std::optional<help::Tip> library_tip_text(Painter& p, const HoverTarget& target);
// Where the target was drawn in this frame; none when it was not.
std::optional<Rect> library_tip_anchor(Painter& p, const LibraryGeometry& g, const HoverTarget& target);
// The tooltip of the element whose delay has run out, if it has a text and was drawn.
std::optional<Tooltip> library_tooltip(Painter& p, const LibraryGeometry& g);

}  // namespace kwz::ui
