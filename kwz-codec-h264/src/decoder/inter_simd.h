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

// Where a block's filters read the window of cols x rows samples from (x0, y0): the plane
// itself when the window lies inside it, else an edge-repeated copy in `win` (stride 32,
// 32 * (rows + 1) bytes).
std::pair<const uint8_t*, ptrdiff_t> source(const PlaneView& ref, int x0, int y0, int cols, int rows, uint8_t* win);

}  // namespace kwz::h264::inter::simd
