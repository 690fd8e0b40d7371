#pragma once
// Whole-area primitives of the canvas (pictures, shadows, the backdrop glow); the methods
// themselves are declared on Canvas in gfx.h.
#include <cstdint>
#include <optional>
#include <vector>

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
// the stops carry): painting it again fills runs instead of a square root and a three-stop
// sample per pixel. A window's glow changes colour only every few dozen pixels along a row, and
// a row differs from the one above in a few of them, so the runs of changed pixels take a small
// fraction of the pixels' memory: a frame starting from them reads little besides the pixels it
// writes.
class GradientCache {
public:
    void paint(Canvas& canvas, const RadialGradient& gradient);
    // Paints the gradient painted last, when it was made for the canvas's size.
    bool repaint(Canvas& canvas);
    // The same, each part painted when the canvas's drawing first reaches it
    // (Canvas::defer_tiles); the cache must outlive the canvas's deferred tiles.
    bool defer(Canvas& canvas, uint32_t split = 0);

private:
    bool fits(const Canvas& canvas) const;
    // Columns [col0, col1) of rows [row0, row1), each row made from the row above, starting
    // from the key row at or above row0.
    void paint_part(uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1);

    struct Run {
        uint32_t pixel;  // as the canvas holds it
        uint32_t begin, end;  // columns, end excluded
    };
    std::vector<Run> runs_;
    // Row r's runs, of the pixels that differ from row r - 1, are [row_starts_[r], row_starts_[r + 1]).
    std::vector<uint32_t> row_starts_;
    uint32_t width_ = 0, height_ = 0;
    std::optional<RadialGradient> gradient_;
    // Every key_step-th row whole, from row 0: a part of the canvas is made from the key row
    // above it, so the parts can be painted in any order. The canvas's tiles start on them.
    static constexpr uint32_t key_step = Canvas::tile_rows;
    std::vector<uint32_t> key_rows_;
    std::vector<uint32_t> line_;  // the row being made, holding the row above
};

// Destination pixels from which a picture blit is split over the worker threads.
inline constexpr uint64_t parallel_blit_pixels = 131072;

// Rows per band of a blit of cols x rows destination pixels when `threads` threads take
// part: two bands per thread of at least 8 rows, or one band for small blits.
uint32_t blit_band_rows(uint64_t cols, uint32_t rows, uint64_t threads);

}  // namespace kwz::ui
