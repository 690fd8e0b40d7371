// AVX2 forms of the luma and chroma filters and of weighted prediction, chosen at run time;
// the plain kernels in inter.cpp are their twins. They read no sample beyond what the SSE2
// kernels read; averaging bi-prediction stays SSE2 (one instruction a row either way).
#include "kwz-codec-h264/src/decoder/inter.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstring>

#include "kwz-codec-h264/src/decoder/inter_simd.h"

#define KWZ_AVX2 __attribute__((target("avx2")))

namespace kwz::h264::inter {
namespace {

using namespace simd;

// A group is 16 samples in 16-bit lanes: one row of a 16-wide block, or two rows (p and
// p + ss) of an 8-wide one.
KWZ_AVX2 inline __m256i load_group(const uint8_t* p, ptrdiff_t ss, int width) {
    __m128i b = width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                            : _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ss)));
    return _mm256_cvtepu8_epi16(b);
}

// Stores a group, clipped to bytes, into rows of 16.
KWZ_AVX2 inline void store_group(uint8_t* out, __m256i v, int width) {
    __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi64(b, b));
    }
}

// a - 5b + 20c + 20d - 5e + f on 16-bit lanes (the sums of 8-bit samples fit).
KWZ_AVX2 inline __m256i tap6(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
    return _mm256_add_epi16(_mm256_add_epi16(t, _mm256_slli_epi16(t, 2)), _mm256_add_epi16(a, f));
}

// Unrounded half-sample values of a group, taken along `step` (1: horizontal, ss: vertical).
KWZ_AVX2 inline __m256i taps(const uint8_t* p, ptrdiff_t step, ptrdiff_t ss, int width) {
    return tap6(load_group(p - 2 * step, ss, width), load_group(p - step, ss, width), load_group(p, ss, width),
                load_group(p + step, ss, width), load_group(p + 2 * step, ss, width), load_group(p + 3 * step, ss, width));
}

KWZ_AVX2 inline __m256i round5(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5); }

// The vertical filter over six rows of horizontal intermediates (row k at t + k * width), in
// 32-bit halves, rounded.
KWZ_AVX2 inline __m256i centre_taps(const int16_t* t, int width) {
    __m256i r[6];
    for (int k = 0; k < 6; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k * width));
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

KWZ_AVX2 void centre_block(const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    // Horizontal intermediates of rows -2 .. height + 2 at t + (row + 2) * width; an 8-wide
    // block's odd last row is computed as a pair of itself (ss 0), so no row past the window
    // is read, and its copy lands in the spare group at the end.
    alignas(32) int16_t t[22 * 16];
    const int groups = width == 16 ? height + 5 : (height + 6) / 2;
    const int rows = width == 16 ? 1 : 2;
    for (int g = 0; g < groups; ++g) {
        int row = rows * g;
        ptrdiff_t pair = row + 1 < height + 5 ? ss : 0;
        _mm256_store_si256(reinterpret_cast<__m256i*>(t + row * width), taps(s + (row - 2) * ss, 1, pair, width));
    }
    for (int r = 0; r < height; r += rows) store_group(out + 16 * r, centre_taps(t + r * width, width), width);
}

KWZ_AVX2 void sample_block_avx2(Kind kind, const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    if (width == 4 || kind == kFull) {
        sample_block_sse2(kind, s, ss, width, height, out);
        return;
    }
    const int rows = width == 16 ? 1 : 2;
    if (kind == kCentre) {
        centre_block(s, ss, width, height, out);
        return;
    }
    const ptrdiff_t step = kind == kHalfH ? 1 : ss;
    for (int r = 0; r < height; r += rows) store_group(out + 16 * r, round5(taps(s + r * ss, step, ss, width)), width);
}

void luma_mc_avx2(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride) {
    luma_mc(sample_block_avx2, ref, x, y, fx, fy, width, height, dst, stride);
}

// The first `width` bytes (2, 4 or 8) of v.
KWZ_AVX2 __attribute__((always_inline)) inline void store_narrow(uint8_t* dst, __m128i v, int width) {
    if (width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    } else {
        uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(dst, &word, static_cast<size_t>(width));
    }
}

// Samples i and i + 1 of a row side by side, for i = 0..7.
KWZ_AVX2 inline __m128i neighbour_pairs(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
}

// One plane's chroma block, two rows at a time (chroma blocks have an even height): each
// output row is the weighted sum of its row's and the next row's sample pairs.
template <int Width>
KWZ_AVX2 inline void chroma_block(const uint8_t* s, ptrdiff_t ss, __m256i top_weights, __m256i bottom_weights, int height,
                                  uint8_t* dst, size_t stride) {
    const __m256i round = _mm256_set1_epi16(32);
    __m128i row = neighbour_pairs(s);
    for (int r = 0; r < height; r += 2) {
        __m128i next = neighbour_pairs(s + (r + 1) * ss), after = neighbour_pairs(s + (r + 2) * ss);
        __m256i top = _mm256_inserti128_si256(_mm256_castsi128_si256(row), next, 1);
        __m256i bottom = _mm256_inserti128_si256(_mm256_castsi128_si256(next), after, 1);
        __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(top, top_weights), _mm256_maddubs_epi16(bottom, bottom_weights));
        v = _mm256_srli_epi16(_mm256_add_epi16(v, round), 6);
        __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        store_narrow(dst + r * stride, b, Width);
        store_narrow(dst + (r + 1) * stride, _mm_srli_si128(b, 8), Width);
        row = after;
    }
}

template <int Width>
KWZ_AVX2 inline void chroma_copy(const uint8_t* s, ptrdiff_t ss, int height, uint8_t* dst, size_t stride) {
    for (int r = 0; r < height; ++r) store_narrow(dst + r * stride, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + r * ss)), Width);
}

// Both planes with one block width, so the stores need no width test per row.
template <int Width>
KWZ_AVX2 void chroma_planes(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int height,
                            uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    alignas(16) uint8_t win[2][32 * 10 + 32];
    // Whole-sample motion reads no sample right of or below the block: a plain copy.
    const int extra = (fx | fy) == 0 ? 0 : 1;
    const auto [s0, ss0] = source(cb, x, y, Width + extra, height + extra, win[0]);
    const auto [s1, ss1] = source(cr, x, y, Width + extra, height + extra, win[1]);
    if (extra == 0) {
        chroma_copy<Width>(s0, ss0, height, dst_cb, stride);
        chroma_copy<Width>(s1, ss1, height, dst_cr, stride);
        return;
    }
    const __m256i top_weights = _mm256_set1_epi16(static_cast<int16_t>((fx * (8 - fy)) << 8 | (8 - fx) * (8 - fy)));
    const __m256i bottom_weights = _mm256_set1_epi16(static_cast<int16_t>((fx * fy) << 8 | (8 - fx) * fy));
    chroma_block<Width>(s0, ss0, top_weights, bottom_weights, height, dst_cb, stride);
    chroma_block<Width>(s1, ss1, top_weights, bottom_weights, height, dst_cr, stride);
}

void chroma_mc_avx2(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width, int height,
                    uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    switch (width) {
    case 8: chroma_planes<8>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    case 4: chroma_planes<4>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    default: chroma_planes<2>(cb, cr, x, y, fx, fy, height, dst_cb, dst_cr, stride); break;
    }
}

// 16 prediction samples (rows of stride 16) in 16-bit lanes: one row of a 16-wide block, or
// two rows of a narrower one.
KWZ_AVX2 inline __m256i load_prediction(const uint8_t* p, int width) {
    __m128i b = width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                            : _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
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

KWZ_AVX2 void weighted_bipred_avx2(uint8_t* dst, size_t stride, const uint8_t* p0, const uint8_t* p1, int width,
                                   int height, const PredWeights& w) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w.w1) << 16) |
                                                                   (static_cast<uint32_t>(w.w0) & 0xffff)));
    const __m256i round = _mm256_set1_epi32(1 << w.log_wd);
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd + 1);
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>((w.o0 + w.o1 + 1) >> 1));
    const int rows = width == 16 ? 1 : 2;
    for (int r = 0; r < height; r += rows) {
        __m256i a = load_prediction(p0 + 16 * r, width), b = load_prediction(p1 + 16 * r, width);
        __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), round), shift);
        __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), round), shift);
        store_prediction(dst + r * stride, stride, _mm256_adds_epi16(_mm256_packs_epi32(lo, hi), offset), width);
    }
}

KWZ_AVX2 void combine_prediction_avx2(uint8_t* dst, size_t stride, const uint8_t* p, bool list1, int width, int height,
                                      const PredWeights& w) {
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(list1 ? w.w1 : w.w0));
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(list1 ? w.o1 : w.o0));
    const __m256i round = _mm256_set1_epi16(static_cast<int16_t>(w.log_wd >= 1 ? 1 << (w.log_wd - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd);
    const int rows = width == 16 ? 1 : 2;
    for (int r = 0; r < height; r += rows) {
        __m256i v = _mm256_mullo_epi16(load_prediction(p + 16 * r, width), weight);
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
        a.weighted_bipred = weighted_bipred_avx2;
        a.combine_prediction = combine_prediction_avx2;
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
