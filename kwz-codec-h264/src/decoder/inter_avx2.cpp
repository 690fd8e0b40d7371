// AVX2 forms of the luma and chroma filters and of weighted prediction, chosen at run time;
// the plain kernels in inter.cpp are their twins. Like the SSE2 kernels, their loads may run
// a few bytes past a block's window, into the next row or the plane's slack (at most 7 for
// 8-wide chroma).
#include "kwz-codec-h264/src/decoder/inter.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "kwz-codec-h264/src/decoder/inter_simd.h"

#define KWZ_AVX2 __attribute__((target("avx2")))

namespace kwz::h264::inter {
namespace {

using namespace simd;

// A group is 16 samples: one row of a 16-wide block, or two rows (p and p + ss) of an 8-wide
// one; each row of the block is filtered once, as the groups slide down the block.

// The group's whole samples as bytes.
template <int W>
KWZ_AVX2 inline __m128i group_bytes(const uint8_t* p, ptrdiff_t ss) {
    if constexpr (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ss)));
}

// The group's whole samples in 16-bit lanes.
template <int W>
KWZ_AVX2 inline __m256i group_words(const uint8_t* p, ptrdiff_t ss) {
    return _mm256_cvtepu8_epi16(group_bytes<W>(p, ss));
}

// The group's unrounded horizontal half-sample sums, a - 5b + 20c + 20d - 5e + f, as three
// products of sample pairs and weight pairs. Each lane takes 8 positions: the row's first and
// second 8 (16 wide), or the first 8 of each of the two rows. A lane's load reads 16 samples
// from two before its first position.
template <int W>
KWZ_AVX2 inline __m256i group_h_sums(const uint8_t* p, ptrdiff_t ss) {
    const uint8_t* q = W == 16 ? p + 8 : p + ss;
    const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 2)), 1);
    const __m256i outer = _mm256_setr_epi8(0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 5, 10, 6, 11, 7, 12, 0, 5, 1, 6, 2, 7, 3, 8, 4, 9,
                                           5, 10, 6, 11, 7, 12);
    const __m256i middle = _mm256_setr_epi8(1, 4, 2, 5, 3, 6, 4, 7, 5, 8, 6, 9, 7, 10, 8, 11, 1, 4, 2, 5, 3, 6, 4, 7, 5, 8,
                                            6, 9, 7, 10, 8, 11);
    const __m256i inner = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7,
                                           7, 8, 8, 9, 9, 10);
    // Sums of 8-bit samples: at most 20 * 510 + 510, at least -5 * 510; no saturation.
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, outer), _mm256_set1_epi8(1));
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, middle), _mm256_set1_epi8(-5));
    const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, inner), _mm256_set1_epi8(20));
    return _mm256_add_epi16(_mm256_add_epi16(a, b), c);
}

// 16-bit lanes clipped to bytes, in the group's order.
KWZ_AVX2 inline __m128i to_bytes(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

KWZ_AVX2 inline __m256i round5(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5); }

template <int W>
KWZ_AVX2 inline __m128i half_h(const uint8_t* p, ptrdiff_t ss) {
    return to_bytes(round5(group_h_sums<W>(p, ss)));
}

// a - 5b + 20c + 20d - 5e + f on 16-bit lanes (the sums of 8-bit samples fit).
KWZ_AVX2 inline __m256i tap6(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
    return _mm256_add_epi16(_mm256_add_epi16(t, _mm256_slli_epi16(t, 2)), _mm256_add_epi16(a, f));
}

// The same filter over horizontal sums, in 32-bit halves, rounded.
KWZ_AVX2 inline __m256i centre_taps(const __m256i* r) {
    const __m256i one = _mm256_set1_epi16(1), m5 = _mm256_set1_epi16(-5), p20 = _mm256_set1_epi16(20);
    const __m256i round = _mm256_set1_epi32(512);
    __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r[0], r[5]), one),
                                                   _mm256_madd_epi16(_mm256_unpacklo_epi16(r[1], r[4]), m5)),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(r[2], r[3]), p20));
    __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r[0], r[5]), one),
                                                   _mm256_madd_epi16(_mm256_unpackhi_epi16(r[1], r[4]), m5)),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(r[2], r[3]), p20));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
    return _mm256_packs_epi32(lo, hi);
}

// The groups of rows r - 2 .. r + 3 that the vertical filter of row r takes, kept in registers
// as r steps down the block: whole samples (Sums false) or horizontal sums (true). No row
// below r + 3 (the last row the block's filters read) is read.
template <int W, bool Sums>
struct Column {
    __m256i g[6];
    const uint8_t* next;  // the first row not yet in g
    ptrdiff_t ss;

    KWZ_AVX2 static __m256i group(const uint8_t* p, ptrdiff_t ss) {
        if constexpr (Sums) return group_h_sums<W>(p, ss);
        else return group_words<W>(p, ss);
    }
    // An 8-wide block's group of rows k + 1 and k + 2 from those of k and k + 2.
    KWZ_AVX2 static __m256i between(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }

    KWZ_AVX2 Column(const uint8_t* s, ptrdiff_t stride) : ss(stride) {
        if constexpr (W == 16) {
            for (int k = 0; k < 5; ++k) g[k] = group(s + (k - 2) * ss, ss);
        } else {
            g[0] = group(s - 2 * ss, ss);
            g[1] = group(s - ss, ss);
            g[3] = group(s + ss, ss);
            g[2] = between(g[1], g[3]);
        }
        next = s + 3 * ss;
    }
    // Completes the groups of the current rows.
    KWZ_AVX2 void fill() {
        g[5] = group(next, ss);
        if constexpr (W == 8) g[4] = between(g[3], g[5]);
    }
    KWZ_AVX2 void step() {
        constexpr int rows = W == 16 ? 1 : 2;
        for (int k = 0; k + rows < 6; ++k) g[k] = g[k + rows];
        next += rows * ss;
    }
    // The vertical half samples (Sums false) or centre samples (true) of the current rows.
    KWZ_AVX2 __m128i filtered() const {
        if constexpr (Sums) return to_bytes(centre_taps(g));
        else return to_bytes(round5(tap6(g[0], g[1], g[2], g[3], g[4], g[5])));
    }
};

struct NoColumn {
    KWZ_AVX2 NoColumn(const uint8_t*, ptrdiff_t) {}
    KWZ_AVX2 void fill() {}
    KWZ_AVX2 void step() {}
};

// The block of one quarter-sample position (4 * fy + fx; heights are multiples of 4), two
// rows of 8 or one of 16 at a time: each position is one of the sample kinds or the average of
// two, computed straight into the destination. Vertical half samples and centre samples come from their columns of
// groups; a centre position's horizontal half samples are its column's rounded sums.
template <int W, int Pos>
KWZ_AVX2 void luma_block(const uint8_t* s, ptrdiff_t ss, int height, uint8_t* dst, size_t stride) {
    constexpr bool vertical = Pos == 4 || Pos == 5 || Pos == 7 || Pos == 8 || Pos == 9 || Pos == 11 || Pos == 12 ||
                              Pos == 13 || Pos == 15;
    constexpr bool centre = Pos == 6 || Pos == 9 || Pos == 10 || Pos == 11 || Pos == 14;
    constexpr int vertical_dx = Pos == 7 || Pos == 11 || Pos == 15 ? 1 : 0;
    constexpr int rows = W == 16 ? 1 : 2;
    if constexpr (Pos == 0) {  // whole-sample motion: a copy, four rows per step
        for (int r = 0; r < height; r += 4, s += 4 * ss, dst += 4 * stride) {
            for (int k = 0; k < 4; ++k) {
                if constexpr (W == 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * stride),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * ss)));
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * stride),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * ss)));
            }
        }
        return;
    }
    std::conditional_t<vertical, Column<W, false>, NoColumn> v(s + vertical_dx, ss);
    std::conditional_t<centre, Column<W, true>, NoColumn> c(s, ss);
    for (int r = 0; r < height; r += rows, s += rows * ss, dst += rows * stride) {
        v.fill();
        c.fill();
        __m128i out;
        if constexpr (Pos == 1) out = _mm_avg_epu8(group_bytes<W>(s, ss), half_h<W>(s, ss));
        else if constexpr (Pos == 2) out = half_h<W>(s, ss);
        else if constexpr (Pos == 3) out = _mm_avg_epu8(half_h<W>(s, ss), group_bytes<W>(s + 1, ss));
        else if constexpr (Pos == 4) out = _mm_avg_epu8(group_bytes<W>(s, ss), v.filtered());
        else if constexpr (Pos == 5 || Pos == 7) out = _mm_avg_epu8(half_h<W>(s, ss), v.filtered());
        else if constexpr (Pos == 6) out = _mm_avg_epu8(to_bytes(round5(c.g[2])), c.filtered());
        else if constexpr (Pos == 8) out = v.filtered();
        else if constexpr (Pos == 9 || Pos == 11) out = _mm_avg_epu8(v.filtered(), c.filtered());
        else if constexpr (Pos == 10) out = c.filtered();
        else if constexpr (Pos == 12) out = _mm_avg_epu8(v.filtered(), group_bytes<W>(s + ss, ss));
        else if constexpr (Pos == 13 || Pos == 15) out = _mm_avg_epu8(v.filtered(), half_h<W>(s + ss, ss));
        else if constexpr (Pos == 14) out = _mm_avg_epu8(c.filtered(), to_bytes(round5(c.g[3])));
        if constexpr (W == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride), _mm_unpackhi_epi64(out, out));
        }
        v.step();
        c.step();
    }
}

using LumaBlock = void (*)(const uint8_t* s, ptrdiff_t ss, int height, uint8_t* dst, size_t stride);

template <int W, size_t... Pos>
constexpr std::array<LumaBlock, 16> luma_blocks(std::index_sequence<Pos...>) {
    return {luma_block<W, static_cast<int>(Pos)>...};
}

// A block whose filters read outside the plane, from an edge-repeated window: out of line, so
// the common path keeps no window on its stack and ends in a tail call.
[[gnu::noinline]] void luma_at_edge(LumaBlock block, const PlaneView& ref, int x, int y, int height, uint8_t* dst,
                                    size_t stride) {
    alignas(16) uint8_t win[32 * 22 + 32];
    block(luma_window(ref, x, y, height, win), 32, height, dst, stride);
}

constexpr auto kLuma16 = luma_blocks<16>(std::make_index_sequence<16>());
constexpr auto kLuma8 = luma_blocks<8>(std::make_index_sequence<16>());

// Inlined into both callers: the 16x16 prediction knows its width.
[[gnu::always_inline]] inline void luma_mc_wide(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height,
                                                uint8_t* dst, size_t stride) {
    const LumaBlock block = (width == 16 ? kLuma16 : kLuma8)[4 * fy + fx];
    if (luma_inside(ref, x, y, fx, fy, width, height))
        block(ref.data + static_cast<size_t>(y) * ref.stride + static_cast<size_t>(x), static_cast<ptrdiff_t>(ref.stride),
              height, dst, stride);
    else
        luma_at_edge(block, ref, x, y, height, dst, stride);
}

void luma_mc_avx2(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride) {
    if (width == 4) {
        luma_mc_sse2(ref, x, y, fx, fy, width, height, dst, stride);
        return;
    }
    luma_mc_wide(ref, x, y, fx, fy, width, height, dst, stride);
}

// The first `width` bytes (2, 4 or 8) of v.
KWZ_AVX2 __attribute__((always_inline)) inline void store_narrow(uint8_t* dst, __m128i v, int width) {
    if (width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    } else {
        store_word(dst, static_cast<uint32_t>(_mm_cvtsi128_si32(v)), width);
    }
}

// Samples i and i + 1 of a Cb row (low lane) and of a Cr row (high lane) side by side, for
// i = 0..7. The 16-byte loads read 7 samples past the 9 used: the planes' slack covers them.
KWZ_AVX2 inline __m256i pair_rows(const uint8_t* cb, const uint8_t* cr) {
    const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)), 1);
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5,
                                                   5, 6, 6, 7, 7, 8));
}

// 8-wide blocks of both planes at once, a row of each per op: each row's pairs serve as the
// bottom of the row above and the top of their own.
KWZ_AVX2 inline void chroma_pair_block(const uint8_t* s0, ptrdiff_t ss0, const uint8_t* s1, ptrdiff_t ss1,
                                       __m256i top_weights, __m256i bottom_weights, int height, uint8_t* dst_cb,
                                       uint8_t* dst_cr, size_t stride) {
    const __m256i round = _mm256_set1_epi16(32);
    __m256i top = pair_rows(s0, s1);
    for (int r = 0; r < height; ++r) {
        const __m256i bottom = pair_rows(s0 + (r + 1) * ss0, s1 + (r + 1) * ss1);
        __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(top, top_weights), _mm256_maddubs_epi16(bottom, bottom_weights));
        v = _mm256_srli_epi16(_mm256_add_epi16(v, round), 6);
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cb + r * stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cr + r * stride), _mm_unpackhi_epi64(b, b));
        top = bottom;
    }
}

// Rows a and b of a plane as the two halves of a lane, 8 samples each.
KWZ_AVX2 inline __m128i two_plane_rows(const uint8_t* a, const uint8_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// Samples i and i + 1 (i = 0..3) of the two rows in each half of each lane side by side.
KWZ_AVX2 inline __m256i narrow_pairs(__m128i cb, __m128i cr) {
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(cb), cr, 1),
                               _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 8, 9, 9, 10, 10, 11, 11, 12, 0, 1, 1, 2, 2, 3, 3, 4, 8,
                                                9, 9, 10, 10, 11, 11, 12));
}

// 4- and 2-wide blocks of both planes at once, two rows of each per op (chroma blocks have an
// even height).
template <int Width>
KWZ_AVX2 inline void chroma_narrow_block(const uint8_t* s0, ptrdiff_t ss0, const uint8_t* s1, ptrdiff_t ss1,
                                         __m256i top_weights, __m256i bottom_weights, int height, uint8_t* dst_cb,
                                         uint8_t* dst_cr, size_t stride) {
    const __m256i round = _mm256_set1_epi16(32);
    for (int r = 0; r < height; r += 2) {
        const uint8_t* cb = s0 + r * ss0;
        const uint8_t* cr = s1 + r * ss1;
        const __m256i top = narrow_pairs(two_plane_rows(cb, cb + ss0), two_plane_rows(cr, cr + ss1));
        const __m256i bottom = narrow_pairs(two_plane_rows(cb + ss0, cb + 2 * ss0), two_plane_rows(cr + ss1, cr + 2 * ss1));
        __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(top, top_weights), _mm256_maddubs_epi16(bottom, bottom_weights));
        v = _mm256_srli_epi16(_mm256_add_epi16(v, round), 6);
        // Cb rows r and r + 1, then Cr rows r and r + 1, 4 bytes each.
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        store_word(dst_cb + r * stride, static_cast<uint32_t>(_mm_cvtsi128_si32(b)), Width);
        store_word(dst_cb + (r + 1) * stride, static_cast<uint32_t>(_mm_extract_epi32(b, 1)), Width);
        store_word(dst_cr + r * stride, static_cast<uint32_t>(_mm_extract_epi32(b, 2)), Width);
        store_word(dst_cr + (r + 1) * stride, static_cast<uint32_t>(_mm_extract_epi32(b, 3)), Width);
    }
}

template <int Width>
KWZ_AVX2 inline void chroma_copy(const uint8_t* s, ptrdiff_t ss, int height, uint8_t* dst, size_t stride) {
    // Two rows per step: chroma blocks have an even height.
    for (int r = 0; r < height; r += 2, s += 2 * ss, dst += 2 * stride) {
        store_narrow(dst, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), Width);
        store_narrow(dst + stride, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + ss)), Width);
    }
}

// Both planes' blocks from their first samples, with one block width, so the stores need no
// width test per row. Inlined by force: an out-of-line copy costs a call per block.
template <int Width>
[[gnu::always_inline]] KWZ_AVX2 inline void chroma_blocks(const uint8_t* s0, ptrdiff_t ss0, const uint8_t* s1, ptrdiff_t ss1,
                                                          int fx, int fy, int height, uint8_t* dst_cb, uint8_t* dst_cr,
                                                          size_t stride) {
    if ((fx | fy) == 0) {
        chroma_copy<Width>(s0, ss0, height, dst_cb, stride);
        chroma_copy<Width>(s1, ss1, height, dst_cr, stride);
        return;
    }
    const __m256i top_weights = _mm256_set1_epi16(static_cast<int16_t>((fx * (8 - fy)) << 8 | (8 - fx) * (8 - fy)));
    const __m256i bottom_weights = _mm256_set1_epi16(static_cast<int16_t>((fx * fy) << 8 | (8 - fx) * fy));
    if constexpr (Width == 8)
        chroma_pair_block(s0, ss0, s1, ss1, top_weights, bottom_weights, height, dst_cb, dst_cr, stride);
    else
        chroma_narrow_block<Width>(s0, ss0, s1, ss1, top_weights, bottom_weights, height, dst_cb, dst_cr, stride);
}

// Blocks whose samples leave the planes, from edge-repeated windows: out of line, so the common
// path keeps no windows on its stack.
template <int Width>
[[gnu::noinline]] KWZ_AVX2 void chroma_at_edge(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy,
                                               int height, uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    alignas(16) uint8_t win[2][32 * 10 + 32];
    const int extra = (fx | fy) == 0 ? 0 : 1;
    edge_window(cb, x, y, height + extra, win[0]);
    edge_window(cr, x, y, height + extra, win[1]);
    chroma_blocks<Width>(win[0], 32, win[1], 32, fx, fy, height, dst_cb, dst_cr, stride);
}

// Whole-sample motion reads no sample right of or below the block; the planes have one size.
template <int Width>
KWZ_AVX2 void chroma_planes(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int height, uint8_t* dst_cb,
                   uint8_t* dst_cr, size_t stride) {
    const int extra = (fx | fy) == 0 ? 0 : 1;
    if (x < 0 || y < 0 || x + Width + extra > cb.width || y + height + extra > cb.height) {
        chroma_at_edge<Width>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride);
        return;
    }
    const auto row = static_cast<size_t>(y), col = static_cast<size_t>(x);
    chroma_blocks<Width>(cb.data + row * cb.stride + col, static_cast<ptrdiff_t>(cb.stride), cr.data + row * cr.stride + col,
                         static_cast<ptrdiff_t>(cr.stride), fx, fy, height, dst_cb, dst_cr, stride);
}

void chroma_mc_avx2(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width, int height,
                    uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    switch (width) {
    case 8: chroma_planes<8>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    case 4: chroma_planes<4>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    default: chroma_planes<2>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    }
}

// One call where the two kernels took two, each with its width dispatch.
KWZ_AVX2 void predict_16x16_avx2(const PictureView& ref, int x, int y, int mv_x, int mv_y, uint8_t* const dst[3],
                                 size_t luma_stride, size_t chroma_stride) {
    luma_mc_wide(ref.luma, x + (mv_x >> 2), y + (mv_y >> 2), mv_x & 3, mv_y & 3, 16, 16, dst[0], luma_stride);
    chroma_planes<8>(ref.cb, ref.cr, x / 2 + (mv_x >> 3), y / 2 + (mv_y >> 3), mv_x & 7, mv_y & 7, 8, dst[1], dst[2],
                     chroma_stride);
}

// 16 prediction samples from row r in 16-bit lanes: the row of a 16-wide block, or rows r and
// r + 1 of a narrower one.
KWZ_AVX2 inline __m256i load_prediction(PredBlock p, int r, int width) {
    const uint8_t* row = p.data + r * p.stride;
    __m128i b = width == 16 ? load_samples(row, 16) : _mm_unpacklo_epi64(load_samples(row, width), load_samples(row + p.stride, width));
    return _mm256_cvtepu8_epi16(b);
}

// Clips 16-bit lanes to bytes and stores them as the rows load_prediction read.
KWZ_AVX2 inline void store_prediction(uint8_t* dst, size_t stride, __m256i v, int width) {
    __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
        return;
    }
    store_narrow(dst, b, width);
    store_narrow(dst + stride, _mm_srli_si128(b, 8), width);
}

// Stores rows r (low lane) and r + 1 (high lane) of a block.
template <int Width>
KWZ_AVX2 inline void store_two_rows(uint8_t* dst, size_t stride, __m256i v) {
    const __m128i top = _mm256_castsi256_si128(v), bottom = _mm256_extracti128_si256(v, 1);
    if constexpr (Width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride), bottom);
    } else {
        store_narrow(dst, top, Width);
        store_narrow(dst + stride, bottom, Width);
    }
}

// Rows r (low lane) and r + 1 (high lane) of a prediction block.
template <int Width>
KWZ_AVX2 inline __m256i two_rows(PredBlock p, int r) {
    const uint8_t* row = p.data + r * p.stride;
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load_samples(row, Width)), load_samples(row + p.stride, Width), 1);
}

// Averages two rows per op (blocks have an even height).
template <int Width>
KWZ_AVX2 void average_rows(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int height) {
    for (int r = 0; r < height; r += 2)
        store_two_rows<Width>(dst + r * stride, stride, _mm256_avg_epu8(two_rows<Width>(p0, r), two_rows<Width>(p1, r)));
}

void average_bipred_avx2(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height) {
    switch (width) {
    case 16: average_rows<16>(dst, stride, p0, p1, height); break;
    case 8: average_rows<8>(dst, stride, p0, p1, height); break;
    case 4: average_rows<4>(dst, stride, p0, p1, height); break;
    default: average_rows<2>(dst, stride, p0, p1, height); break;
    }
}

// Whether weighted bi-prediction fits 16-bit lanes: byte weights, and no weighted sum plus
// rounding outside 16 bits. The implicit weights (w0 + w1 = 64, neither below -64) do unless
// one is 128.
bool byte_weights(const PredWeights& w) {
    auto byte = [](int32_t v) { return v >= -128 && v <= 127; };
    const int32_t round = 1 << w.log_wd;
    return byte(w.w0) && byte(w.w1) && 255 * (std::max(w.w0, 0) + std::max(w.w1, 0)) + round <= 32767 &&
           255 * (std::min(w.w0, 0) + std::min(w.w1, 0)) >= -32768;
}

// ((a * w0 + b * w1 + round) >> shift) + offset of the sample pairs (a, b), in 16-bit lanes.
KWZ_AVX2 inline __m256i weigh_pairs(__m256i pairs, __m256i weights, __m256i round, __m128i shift, __m256i offset) {
    return _mm256_add_epi16(_mm256_sra_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pairs, weights), round), shift), offset);
}

// Weighted bi-prediction of two rows per op: pairs of samples times pairs of byte weights.
template <int Width>
KWZ_AVX2 void weighted_rows(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int height,
                            const PredWeights& w) {
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(w.w1 << 8) | (w.w0 & 0xff)));
    const __m256i round = _mm256_set1_epi16(static_cast<int16_t>(1 << w.log_wd));
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd + 1);
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>((w.o0 + w.o1 + 1) >> 1));
    for (int r = 0; r < height; r += 2) {
        const __m256i a = two_rows<Width>(p0, r), b = two_rows<Width>(p1, r);
        const __m256i v = _mm256_packus_epi16(weigh_pairs(_mm256_unpacklo_epi8(a, b), weights, round, shift, offset),
                                              weigh_pairs(_mm256_unpackhi_epi8(a, b), weights, round, shift, offset));
        store_two_rows<Width>(dst + r * stride, stride, v);
    }
}

KWZ_AVX2 void weighted_bipred_avx2(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height,
                                   const PredWeights& w) {
    if (byte_weights(w)) {
        switch (width) {
        case 16: weighted_rows<16>(dst, stride, p0, p1, height, w); return;
        case 8: weighted_rows<8>(dst, stride, p0, p1, height, w); return;
        case 4: weighted_rows<4>(dst, stride, p0, p1, height, w); return;
        default: weighted_rows<2>(dst, stride, p0, p1, height, w); return;
        }
    }
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w.w1) << 16) |
                                                                   (static_cast<uint32_t>(w.w0) & 0xffff)));
    const __m256i round = _mm256_set1_epi32(1 << w.log_wd);
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd + 1);
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>((w.o0 + w.o1 + 1) >> 1));
    const int rows = width == 16 ? 1 : 2;
    for (int r = 0; r < height; r += rows) {
        __m256i a = load_prediction(p0, r, width), b = load_prediction(p1, r, width);
        __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), round), shift);
        __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), round), shift);
        store_prediction(dst + r * stride, stride, _mm256_adds_epi16(_mm256_packs_epi32(lo, hi), offset), width);
    }
}

KWZ_AVX2 void combine_prediction_avx2(uint8_t* dst, size_t stride, PredBlock p, bool list1, int width, int height,
                                      const PredWeights& w) {
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(list1 ? w.w1 : w.w0));
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(list1 ? w.o1 : w.o0));
    const __m256i round = _mm256_set1_epi16(static_cast<int16_t>(w.log_wd >= 1 ? 1 << (w.log_wd - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd);
    const int rows = width == 16 ? 1 : 2;
    for (int r = 0; r < height; r += rows) {
        __m256i v = _mm256_mullo_epi16(load_prediction(p, r, width), weight);
        v = _mm256_adds_epi16(_mm256_sra_epi16(_mm256_add_epi16(v, round), shift), offset);
        store_prediction(dst + r * stride, stride, v, width);
    }
}

}  // namespace

const Kernels* avx2_kernels() {
    static const Kernels k = [] {
        Kernels a = *sse2_kernels();
        a.luma_mc = luma_mc_avx2;
        a.chroma_mc = chroma_mc_avx2;
        a.average_bipred = average_bipred_avx2;
        a.weighted_bipred = weighted_bipred_avx2;
        a.combine_prediction = combine_prediction_avx2;
        a.predict_16x16 = predict_16x16_avx2;
        return a;
    }();
    return __builtin_cpu_supports("avx2") ? &k : nullptr;
}

}  // namespace kwz::h264::inter

#else

namespace kwz::h264::inter {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace kwz::h264::inter

#endif
