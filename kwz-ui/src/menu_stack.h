#pragma once
// The menu stack's hit test and drawing, shared by the player view and the library frame.
#include <optional>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// The topmost level whose card holds the point, with the visible row under it (none in the
// margins and separator gaps); none outside every level.
std::optional<PointerHit> menu_hit(const Ui& ui, float x, float y);

// One level, and every level bottom first.
void draw_menu(Canvas& canvas, Ui& ui, float scale, const OpenMenu& level);
void draw_menus(Canvas& canvas, Ui& ui);

}  // namespace kwz::ui
