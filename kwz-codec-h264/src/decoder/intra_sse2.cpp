// The neighbours of an Intra_8x8 block, gathered and filtered on 16-byte vectors;
// filtered_8x8_edges_plain in intra.cpp is its twin. Each edge is one register, read from the
// picture, and its neighbours on either side are the same register shifted by a byte, so no
// line of samples goes through memory on the way.
#include "kwz-codec-h264/src/decoder/intra.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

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

// The eight samples left of the block, one a row, in the low bytes of a register: put
// together in a general register, as the picture holds them a row apart.
inline __m128i left_column(const uint8_t* at, ptrdiff_t stride) {
    uint64_t column = 0;
    for (int i = 0; i < 8; ++i) column |= uint64_t{at[i * stride - 1]} << (8 * i);
    return _mm_cvtsi64_si128(static_cast<long long>(column));
}

}  // namespace

Edges filtered_8x8_edges(const uint8_t* at, size_t stride, int avail, bool above_right) {
    const auto s = static_cast<ptrdiff_t>(stride);
    const bool corner = avail & kCorner, up = avail & kAbove, left = avail & kLeft;
    const __m128i grey = _mm_set1_epi8(static_cast<char>(128));
    __m128i top = grey, column = grey;
    if (up)
        top = above_right ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - s))
                          : _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at - s)),
                                               _mm_set1_epi8(static_cast<char>(at[-s + 7])));
    if (left) column = left_column(at, s);
    const int c = corner ? at[-s - 1] : 128, t0 = up ? at[-s] : 128, l0 = left ? at[-1] : 128;
    Edges f;
    f.corner = static_cast<uint8_t>(!corner ? c : up && left ? (t0 + 2 * c + l0 + 2) >> 2 : up ? (3 * c + t0 + 2) >> 2
                                                             : left ? (3 * c + l0 + 2) >> 2 : c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f.top), up ? filter_edge<16>(top, corner ? c : t0) : top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f.left), grey);
    if (left) _mm_storel_epi64(reinterpret_cast<__m128i*>(f.left), filter_edge<8>(column, corner ? c : l0));
    return f;
}

}  // namespace kwz::h264::intra

#else

namespace kwz::h264::intra {
Edges filtered_8x8_edges(const uint8_t* at, size_t stride, int avail, bool above_right) {
    return filtered_8x8_edges_plain(at, stride, avail, above_right);
}
}  // namespace kwz::h264::intra

#endif
