#pragma once
// Pieces the vector motion-compensation kernels share (inter_sse2.cpp, inter_avx2.cpp).
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kwz-codec-h264/src/decoder/inter.h"

namespace kwz::h264::inter::simd {

// The four sample kinds of the quarter-sample grid.
enum Kind { kFull, kHalfH, kHalfV, kCentre };

// Writes the block's samples of one kind as rows of 16; `s` is the block's first full sample,
// and the filters read two samples before and three after the block in each direction.
using SampleBlock = void (*)(Kind kind, const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out);

void sample_block_sse2(Kind kind, const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out);

// Luma motion compensation with the given sample-block filters.
void luma_mc(SampleBlock sample, const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst,
             size_t stride);

// Copies the rows [y0, y0 + rows) and the 32 columns from x0 of the plane into a window of
// stride 32, repeating the edge samples.
void edge_window(const PlaneView& ref, int x0, int y0, int rows, uint8_t* win);

// Where a block's filters read the window of cols x rows samples from (x0, y0): the plane
// itself when the window lies inside it, else an edge-repeated copy in `win` (stride 32,
// 32 * (rows + 1) bytes). Inline: nearly every block takes the first branch.
inline std::pair<const uint8_t*, ptrdiff_t> source(const PlaneView& ref, int x0, int y0, int cols, int rows, uint8_t* win) {
    if (x0 >= 0 && y0 >= 0 && x0 + cols <= ref.width && y0 + rows <= ref.height)
        return {ref.data + static_cast<size_t>(y0) * ref.stride + static_cast<size_t>(x0), static_cast<ptrdiff_t>(ref.stride)};
    edge_window(ref, x0, y0, rows, win);
    return {win, 32};
}

}  // namespace kwz::h264::inter::simd
