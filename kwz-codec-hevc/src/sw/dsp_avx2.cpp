// AVX2 kernels, compiled for AVX2 only inside their functions and chosen at run time. Each gives
// exactly the integers of its plain twin in dsp.cpp, for every input.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "kwz-codec-hevc/src/sw/dsp_lanes.h"
#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc::dsp {

namespace {

using lanes::load16, lanes::store16, lanes::load8, lanes::store8, lanes::load4, lanes::store4;

// Packs 32-bit lanes to 16 bits keeping the low half (two's-complement wrap, as int16_t(x) does).
KWZ_AVX2 inline __m256i pack_wrap(__m256i lo, __m256i hi) {
    lo = _mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16);
    hi = _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16);
    return _mm256_packs_epi32(lo, hi);
}

// The kernels built from the lambdas below stay one function each, with every lambda inlined.
#define KWZ_FLAT __attribute__((flatten))

// A group of 16 lanes of a block: 16 columns of one row, then the 8 columns past the multiple of
// 16 of two rows, then the 4 or 2 past the multiple of 8 of four rows, so narrow blocks stay in
// vectors. Rows past the block's last repeat it on loads and are not stored.
struct Group {
    int y, x, rows, cols;
};

template <class F>
KWZ_AVX2 inline void for_groups(int w, int h, F f) {
    const int wide = w & ~15;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < wide; x += 16) f(Group{y, x, 1, 16});
    if (w & 8)
        for (int y = 0; y < h; y += 2) f(Group{y, wide, std::min(2, h - y), 8});
    for (int x = w & ~7; x < w; x += 4)
        for (int y = 0; y < h; y += 4) f(Group{y, x, std::min(4, h - y), std::min(4, w - x)});
}

// The group's 16 lanes from p (rows s apart). Two columns take four samples, which stays inside
// a source row plus the slack every source keeps after it.
template <class T>
KWZ_AVX2 inline __m256i gather(const T* p, ptrdiff_t s, const Group& g) {
    p += g.y * s + g.x;
    if (g.cols == 16) return load16(p);
    if (g.cols == 8) return _mm256_inserti128_si256(_mm256_castsi128_si256(load8(p)), load8(p + (g.rows > 1 ? s : 0)), 1);
    auto row = [&](int i) KWZ_AVX2 { return load4(p + std::min(i, g.rows - 1) * s); };
    return _mm256_set_m128i(_mm_unpacklo_epi64(row(2), row(3)), _mm_unpacklo_epi64(row(0), row(1)));
}

template <class T>
KWZ_AVX2 inline void scatter(T* p, ptrdiff_t s, const Group& g, __m256i v) {
    p += g.y * s + g.x;
    if (g.cols == 16) return store16(p, v);
    const __m128i lanes[2] = {_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)};
    if (g.cols == 8) {
        store8(p, lanes[0]);
        if (g.rows > 1) store8(p + s, lanes[1]);
        return;
    }
    for (int i = 0; i < g.rows; ++i) {
        const __m128i r = (i & 1) ? _mm_unpackhi_epi64(lanes[i / 2], lanes[i / 2]) : lanes[i / 2];
        T* d = p + i * s;
        if (g.cols == 4)
            store4(d, r);
        else
            lanes::store2(d, r);
    }
}

// 32 bytes as they are, for kernels that work on 8-bit samples without widening them.
KWZ_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KWZ_AVX2 inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Bytes biased by -128, so that signed comparisons and saturating adds work on them: clamping
// v + o to 0..255 is the saturating signed add of o to the biased v, biased back (SAO offsets of
// 8-bit samples fit a signed byte).
KWZ_AVX2 inline __m256i biased(__m256i v) { return _mm256_xor_si256(v, _mm256_set1_epi8(-128)); }
KWZ_AVX2 inline __m256i add_offsets(__m256i v, __m256i offsets) {
    return biased(_mm256_adds_epi8(biased(v), offsets));
}

KWZ_AVX2 inline __m256i clamp_pixels(__m256i v, int bit_depth) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(int16_t((1 << bit_depth) - 1)));
}

// Unweighted prediction from 14-bit intermediates: one list's rounded, or two lists' summed
// and rounded. Saturating 16-bit adds are exact here: a sum pinned at 32767 still shifts to the
// largest sample (32767 >> (15 - bit_depth)), and any true sum at least that large clamps to it too.
struct Rounding {
    __m256i round;
    __m128i shift;
    int bit_depth;
    KWZ_AVX2 Rounding(int lists, int bd)
        : round(_mm256_set1_epi16(int16_t(1 << (13 + lists - bd - 1)))), shift(_mm_cvtsi32_si128(13 + lists - bd)),
          bit_depth(bd) {}
    KWZ_AVX2 __m256i operator()(__m256i sum) const {
        return clamp_pixels(_mm256_sra_epi16(_mm256_adds_epi16(sum, round), shift), bit_depth);
    }
};

// Explicitly weighted uni-prediction from 14-bit intermediates, for log2_wd from 1 to 15:
// (v, 1) . (weight, round) = v * weight + round, in 32-bit lanes.
struct Weighting {
    __m256i weight_round, ones, offset;
    __m128i shift;
    int bit_depth;
    KWZ_AVX2 Weighting(int weight, int off, int log2_wd, int bd)
        : weight_round(_mm256_set1_epi32(int32_t(uint16_t(int16_t(weight))) | ((1 << (log2_wd - 1)) << 16))),
          ones(_mm256_set1_epi16(1)), offset(_mm256_set1_epi32(off)), shift(_mm_cvtsi32_si128(log2_wd)), bit_depth(bd) {}
    KWZ_AVX2 __m256i operator()(__m256i v) const {
        auto half = [&](__m256i pairs) KWZ_AVX2 {
            return _mm256_add_epi32(_mm256_sra_epi32(_mm256_madd_epi16(pairs, weight_round), shift), offset);
        };
        return clamp_pixels(_mm256_packs_epi32(half(_mm256_unpacklo_epi16(v, ones)), half(_mm256_unpackhi_epi16(v, ones))),
                            bit_depth);
    }
};

// f(k) for k = 0 .. N - 1, each k a compile-time constant.
template <int N, class F>
KWZ_AVX2 inline void for_taps(F f) {
    [&]<int... K>(std::integer_sequence<int, K...>) KWZ_AVX2 { (f(std::integral_constant<int, K>{}), ...); }(
        std::make_integer_sequence<int, N>{});
}

// A horizontal filter's taps over one group: tap(k) gives the 16 lanes k samples on. Narrow
// groups load 16 samples of each row once (enough for 8 taps over 8 columns) and shift them
// for every tap, rather than loading every row again for every tap.
template <class T, class F>
KWZ_AVX2 inline __m256i along_rows(const T* src, ptrdiff_t ss, const Group& g, F f) {
    const T* p = src + g.y * ss + g.x;
    if (g.cols == 16) return f([&](auto k) KWZ_AVX2 { return load16(p + k); });
    auto row = [&](int i) KWZ_AVX2 { return load16(p + std::min(i, g.rows - 1) * ss); };
    // Samples 0 to 7 of rows a and b side by side, and samples 8 to 15.
    struct Halves {
        __m256i lo, hi;
    };
    auto halves = [](__m256i a, __m256i b) KWZ_AVX2 {
        return Halves{_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)};
    };
    if (g.cols == 8) {
        const Halves r = halves(row(0), row(1));
        return f([&](auto k) KWZ_AVX2 { return _mm256_alignr_epi8(r.hi, r.lo, 2 * k); });
    }
    const Halves r02 = halves(row(0), row(2)), r13 = halves(row(1), row(3));
    return f([&](auto k) KWZ_AVX2 {
        return _mm256_unpacklo_epi64(_mm256_alignr_epi8(r02.hi, r02.lo, 2 * k), _mm256_alignr_epi8(r13.hi, r13.lo, 2 * k));
    });
}

// Motion compensation over groups: body(g) gives a group's 16 intermediates, and the
// destination takes them as they are or finishes the prediction.
template <class Pixel, class Body>
KWZ_AVX2 inline void mc_groups(const McDst<Pixel>& d, int w, int h, Body body) {
    if (d.pred) {
        for_groups(w, h, [&](const Group& g) KWZ_AVX2 { scatter(d.pred, d.stride, g, body(g)); });
    } else if (d.weighted) {
        const Weighting finish(d.weight, d.offset, d.log2_wd, d.bit_depth);
        for_groups(w, h, [&](const Group& g) KWZ_AVX2 { scatter(d.pixels, d.stride, g, finish(body(g))); });
    } else if (!d.other) {
        const Rounding finish(1, d.bit_depth);
        for_groups(w, h, [&](const Group& g) KWZ_AVX2 { scatter(d.pixels, d.stride, g, finish(body(g))); });
    } else {
        const Rounding finish(2, d.bit_depth);
        for_groups(w, h, [&](const Group& g) KWZ_AVX2 {
            scatter(d.pixels, d.stride, g, finish(_mm256_adds_epi16(gather(d.other, d.other_stride, g), body(g))));
        });
    }
}

// Motion compensation rows: f computes a group's 16 intermediates from tap(k), its 16 source
// lanes k samples on along a row (Horizontal) or down a column.
template <bool Horizontal, class Pixel, class Src, class F>
KWZ_AVX2 inline void mc_rows(const McDst<Pixel>& d, const Src* src, ptrdiff_t ss, int w, int h, F f) {
    mc_groups(d, w, h, [&](const Group& g) KWZ_AVX2 {
        if constexpr (Horizontal)
            return along_rows(src, ss, g, f);
        else
            return f([&](auto k) KWZ_AVX2 { return gather(src + k * ss, ss, g); });
    });
}

// An N-tap filter with taps at (k - N/2 + 1) samples along rows or columns, over 16-bit samples
// (unsigned samples of at most 10 bits are the same as signed ones).
template <int Taps, bool Horizontal, class Pixel, class Src>
KWZ_AVX2 KWZ_FLAT void filter(const McDst<Pixel>& d, const Src* src, ptrdiff_t ss, int w, int h, const int8_t* coef, int shift) {
    constexpr int before = Taps / 2 - 1;
    __m256i pair[Taps / 2];
    for (int k = 0; k < Taps / 2; ++k)
        pair[k] = _mm256_set1_epi32(int32_t(uint16_t(int16_t(coef[2 * k]))) | (int32_t(coef[2 * k + 1]) << 16));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    mc_rows<Horizontal>(d, src - before * (Horizontal ? 1 : ss), ss, w, h, [&](auto tap) KWZ_AVX2 {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for_taps<Taps / 2>([&](auto k) KWZ_AVX2 {
            const __m256i a = tap(std::integral_constant<int, 2 * decltype(k)::value>{});
            const __m256i b = tap(std::integral_constant<int, 2 * decltype(k)::value + 1>{});
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair[k]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair[k]));
        });
        return pack_wrap(_mm256_sra_epi32(lo, sh), _mm256_sra_epi32(hi, sh));
    });
}

// The same filter over 8-bit samples, widened to 16-bit lanes as they load: every sum fits 16
// bits (the positive taps add up to at most 88, times 255), so plain 16-bit multiplies and adds
// give it without widening to 32.
template <int Taps, bool Horizontal, class Pixel>
KWZ_AVX2 KWZ_FLAT void filter8(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, const int8_t* coef) {
    constexpr int before = Taps / 2 - 1;
    __m256i c[Taps];
    for (int k = 0; k < Taps; ++k) c[k] = _mm256_set1_epi16(coef[k]);
    auto taps = [&](auto tap) KWZ_AVX2 {
        __m256i sum = _mm256_mullo_epi16(tap(std::integral_constant<int, 0>{}), c[0]);
        for_taps<Taps - 1>([&](auto k) KWZ_AVX2 {
            constexpr int t = decltype(k)::value + 1;
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(tap(std::integral_constant<int, t>{}), c[t]));
        });
        return sum;
    };
    if constexpr (Horizontal && lanes::bytes<Pixel>) {
        // Bytes along a row without widening: each 128-bit lane holds the 16 bytes from its first
        // output's first tap (groups of 16 columns: columns 0 and 8; of 8: two rows), a shuffle
        // puts the bytes under each pair of taps side by side, and madd of unsigned bytes by
        // signed taps sums the pair in 16 bits (a pair's sum stays far below saturation). Groups
        // of four columns or fewer take the widened form.
        __m256i pair[Taps / 2], order[Taps / 2];
        for (int t = 0; t < Taps / 2; ++t) {
            pair[t] = _mm256_set1_epi16(int16_t(uint16_t(uint8_t(coef[2 * t])) | uint16_t(uint8_t(coef[2 * t + 1]) << 8)));
            alignas(16) int8_t idx[16];
            for (int j = 0; j < 8; ++j) idx[2 * j] = int8_t(j + 2 * t), idx[2 * j + 1] = int8_t(j + 2 * t + 1);
            order[t] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(idx)));
        }
        const Pixel* first = src - before;
        return mc_groups(d, w, h, [&](const Group& g) KWZ_AVX2 {
            const Pixel* p = first + g.y * ss + g.x;
            if (g.cols < 8) return along_rows(first, ss, g, taps);
            const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(g.cols == 16 ? p + 8 : g.rows > 1 ? p + ss : p),
                                                  reinterpret_cast<const __m128i*>(p));
            __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[0]), pair[0]);
            for (int t = 1; t < Taps / 2; ++t)
                sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[t]), pair[t]));
            return sum;
        });
    }
    mc_rows<Horizontal>(d, src - before * (Horizontal ? 1 : ss), ss, w, h, taps);
}

template <class Pixel>
KWZ_AVX2 KWZ_FLAT void mc_copy(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int bit_depth) {
    const __m128i sh = _mm_cvtsi32_si128(14 - bit_depth);
    mc_rows<false>(d, src, ss, w, h,
                   [&](auto tap) KWZ_AVX2 { return _mm256_sll_epi16(tap(std::integral_constant<int, 0>{}), sh); });
}

// A first stage from samples (shift is bit_depth - 8), along rows or down columns, with the luma
// (8 taps) or chroma (4 taps) filter of the fraction.
template <int Taps, bool Horizontal, class Pixel>
KWZ_AVX2 void mc_filter(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift) {
    const int8_t* coef = Taps == 8 ? tables::luma_filter[frac] : tables::chroma_filter[frac];
    if constexpr (lanes::bytes<Pixel>)
        filter8<Taps, Horizontal>(d, src, ss, w, h, coef);
    else
        filter<Taps, Horizontal>(d, src, ss, w, h, coef, shift);
}
template <int Taps, class Pixel>
KWZ_AVX2 void mc_filter16(const McDst<Pixel>& d, const int16_t* src, ptrdiff_t ss, int w, int h, int frac) {
    filter<Taps, false>(d, src, ss, w, h, Taps == 8 ? tables::luma_filter[frac] : tables::chroma_filter[frac], 6);
}

template <class Pixel>
KWZ_AVX2 void average(Pixel* dst, ptrdiff_t ds, const Pixel* a, ptrdiff_t as, const Pixel* b, ptrdiff_t bs,
                      int w, int h) {
    for_groups(w, h, [&](const Group& g) KWZ_AVX2 {
        scatter(dst, ds, g, _mm256_avg_epu16(gather(a, as, g), gather(b, bs, g)));
    });
}

template <class Pixel>
KWZ_AVX2 void put_bi_weighted(Pixel* dst, ptrdiff_t ds, const int16_t* a, const int16_t* b, ptrdiff_t ss, int w,
                              int h, int w0, int w1, int o0, int o1, int log2_wd, int bit_depth) {
    const __m256i ww = _mm256_set1_epi32(int32_t(uint16_t(int16_t(w0))) | (int32_t(w1) << 16));
    const __m256i add = _mm256_set1_epi32((o0 + o1 + 1) << log2_wd);
    const __m128i sh = _mm_cvtsi32_si128(log2_wd + 1);
    for_groups(w, h, [&](const Group& g) KWZ_AVX2 {
        const __m256i va = gather(a, ss, g), vb = gather(b, ss, g);
        const __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), ww), add), sh);
        const __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), ww), add), sh);
        scatter(dst, ds, g, clamp_pixels(_mm256_packs_epi32(lo, hi), bit_depth));
    });
}

template <class Pixel>
KWZ_AVX2 void sao_band(Pixel* dst, ptrdiff_t ds, const Pixel* src, ptrdiff_t ss, int w, int h,
                       const int16_t offsets[4], int band_position, int bit_depth) {
    int table[32] = {};
    for (int k = 0; k < 4; ++k) table[(band_position + k) & 31] = offsets[k];
    const int shift = bit_depth - 5, max = (1 << bit_depth) - 1;
    const __m128i sh = _mm_cvtsi32_si128(shift);
    __m256i band[4], off[4];
    for (int k = 0; k < 4; ++k) {
        band[k] = _mm256_set1_epi16(int16_t((band_position + k) & 31));
        off[k] = _mm256_set1_epi16(offsets[k]);
    }
    // Bytes, 32 to a vector (bit depth 8: the band is the top five bits).
    [[maybe_unused]] __m256i band8[4], off8[4];
    for (int k = 0; k < 4; ++k) {
        band8[k] = _mm256_set1_epi8(int8_t((band_position + k) & 31));
        off8[k] = _mm256_set1_epi8(int8_t(offsets[k]));
    }
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        int x = 0;
        if constexpr (lanes::bytes<Pixel>)
            for (; x + 32 <= w; x += 32) {
                const __m256i v = load32(src + x);
                const __m256i b = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(31));
                __m256i add = _mm256_setzero_si256();
                for (int k = 0; k < 4; ++k) add = _mm256_or_si256(add, _mm256_and_si256(_mm256_cmpeq_epi8(b, band8[k]), off8[k]));
                store32(dst + x, add_offsets(v, add));
            }
        for (; x + 16 <= w; x += 16) {
            const __m256i v = load16(src + x);
            const __m256i b = _mm256_srl_epi16(v, sh);
            __m256i add = _mm256_setzero_si256();
            for (int k = 0; k < 4; ++k) add = _mm256_add_epi16(add, _mm256_and_si256(_mm256_cmpeq_epi16(b, band[k]), off[k]));
            store16(dst + x, clamp_pixels(_mm256_add_epi16(v, add), bit_depth));
        }
        for (; x < w; ++x) dst[x] = Pixel(std::clamp(src[x] + table[src[x] >> shift], 0, max));
    }
}

template <class Pixel>
KWZ_AVX2 void sao_edge(Pixel* dst, ptrdiff_t ds, const Pixel* src, ptrdiff_t ss, int w, int h,
                       const int16_t offsets[4], int eo_class, int bit_depth) {
    static constexpr int dx[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static constexpr int dy[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    const ptrdiff_t a = dy[eo_class][0] * ss + dx[eo_class][0], b = dy[eo_class][1] * ss + dx[eo_class][1];
    const int table[5] = {offsets[0], offsets[1], 0, offsets[2], offsets[3]};
    const int max = (1 << bit_depth) - 1;
    // Offsets by edge index 0..4 as 16-bit entries for a byte shuffle, in both lanes.
    alignas(16) int16_t lut[8] = {offsets[0], offsets[1], 0, offsets[2], offsets[3], 0, 0, 0};
    const __m256i lut_v = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lut)));
    const __m256i two = _mm256_set1_epi16(2), to_bytes = _mm256_set1_epi16(0x0202), hi_byte = _mm256_set1_epi16(0x0100);
    // The same for bytes, 32 to a vector: offsets by edge index as bytes, and the comparisons
    // signed on samples biased by -128.
    alignas(16) const int8_t lut8[16] = {int8_t(offsets[0]), int8_t(offsets[1]), 0, int8_t(offsets[2]), int8_t(offsets[3])};
    [[maybe_unused]] const __m256i lut8_v =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lut8)));
    [[maybe_unused]] const __m256i two8 = _mm256_set1_epi8(2);
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        int x = 0;
        if constexpr (lanes::bytes<Pixel>)
            for (; x + 32 <= w; x += 32) {
                const __m256i v = biased(load32(src + x)), va = biased(load32(src + x + a)), vb = biased(load32(src + x + b));
                __m256i e = _mm256_sub_epi8(two8, _mm256_cmpgt_epi8(v, va));
                e = _mm256_add_epi8(e, _mm256_cmpgt_epi8(va, v));
                e = _mm256_sub_epi8(e, _mm256_cmpgt_epi8(v, vb));
                e = _mm256_add_epi8(e, _mm256_cmpgt_epi8(vb, v));
                store32(dst + x, biased(_mm256_adds_epi8(v, _mm256_shuffle_epi8(lut8_v, e))));
            }
        for (; x + 16 <= w; x += 16) {
            const __m256i v = load16(src + x), va = load16(src + x + a), vb = load16(src + x + b);
            // 2 + Sign(v - va) + Sign(v - vb): greater adds 1, smaller subtracts 1 (compare masks are -1).
            __m256i e = _mm256_sub_epi16(two, _mm256_cmpgt_epi16(v, va));
            e = _mm256_add_epi16(e, _mm256_cmpgt_epi16(va, v));
            e = _mm256_sub_epi16(e, _mm256_cmpgt_epi16(v, vb));
            e = _mm256_add_epi16(e, _mm256_cmpgt_epi16(vb, v));
            const __m256i ctrl = _mm256_add_epi16(_mm256_mullo_epi16(e, to_bytes), hi_byte);
            store16(dst + x, clamp_pixels(_mm256_add_epi16(v, _mm256_shuffle_epi8(lut_v, ctrl)), bit_depth));
        }
        for (; x < w; ++x) {
            const int v = src[x], va = src[x + a], vb = src[x + b];
            dst[x] = Pixel(std::clamp(v + table[2 + (v > va) - (v < va) + (v > vb) - (v < vb)], 0, max));
        }
    }
}

// Blocks of 4 and 8 go two or four rows to a vector. Samples are at most 10 bits, so a
// saturating 16-bit add then the clamp is exact, also for the 16-bit levels of transquant bypass.
template <class Pixel, class Res>
KWZ_AVX2 inline void add_rows(Pixel* dst, ptrdiff_t stride, int log2_size, int bit_depth, Res res) {
    const int n = 1 << log2_size;
    auto add = [&](__m256i d, int i) KWZ_AVX2 { return clamp_pixels(_mm256_adds_epi16(d, res(i)), bit_depth); };
    if (n == 4) {
        auto row = [&](int y) KWZ_AVX2 { return load4(dst + y * stride); };
        const __m256i d = _mm256_set_m128i(_mm_unpacklo_epi64(row(2), row(3)), _mm_unpacklo_epi64(row(0), row(1)));
        const __m256i v = add(d, 0);
        const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        store4(dst, lo);
        store4(dst + stride, _mm_unpackhi_epi64(lo, lo));
        store4(dst + 2 * stride, hi);
        store4(dst + 3 * stride, _mm_unpackhi_epi64(hi, hi));
        return;
    }
    if (n == 8) {
        for (int y = 0; y < 8; y += 2) {
            Pixel* d = dst + y * stride;
            const __m256i v = add(_mm256_set_m128i(load8(d + stride), load8(d)), y / 2);
            store8(d, _mm256_castsi256_si128(v));
            store8(d + stride, _mm256_extracti128_si256(v, 1));
        }
        return;
    }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; x += 16) store16(dst + y * stride + x, add(load16(dst + y * stride + x), (y * n + x) / 16));
}

template <class Pixel>
KWZ_AVX2 void add_residual(Pixel* dst, ptrdiff_t stride, const int16_t* res, int log2_size, int bit_depth) {
    add_rows(dst, stride, log2_size, bit_depth, [&](int i) KWZ_AVX2 { return load16(res + 16 * i); });
}

template <class Pixel>
KWZ_AVX2 void add_dc(Pixel* dst, ptrdiff_t stride, int16_t res, int log2_size, int bit_depth) {
    const __m256i r = _mm256_set1_epi16(res);
    add_rows(dst, stride, log2_size, bit_depth, [&](int) KWZ_AVX2 { return r; });
}

// Inverse transform of an N x N block (N >= 16), both stages split by the symmetry of the
// basis, c[k][N - 1 - n] = (-1)^k c[k][n]: the even rows k and the odd ones are summed apart
// for the first N / 2 outputs, and their sum and difference give the outputs n and N - 1 - n.
// The even rows split once more the same way, as the even rows of an N / 2-point transform.
template <int N>
KWZ_AVX2 void inverse_dct(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth) {
    constexpr int step = 32 / N, half = N / 2, quarter = N / 4;
    struct Basis {
        // stage one, as 32-bit words: the even rows split once more by the same symmetry, the
        // pairs (c[8j][n], c[8j + 4][n]) and (c[8j + 2][n], c[8j + 6][n]) for n < N / 4, and
        // (c[4j + 1][n], c[4j + 3][n]) for n < N / 2
        int32_t even_even[N / 8][quarter], even_odd[N / 8][quarter], odd[N / 4][half];
        // stage two, 8 outputs to a vector: (c[8j][n], c[8j + 4][n]) and (c[8j + 2][n], c[8j + 6][n])
        // for n < 8, and (c[4j + 1][n], c[4j + 3][n]) for n < 8 then (for N = 32) n = 15 down to 8
        alignas(32) int16_t even_even2[N / 8][8][2], even_odd2[N / 8][8][2], odd2[N / 4][half][2];
    };
    static const Basis basis = [] {
        Basis b{};
        auto c = [](int k, int n) { return int16_t(tables::dct_matrix[k * step][n]); };
        auto pair = [](int16_t lo, int16_t hi) { return int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); };
        for (int j = 0; j < N / 8; ++j) {
            for (int n = 0; n < quarter; ++n) {
                b.even_even[j][n] = pair(c(8 * j, n), c(8 * j + 4, n));
                b.even_odd[j][n] = pair(c(8 * j + 2, n), c(8 * j + 6, n));
            }
            for (int n = 0; n < 8; ++n) {
                b.even_even2[j][n][0] = c(8 * j, n), b.even_even2[j][n][1] = c(8 * j + 4, n);
                b.even_odd2[j][n][0] = c(8 * j + 2, n), b.even_odd2[j][n][1] = c(8 * j + 6, n);
            }
        }
        for (int j = 0; j < N / 4; ++j)
            for (int i = 0; i < half; ++i) {
                const int n = i < 8 ? i : half + 7 - i;
                b.odd[j][i] = pair(c(4 * j + 1, i), c(4 * j + 3, i));
                b.odd2[j][i][0] = c(4 * j + 1, n), b.odd2[j][i][1] = c(4 * j + 3, n);
            }
        return b;
    }();
    // Stage one, 16 columns at a time: the rows go to madd in pairs, interleaved once per
    // group; outputs n, N / 2 - 1 - n of the even half share its two sums, and each of those
    // with the odd sum gives an output and its mirror. It stores its rows with every eight
    // columns in the order 0, 4, 2, 6, 1, 3, 5, 7, so that stage two reads each pair it
    // multiplies as one 32-bit word.
    alignas(32) int16_t tmp[N * N];
    const __m256i pair_order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                                0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    // Pairs that hold a row up to max_y (the rows below are zero).
    const int ee_pairs = (max_y + 8) >> 3, eo_pairs = (max_y + 6) >> 3, odd_pairs = (max_y + 3) >> 2;
    const int cols = (max_x + 16) & ~15;  // whole groups of 16 columns (the rest are zero)
    const __m256i r1 = _mm256_set1_epi32(64);
    struct Interleaved {
        __m256i lo, hi;
    };
    Interleaved ee[N / 8], eo[N / 8], od[N / 4];
    for (int x = 0; x < cols; x += 16) {
        auto rows = [&](int k0, int k1) KWZ_AVX2 {
            const __m256i a = load16(in + k0 * N + x), b = load16(in + k1 * N + x);
            return Interleaved{_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b)};
        };
        for (int j = 0; j < ee_pairs; ++j) ee[j] = rows(8 * j, 8 * j + 4);
        for (int j = 0; j < eo_pairs; ++j) eo[j] = rows(8 * j + 2, 8 * j + 6);
        for (int j = 0; j < odd_pairs; ++j) od[j] = rows(4 * j + 1, 4 * j + 3);
        auto sum = [&](const Interleaved* p, int count, const auto& coefs, int n, __m256i init) KWZ_AVX2 {
            Interleaved acc{init, init};
            for (int j = 0; j < count; ++j) {
                const __m256i c = _mm256_set1_epi32(coefs[j][n]);
                acc.lo = _mm256_add_epi32(acc.lo, _mm256_madd_epi16(p[j].lo, c));
                acc.hi = _mm256_add_epi32(acc.hi, _mm256_madd_epi16(p[j].hi, c));
            }
            return acc;
        };
        auto store_row = [&](int y, __m256i lo, __m256i hi) KWZ_AVX2 {
            const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(lo, 7), _mm256_srai_epi32(hi, 7));
            store16(tmp + y * N + x, _mm256_shuffle_epi8(v, pair_order));
        };
        // Output n and N - 1 - n from the even sum e of output n.
        auto outputs = [&](int n, const Interleaved& e) KWZ_AVX2 {
            const Interleaved o = sum(od, odd_pairs, basis.odd, n, _mm256_setzero_si256());
            store_row(n, _mm256_add_epi32(e.lo, o.lo), _mm256_add_epi32(e.hi, o.hi));
            store_row(N - 1 - n, _mm256_sub_epi32(e.lo, o.lo), _mm256_sub_epi32(e.hi, o.hi));
        };
        for (int n = 0; n < quarter; ++n) {
            const Interleaved a = sum(ee, ee_pairs, basis.even_even, n, r1);
            const Interleaved b = sum(eo, eo_pairs, basis.even_odd, n, _mm256_setzero_si256());
            outputs(n, {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)});
            outputs(half - 1 - n, {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)});
        }
    }
    // Stage two, a row at a time, on the same split: the even half's 8 sums (for N = 32, their
    // sum and difference give its 16 outputs), then with the odd sums the outputs and mirrors.
    const int shift = 20 - bit_depth;
    const __m256i r2 = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    // Whole groups of eight columns up to max_x, then the pairs of the last group that hold a
    // column up to max_x (the others are zero).
    const int groups = (max_x + 1) >> 3, rest = (max_x + 1) & 7;
    for (int y = 0; y < N; ++y) {
        const int16_t* t = tmp + y * N;
        int16_t* o = out + y * N;
        __m256i ee = r2, eo = _mm256_setzero_si256(), od0 = _mm256_setzero_si256(), od1 = od0;
        __m256i& even_odd_sum = N == 32 ? eo : ee;  // only N = 32 needs the two even sums apart
        // The pairs (8g, 8g + 4), (8g + 2, 8g + 6), (8g + 1, 8g + 3), (8g + 5, 8g + 7) in turn.
        auto group = [&](int g, bool even_odd, bool odd_hi) KWZ_AVX2 {
            auto madd = [&](const int16_t* c, int at) KWZ_AVX2 {
                int32_t w;
                std::memcpy(&w, t + 8 * g + at, 4);
                return _mm256_madd_epi16(load16(c), _mm256_set1_epi32(w));
            };
            auto odd = [&](int j, int at) KWZ_AVX2 {
                od0 = _mm256_add_epi32(od0, madd(basis.odd2[j][0], at));
                if constexpr (N == 32) od1 = _mm256_add_epi32(od1, madd(basis.odd2[j][8], at));
            };
            ee = _mm256_add_epi32(ee, madd(basis.even_even2[g][0], 0));
            if (even_odd) even_odd_sum = _mm256_add_epi32(even_odd_sum, madd(basis.even_odd2[g][0], 2));
            odd(2 * g, 4);
            if (odd_hi) odd(2 * g + 1, 6);
        };
        for (int g = 0; g < groups; ++g) group(g, true, true);
        if (rest) group(groups, rest > 2, rest > 5);
        // a's lanes to o[at], b's reversed to o[mirror]
        auto store = [&](int at, __m256i a, int mirror, __m256i b) KWZ_AVX2 {
            const __m256i v = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(_mm256_sra_epi32(a, sh), _mm256_sra_epi32(b, sh)), 0xd8);
            store8(o + at, _mm256_castsi256_si128(v));
            store8(o + mirror, _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), reverse));
        };
        const __m256i e = N == 32 ? _mm256_add_epi32(ee, eo) : ee;
        store(0, _mm256_add_epi32(e, od0), N - 8, _mm256_sub_epi32(e, od0));
        if constexpr (N == 32) {
            // lane i holds the even and odd sums of output 15 - i
            const __m256i e1 = _mm256_sub_epi32(ee, eo);
            store(16, _mm256_sub_epi32(e1, od1), 8, _mm256_add_epi32(e1, od1));
        }
    }
}

// The 8 x 8 block transposed, rows in registers: pairs of rows interleaved, then pairs of those
// (four rows by two columns), then the two halves of each column joined.
KWZ_AVX2 inline void transpose8x8(__m128i r[8]) {
    __m128i a[2][4], b[2][2][2];  // a[h][i]: columns 4h..4h+3 of rows 2i, 2i + 1
    for (int i = 0; i < 4; ++i) {
        a[0][i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[1][i] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g) {  // b[h][g][j]: columns 4h + 2j, 4h + 2j + 1 of rows 4g..4g+3
            b[h][g][0] = _mm_unpacklo_epi32(a[h][2 * g], a[h][2 * g + 1]);
            b[h][g][1] = _mm_unpackhi_epi32(a[h][2 * g], a[h][2 * g + 1]);
        }
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 2; ++j) {
            r[4 * h + 2 * j] = _mm_unpacklo_epi64(b[h][0][j], b[h][1][j]);
            r[4 * h + 2 * j + 1] = _mm_unpackhi_epi64(b[h][0][j], b[h][1][j]);
        }
}

// One pass of the 8-point transform over 8 lanes: r[n] = (sum over k of c[k][n] r[k] + round)
// >> shift, saturated to 16 bits. The outputs n and 7 - n share the even rows' sum e and the
// odd rows' sum o (c[k][7 - n] = (-1)^k c[k][n]) as e + o and e - o. Each madd takes a pair of
// inputs, the low four lanes in the low half and the high four in the high half.
KWZ_AVX2 inline void idct8_pass(__m128i r[8], __m256i round, __m128i shift) {
    auto pairs = [&](int k0, int k1) KWZ_AVX2 {
        return _mm256_set_m128i(_mm_unpackhi_epi16(r[k0], r[k1]), _mm_unpacklo_epi16(r[k0], r[k1]));
    };
    const __m256i p04 = pairs(0, 4), p26 = pairs(2, 6), p13 = pairs(1, 3), p57 = pairs(5, 7);
    // (c[k0][n], c[k1][n]) as one 32-bit word, by pair (0, 4), (2, 6), (1, 3), (5, 7) and n.
    static const auto coefs = [] {
        static constexpr int ks[4][2] = {{0, 4}, {2, 6}, {1, 3}, {5, 7}};
        std::array<std::array<int32_t, 4>, 4> t{};
        for (int p = 0; p < 4; ++p)
            for (int n = 0; n < 4; ++n)
                t[p][n] = int32_t(uint16_t(int16_t(tables::dct_matrix[4 * ks[p][0]][n]))) |
                          (int32_t(tables::dct_matrix[4 * ks[p][1]][n]) << 16);
        return t;
    }();
    auto madd = [&](__m256i p, int pair, int n) KWZ_AVX2 { return _mm256_madd_epi16(p, _mm256_set1_epi32(coefs[pair][n])); };
    for (int n = 0; n < 4; ++n) {
        const __m256i e = _mm256_add_epi32(_mm256_add_epi32(madd(p04, 0, n), round), madd(p26, 1, n));
        const __m256i o = _mm256_add_epi32(madd(p13, 2, n), madd(p57, 3, n));
        const __m256i sum = _mm256_sra_epi32(_mm256_add_epi32(e, o), shift);
        const __m256i diff = _mm256_sra_epi32(_mm256_sub_epi32(e, o), shift);
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, diff), 0xd8);
        r[n] = _mm256_castsi256_si128(v);
        r[7 - n] = _mm256_extracti128_si256(v, 1);
    }
}

// The 8-point transform: columns, then rows by transposing around the same pass.
KWZ_AVX2 void idct8(const int16_t* in, int16_t* out, int, int, int bit_depth) {
    __m128i r[8];
    for (int k = 0; k < 8; ++k) r[k] = load8(in + 8 * k);
    idct8_pass(r, _mm256_set1_epi32(64), _mm_cvtsi32_si128(7));
    transpose8x8(r);
    const int shift = 20 - bit_depth;
    idct8_pass(r, _mm256_set1_epi32(1 << (shift - 1)), _mm_cvtsi32_si128(shift));
    transpose8x8(r);
    for (int y = 0; y < 8; ++y) store8(out + 8 * y, r[y]);
}

// The 4-point transforms (basis m[k][n]): both stages of the whole block in 128-bit vectors,
// with pairs of inputs combined by madd.
KWZ_AVX2 void inverse4(const int16_t (&m)[4][4], const int16_t* in, int16_t* out, int bit_depth) {
    auto pair = [](int lo, int hi) KWZ_AVX2 { return _mm_set1_epi32(int32_t(uint16_t(int16_t(lo))) | (hi << 16)); };
    auto row = [&](int k) KWZ_AVX2 { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * k)); };
    const __m128i in01 = _mm_unpacklo_epi16(row(0), row(1)), in23 = _mm_unpacklo_epi16(row(2), row(3));
    __m128i t[4];
    for (int y = 0; y < 4; ++y) {
        const __m128i s = _mm_add_epi32(_mm_madd_epi16(in01, pair(m[0][y], m[1][y])), _mm_madd_epi16(in23, pair(m[2][y], m[3][y])));
        t[y] = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(64)), 7);
    }
    const __m128i t01 = _mm_packs_epi32(t[0], t[1]), t23 = _mm_packs_epi32(t[2], t[3]);
    const __m128i b01 = _mm_setr_epi16(m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2], m[0][3], m[1][3]);
    const __m128i b23 = _mm_setr_epi16(m[2][0], m[3][0], m[2][1], m[3][1], m[2][2], m[3][2], m[2][3], m[3][3]);
    const int shift = 20 - bit_depth;
    const __m128i r2 = _mm_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    // Output row from the stage-one pairs (t[y][0], t[y][1]) and (t[y][2], t[y][3]), broadcast.
    auto out_row = [&](__m128i c01, __m128i c23) KWZ_AVX2 {
        const __m128i s = _mm_add_epi32(_mm_madd_epi16(b01, c01), _mm_madd_epi16(b23, c23));
        return _mm_sra_epi32(_mm_add_epi32(s, r2), sh);
    };
    const __m128i o0 = out_row(_mm_shuffle_epi32(t01, 0x00), _mm_shuffle_epi32(t01, 0x55));
    const __m128i o1 = out_row(_mm_shuffle_epi32(t01, 0xaa), _mm_shuffle_epi32(t01, 0xff));
    const __m128i o2 = out_row(_mm_shuffle_epi32(t23, 0x00), _mm_shuffle_epi32(t23, 0x55));
    const __m128i o3 = out_row(_mm_shuffle_epi32(t23, 0xaa), _mm_shuffle_epi32(t23, 0xff));
    store8(out, _mm_packs_epi32(o0, o1));
    store8(out + 8, _mm_packs_epi32(o2, o3));
}

struct Basis4 {
    int16_t m[4][4];
};

template <int Cols>
Basis4 basis4(const int8_t (*rows)[Cols], int step) {
    Basis4 b{};
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 4; ++n) b.m[k][n] = rows[k * step][n];
    return b;
}

KWZ_AVX2 void idct4(const int16_t* in, int16_t* out, int, int, int bit_depth) {
    static const Basis4 b = basis4(tables::dct_matrix, 8);
    inverse4(b.m, in, out, bit_depth);
}

KWZ_AVX2 void idst4(const int16_t* in, int16_t* out, int bit_depth) {
    static const Basis4 b = basis4(tables::dst_matrix, 1);
    inverse4(b.m, in, out, bit_depth);
}

KWZ_AVX2 void idct16(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth) {
    inverse_dct<16>(in, out, max_x, max_y, bit_depth);
}
KWZ_AVX2 void idct32(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth) {
    inverse_dct<32>(in, out, max_x, max_y, bit_depth);
}

}  // namespace

template <class Pixel>
void fill_avx2(Table<Pixel>& t) {
    t.mc_copy = mc_copy<Pixel>;
    t.mc_luma_h = mc_filter<8, true, Pixel>;
    t.mc_luma_v = mc_filter<8, false, Pixel>;
    t.mc_luma_v16 = mc_filter16<8, Pixel>;
    t.mc_chroma_h = mc_filter<4, true, Pixel>;
    t.mc_chroma_v = mc_filter<4, false, Pixel>;
    t.mc_chroma_v16 = mc_filter16<4, Pixel>;
    t.average = average<Pixel>;
    t.put_bi_weighted = put_bi_weighted<Pixel>;
    t.sao_band = sao_band<Pixel>;
    t.sao_edge = sao_edge<Pixel>;
    t.add_residual = add_residual<Pixel>;
    t.add_dc = add_dc<Pixel>;
    t.idct[0] = idct4;
    t.idst4 = idst4;
    t.idct[1] = idct8;
    t.idct[2] = idct16;
    t.idct[3] = idct32;
    fill_avx2_intra(t);
    fill_avx2_deblock(t);
}

template void fill_avx2(Table<uint8_t>&);
template void fill_avx2(Table<uint16_t>&);

}  // namespace kwz::hevc::dsp
