#pragma once
// Pieces the vector motion-compensation kernels share (inter_sse2.cpp, inter_avx2.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kwz-codec-h264/src/decoder/inter.h"

namespace kwz::h264::inter::simd {

// The SSE2 luma motion compensation; the AVX2 one takes its 4-wide blocks.
void luma_mc_sse2(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride);

// Stores the first `width` (2 or 4) bytes of `word`. Copies of constant size: one of a
// variable size is a call to memcpy.
inline void store_word(uint8_t* dst, uint32_t word, int width) {
    if (width == 4) std::memcpy(dst, &word, 4);
    else std::memcpy(dst, &word, 2);
}

#if defined(__SSE2__)
// The first `width` (2, 4, 8 or 16) samples from p in the low bytes, reading no further.
inline __m128i load_samples(const uint8_t* p, int width) {
    if (width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (width == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    uint32_t word = 0;
    if (width == 4) std::memcpy(&word, p, 4);
    else std::memcpy(&word, p, 2);
    return _mm_cvtsi32_si128(static_cast<int32_t>(word));
}
#endif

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

// Whether the samples a luma block's filters read lie in the plane: two before and three after
// the block along a direction with a fraction, only the block's own along one without. Whole-
// sample motion at the picture's border (still blocks there are common) so reads in place.
inline bool luma_inside(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height) {
    return x >= (fx ? 2 : 0) && y >= (fy ? 2 : 0) && x + width + (fx ? 3 : 0) <= ref.width &&
           y + height + (fy ? 3 : 0) <= ref.height;
}

// The edge-repeated window (stride 32, 32 * 22 + 32 bytes) of a luma block whose filters read
// outside the plane; returns the block's first full sample in it.
inline const uint8_t* luma_window(const PlaneView& ref, int x, int y, int height, uint8_t* win) {
    edge_window(ref, x - 2, y - 2, height + 5, win);
    return win + 2 * 32 + 2;
}

}  // namespace kwz::h264::inter::simd
