// SSE2 motion compensation and weighted prediction; the plain kernels in inter.cpp are their
// twins. Blocks well inside the reference plane are read in place (loads may run a few
// bytes past a block's window: into the next row or the plane's slack); blocks near an edge
// are first copied, with clamped coordinates, into a small window.
#include "kwz-codec-h264/src/decoder/inter.h"
#include "kwz-codec-h264/src/decoder/inter_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kwz::h264::inter {
namespace {

using namespace simd;

// Widens eight samples to 16-bit lanes. It reads eight bytes even for narrower blocks.
inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Stores the first `width` bytes of v (width 2, 4, 8 or 16).
inline void store(uint8_t* dst, __m128i v, int width) {
    if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    } else if (width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    } else {
        store_word(dst, static_cast<uint32_t>(_mm_cvtsi128_si32(v)), width);
    }
}

// Widths 2 and 4 also load eight bytes; the surplus is dropped when the row is finally stored with
// its true width.
inline __m128i load_row(const uint8_t* p, int width) {
    return width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// a - 5b + 20c + 20d - 5e + f on 16-bit lanes (the sums of 8-bit samples fit).
inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    // With t = 4(c + d) - (b + e), the result is 5t + a + f, which needs shifts and additions
    // only. For 8-bit samples it lies between -2550 and 10710, well inside a signed 16-bit lane.
    __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    return _mm_add_epi16(_mm_add_epi16(t, _mm_slli_epi16(t, 2)), _mm_add_epi16(a, f));
}

// The same filter over 16-bit intermediates, in two 32-bit halves.
inline __m128i tap6_wide(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f, bool high) {
    // The inputs are themselves filter sums of up to 10710, so 20 times one of them overflows 16
    // bits. Interleaving the taps that share a coefficient lets madd multiply and add each pair
    // straight into 32 bits.
    const __m128i one = _mm_set1_epi16(1), m5 = _mm_set1_epi16(-5), p20 = _mm_set1_epi16(20);
    auto mix = [high](__m128i x, __m128i y) { return high ? _mm_unpackhi_epi16(x, y) : _mm_unpacklo_epi16(x, y); };
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(mix(a, f), one), _mm_madd_epi16(mix(b, e), m5)),
                         _mm_madd_epi16(mix(c, d), p20));
}

// Unrounded horizontal half-sample values of 8 positions from s.
inline __m128i h_taps(const uint8_t* s) {
    // Eight outputs need the 13 samples from s - 2 to s + 10, all covered by one 16-byte load.
    // Shifting by k bytes lines up tap k of every output, and the zeros shifted in never reach the
    // eight low bytes that are used.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 2));
    __m128i z = _mm_setzero_si128();
    return tap6(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(_mm_srli_si128(x, 1), z),
                _mm_unpacklo_epi8(_mm_srli_si128(x, 2), z), _mm_unpacklo_epi8(_mm_srli_si128(x, 3), z),
                _mm_unpacklo_epi8(_mm_srli_si128(x, 4), z), _mm_unpacklo_epi8(_mm_srli_si128(x, 5), z));
}

// The filter's coefficients sum to 32, hence the shift by 5. It is arithmetic, so negative sums
// stay negative until packus clamps them to 0.
inline __m128i round5(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

// Like the other block writers, fills rows 16 bytes apart. Here 16 bytes are written per row
// whatever the width, so `out` needs 16 * height bytes.
void full_block(const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    for (int r = 0; r < height; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * r), load_row(s + r * ss, width));
}

void half_h_block(const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    for (int r = 0; r < height; ++r) {
        // Works in strips of eight columns; widths 2 and 4 compute a whole strip, which still fits
        // the 16-byte row.
        for (int c = 0; c < width; c += 8) {
            __m128i v = round5(h_taps(s + r * ss + c));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * r + c), _mm_packus_epi16(v, v));
        }
    }
}

void half_v_block(const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    // Sixteen rows plus the five extra ones the filter needs, so height may not exceed 16. rows[k]
    // holds source row k - 2, which puts rows[r + 2] and rows[r + 3] at the centre taps of output
    // row r.
    __m128i rows[21];
    for (int c = 0; c < width; c += 8) {
        for (int k = 0; k < height + 5; ++k) rows[k] = load8(s + (k - 2) * ss + c);
        for (int r = 0; r < height; ++r) {
            __m128i v = round5(tap6(rows[r], rows[r + 1], rows[r + 2], rows[r + 3], rows[r + 4], rows[r + 5]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * r + c), _mm_packus_epi16(v, v));
        }
    }
}

// Filters horizontally without rounding, then vertically over those sums, and rounds once at the
// end. The two passes scale by 32 * 32 = 1024, hence 512 and the shift by 10: a flat area of 100
// gives 3200, then 102400, and comes back as 100. Rounding after the first pass would change
// results.
void centre_block(const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    __m128i rows[21];
    const __m128i round = _mm_set1_epi32(512);
    for (int c = 0; c < width; c += 8) {
        for (int k = 0; k < height + 5; ++k) rows[k] = h_taps(s + (k - 2) * ss + c);
        for (int r = 0; r < height; ++r) {
            const __m128i* t = rows + r;
            __m128i lo = _mm_srai_epi32(_mm_add_epi32(tap6_wide(t[0], t[1], t[2], t[3], t[4], t[5], false), round), 10);
            __m128i hi = _mm_srai_epi32(_mm_add_epi32(tap6_wide(t[0], t[1], t[2], t[3], t[4], t[5], true), round), 10);
            __m128i v = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * r + c), _mm_packus_epi16(v, v));
        }
    }
}

// The four sample kinds of the quarter-sample grid.
enum Kind { kFull, kHalfH, kHalfV, kCentre };

// Each quarter position as the average of two sample kinds at offsets (dx, dy), or one kind.
struct Part {
    Kind kind;
    // Offsets in full samples added to the block's start: (1, 0) samples one column to the right,
    // (0, 1) one row below.
    int dx, dy;
};
struct Position {
    Part a, b;
    // When false, `b` is only a filler and is not sampled.
    bool average;
};
// Indexed by 4 * fy + fx. Position fx = 3, fy = 1 is entry 7: the horizontal half samples averaged
// with the vertical half samples one column to the right.
constexpr Position kPositions[16] = {
    {{kFull, 0, 0}, {kFull, 0, 0}, false},   {{kFull, 0, 0}, {kHalfH, 0, 0}, true},
    {{kHalfH, 0, 0}, {kFull, 0, 0}, false},  {{kHalfH, 0, 0}, {kFull, 1, 0}, true},
    {{kFull, 0, 0}, {kHalfV, 0, 0}, true},   {{kHalfH, 0, 0}, {kHalfV, 0, 0}, true},
    {{kHalfH, 0, 0}, {kCentre, 0, 0}, true}, {{kHalfH, 0, 0}, {kHalfV, 1, 0}, true},
    {{kHalfV, 0, 0}, {kFull, 0, 0}, false},  {{kHalfV, 0, 0}, {kCentre, 0, 0}, true},
    {{kCentre, 0, 0}, {kFull, 0, 0}, false}, {{kCentre, 0, 0}, {kHalfV, 1, 0}, true},
    {{kHalfV, 0, 0}, {kFull, 0, 1}, true},   {{kHalfV, 0, 0}, {kHalfH, 0, 1}, true},
    {{kCentre, 0, 0}, {kHalfH, 0, 1}, true}, {{kHalfV, 1, 0}, {kHalfH, 0, 1}, true},
};

// Writes the block's samples of one kind as rows of 16; `s` is the block's first full sample.
void sample_block(Kind kind, const uint8_t* s, ptrdiff_t ss, int width, int height, uint8_t* out) {
    switch (kind) {
    case kFull: full_block(s, ss, width, height, out); break;
    case kHalfH: half_h_block(s, ss, width, height, out); break;
    case kHalfV: half_v_block(s, ss, width, height, out); break;
    case kCentre: centre_block(s, ss, width, height, out); break;
    }
}

}  // namespace

void simd::edge_window(const PlaneView& ref, int x0, int y0, int rows, uint8_t* win) {
    // Each row is the edge sample repeated left of the plane, the plane's own samples, and
    // the other edge sample repeated right of it.
    const int left = std::clamp(-x0, 0, 32), right = std::clamp(x0 + 32 - ref.width, 0, 32);
    // `first` is clamped so that the source pointer stays inside the row even when no column is
    // copied from it.
    const int first = std::clamp(x0, 0, ref.width - 1), inner = std::max(0, 32 - left - right);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = ref.data + static_cast<size_t>(std::clamp(y0 + r, 0, ref.height - 1)) * ref.stride;
        uint8_t* out = win + 32 * r;
        if (inner == 32) {  // only rows are repeated: the top and bottom of the picture
            std::memcpy(out, row + first, 32);
            continue;
        }
        std::memset(out, row[0], static_cast<size_t>(left));
        std::memcpy(out + left, row + first, static_cast<size_t>(inner));
        std::memset(out + left + inner, row[ref.width - 1], static_cast<size_t>(32 - left - inner));
    }
}

void simd::luma_mc_sse2(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst,
                        size_t stride) {
    // Room for the 21 rows that a block 16 high needs with its two rows above and three below,
    // plus spare.
    alignas(16) uint8_t win[32 * 22 + 32];
    const bool inside = luma_inside(ref, x, y, fx, fy, width, height);
    const uint8_t* s = inside ? ref.data + static_cast<size_t>(y) * ref.stride + static_cast<size_t>(x)
                              : luma_window(ref, x, y, height, win);
    const ptrdiff_t ss = inside ? static_cast<ptrdiff_t>(ref.stride) : 32;
    const Position& p = kPositions[4 * fy + fx];
    if (!p.average && p.a.kind == kFull) {  // whole-sample motion: a plain copy
        for (int r = 0; r < height; ++r) store(dst + r * stride, load_row(s + r * ss, width), width);
        return;
    }
    // Sixteen rows of 16 bytes each, so blocks may be at most 16 x 16. The alignment is required
    // by the aligned loads below.
    alignas(16) uint8_t a[256], b[256];
    sample_block(p.a.kind, s + p.a.dx + p.a.dy * ss, ss, width, height, a);
    if (p.average) sample_block(p.b.kind, s + p.b.dx + p.b.dy * ss, ss, width, height, b);
    for (int r = 0; r < height; ++r) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(a + 16 * r));
        // The byte average rounds up, (a + b + 1) >> 1: 10 and 13 give 12.
        if (p.average) v = _mm_avg_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * r)));
        store(dst + r * stride, v, width);
    }
}

namespace {

void chroma_mc_sse2(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width, int height,
                    uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    // Bilinear weights in eighths, which add up to 64: fx = 3, fy = 2 gives 30, 18, 10 and 6. The
    // largest sum, 255 * 64 + 32 = 16352, fits a 16-bit lane.
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * (8 - fy)));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fx * (8 - fy)));
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * fy));
    const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(fx * fy));
    const __m128i round = _mm_set1_epi16(32);
    alignas(16) uint8_t win[32 * 10 + 32];
    for (const auto& [ref, dst] : {std::pair{&cb, dst_cb}, std::pair{&cr, dst_cr}}) {
        // One extra column and row are requested even when a fraction is zero, because the loop
        // loads them regardless. Both planes can share `win`, as the first is finished before the
        // second begins.
        auto [s, ss] = source(*ref, x, y, width + 1, height + 1, win);
        __m128i top = load8(s), top1 = load8(s + 1);
        for (int r = 0; r < height; ++r) {
            const uint8_t* next = s + (r + 1) * ss;
            __m128i bottom = load8(next), bottom1 = load8(next + 1);
            __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wa), _mm_mullo_epi16(top1, wb)),
                                      _mm_add_epi16(_mm_mullo_epi16(bottom, wc), _mm_mullo_epi16(bottom1, wd)));
            v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
            store(dst + r * stride, _mm_packus_epi16(v, v), width);
            // The lower row of this step is the upper row of the next, so each source row is
            // loaded only once.
            top = bottom;
            top1 = bottom1;
        }
    }
}

void average_bipred_sse2(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height) {
    for (int r = 0; r < height; ++r)
        store(dst + r * stride,
              _mm_avg_epu8(load_samples(p0.data + r * p0.stride, width), load_samples(p1.data + r * p1.stride, width)), width);
}

// Row r of a block as 16-bit lanes, eight samples from the `half`-th eight (at most `width`).
inline __m128i row_words(PredBlock p, int r, int half, int width) {
    // `half` is 1 only for 16-wide blocks; narrower ones load exactly `width` samples, so nothing
    // past the prediction row is read.
    return _mm_unpacklo_epi8(load_samples(p.data + r * p.stride + 8 * half, std::min(width, 8)), _mm_setzero_si128());
}

void weighted_bipred_sse2(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height, const PredWeights& w) {
    // Each 32-bit lane carries w0 in its low half and w1 in its high half, matching the a, b
    // interleaving below, so madd yields a * w0 + b * w1. Masking w0 stops the sign bits of a
    // negative weight from spilling into w1.
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w.w1) << 16) |
                                                                (static_cast<uint32_t>(w.w0) & 0xffff)));
    // Rounds to nearest for the shift by log_wd + 1. With log_wd 5 and both weights 32, samples
    // 100 and 50 give (4800 + 32) >> 6 = 75.
    const __m128i round = _mm_set1_epi32(1 << w.log_wd);
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd + 1);
    // The two offsets are averaged with rounding up, so 3 and 4 add 4.
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>((w.o0 + w.o1 + 1) >> 1));
    const int halves = width == 16 ? 2 : 1;
    for (int r = 0; r < height; ++r) {
        __m128i out[2];
        for (int half = 0; half < halves; ++half) {
            __m128i a = row_words(p0, r, half, width), b = row_words(p1, r, half, width);
            // The sum needs 32 bits: two samples of 255 with weights of 127 already reach 64770.
            __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), round), shift);
            __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), round), shift);
            out[half] = _mm_adds_epi16(_mm_packs_epi32(lo, hi), offset);
        }
        // Up to a width of 8 only out[0] is filled; halves - 1 then selects it twice and `store`
        // keeps the low bytes.
        store(dst + r * stride, _mm_packus_epi16(out[0], out[halves - 1]), width);
    }
}

void combine_prediction_sse2(uint8_t* dst, size_t stride, PredBlock p, bool list1, int width, int height, const PredWeights& w) {
    const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(list1 ? w.w1 : w.w0));
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(list1 ? w.o1 : w.o0));
    // With log_wd 0 there is no shift and so no rounding term; the test also avoids shifting by
    // -1.
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>(w.log_wd >= 1 ? 1 << (w.log_wd - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(w.log_wd);
    const int halves = width == 16 ? 2 : 1;
    for (int r = 0; r < height; ++r) {
        __m128i out[2];
        for (int half = 0; half < halves; ++half) {
            // One list fits in 16 bits, unlike the two-list case: a weight of 128 on a sample of
            // 255 gives 32640, and the largest rounding term for log_wd 7 brings it to 32704.
            __m128i v = _mm_mullo_epi16(row_words(p, r, half, width), weight);
            out[half] = _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(v, round), shift), offset);
        }
        store(dst + r * stride, _mm_packus_epi16(out[0], out[halves - 1]), width);
    }
}

}  // namespace

// The table is a function-local static, built on the first call and valid until the program ends,
// so callers must not free it. Its entries are positional and must follow the field order of
// Kernels.
const Kernels* sse2_kernels() {
    static const Kernels k{luma_mc_sse2,
                           chroma_mc_sse2,
                           average_bipred_sse2,
                           weighted_bipred_sse2,
                           combine_prediction_sse2,
                           predict_16x16_of<luma_mc_sse2, chroma_mc_sse2>};
    return &k;
}

}  // namespace kwz::h264::inter

#else

namespace kwz::h264::inter {
// Builds without SSE2 still link against this function; a null result tells the caller that there
// are no such kernels.
const Kernels* sse2_kernels() { return nullptr; }
}  // namespace kwz::h264::inter

#endif
