#pragma once
// Whole-area primitives of the canvas (pictures, shadows, the backdrop glow); the methods
// themselves are declared on Canvas in gfx.h.
#include <cstdint>
#include <optional>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

// Elliptical gradient over the whole canvas; radii and centre in percent of its size.
struct RadialGradient {
    GradientStops stops;
    float radius_x = 0, radius_y = 0;
    float centre_x = 0, centre_y = 0;
    friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};

// A whole-canvas gradient kept by canvas size and description (and so by theme, whose colours
// the stops carry): painting it again is a copy instead of a square root and a three-stop
// sample per pixel.
class GradientCache {
public:
    void paint(Canvas& canvas, const RadialGradient& gradient);

private:
    Canvas painted_;
    std::optional<RadialGradient> gradient_;
};

// Destination pixels from which a picture blit is split over the worker threads.
inline constexpr uint64_t parallel_blit_pixels = 131072;

// Rows per band of a blit of cols x rows destination pixels when `threads` threads take
// part: two bands per thread of at least 8 rows, or one band for small blits.
uint32_t blit_band_rows(uint64_t cols, uint32_t rows, uint64_t threads);

}  // namespace kwz::ui
