#pragma once
// The program's window icon: a 256 x 256 PNG compiled into the program.
#include <optional>

#include "kwz-core/src/picture.h"

namespace kwz::host {

// The icon as RGBA pixels, or none when its PNG cannot be decoded.
std::optional<core::RgbaImage> window_icon();

}  // namespace kwz::host
