// The reference sample filter of Intra_8x8 on 16-byte vectors; filter_8x8_neighbours_plain in
// intra.cpp is its twin. Each edge is one register, and its neighbours on either side are the
// same register shifted by a byte, so no line of samples is built in memory first.
#include "kwz-codec-h264/src/decoder/intra.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kwz::h264::intra {
namespace {

// (a + 2 b + c + 2) >> 2 exactly, in bytes: the rounded average of a and c less the carry
// its rounding added gives their floor average, and the rounded average of that with b is
// the three-tap value.
inline __m128i three_tap(__m128i a, __m128i b, __m128i c) {
    const __m128i floor_ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(floor_ac, b);
}

// The filtered first n (8 or 16) bytes of v: byte i from v[i - 1], v[i] and v[i + 1], with
// `before` standing in for v[-1] and the last byte repeated past the end.
template <int N>
inline __m128i filter_edge(__m128i v, int before) {
    const __m128i prev = _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(before));
    const __m128i last = _mm_slli_si128(_mm_srli_si128(_mm_slli_si128(v, 16 - N), 15), N - 1);
    const __m128i next = _mm_or_si128(_mm_srli_si128(_mm_slli_si128(v, 16 - N), 17 - N), last);
    return three_tap(prev, v, next);
}

}  // namespace

Edges filter_8x8_neighbours(const Edges& e, int avail) {
    Edges f = e;
    const bool corner = avail & kCorner, up = avail & kAbove, left = avail & kLeft;
    if (up) {
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.top));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f.top), filter_edge<16>(top, corner ? e.corner : e.top[0]));
    }
    if (corner) {
        if (up && left) f.corner = static_cast<uint8_t>((e.top[0] + 2 * e.corner + e.left[0] + 2) >> 2);
        else if (up) f.corner = static_cast<uint8_t>((3 * e.corner + e.top[0] + 2) >> 2);
        else if (left) f.corner = static_cast<uint8_t>((3 * e.corner + e.left[0] + 2) >> 2);
    }
    if (left) {
        const __m128i column = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e.left));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f.left), filter_edge<8>(column, corner ? e.corner : e.left[0]));
    }
    return f;
}

}  // namespace kwz::h264::intra

#else

namespace kwz::h264::intra {
Edges filter_8x8_neighbours(const Edges& e, int avail) { return filter_8x8_neighbours_plain(e, avail); }
}  // namespace kwz::h264::intra

#endif
