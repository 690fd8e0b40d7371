// SSE2 inverse transforms with the residual added to the prediction; the plain kernels in
// transform.cpp are their twins. Rows are vectors of 32-bit lanes; a transpose turns the
// row pass into lane-wise arithmetic like the column pass.
#include "kwz-codec-h264/src/transform.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "kwz-codec-h264/src/transform_simd.h"

namespace kwz::h264::transform {
namespace {

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

inline void butterfly4(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
    __m128i e = _mm_add_epi32(d0, d2), f = _mm_sub_epi32(d0, d2);
    __m128i g = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3), h = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e, h);
    d1 = _mm_add_epi32(f, g);
    d2 = _mm_sub_epi32(f, g);
    d3 = _mm_sub_epi32(e, h);
}

// Four (the low or high four of eight) 16-bit coefficients widened to 32-bit lanes.
inline __m128i widen_lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widen_hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

inline __m128i round6(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6); }

// Adds two rows of residuals (16-bit, row a then row b, each `width` lanes used) to the
// prediction rows at dst and dst + stride.
inline void add_rows(__m128i residual, uint8_t* dst, size_t stride, int width) {
    const __m128i zero = _mm_setzero_si128();
    __m128i pred;
    if (width == 4) {
        uint32_t a, b;
        std::memcpy(&a, dst, 4);
        std::memcpy(&b, dst + stride, 4);
        pred = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
        __m128i out = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(pred, zero), residual), zero);
        a = static_cast<uint32_t>(_mm_cvtsi128_si32(out));
        b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + stride, &b, 4);
        return;
    }
    pred = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
    __m128i out = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(pred, zero), residual), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
    (void)stride;
}

// The DC's residual (within 16 bits: coefficients are) split into a part to add and a part to
// subtract, each saturated to a byte: saturating byte arithmetic then clips as the plain kernel.
void add_dc_4x4_sse2(int16_t dc, uint8_t* dst, size_t stride) {
    const int32_t r = (dc + 32) >> 6;
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(r));
    const __m128i zero = _mm_setzero_si128();
    const __m128i plus = _mm_packus_epi16(v, v), minus = _mm_packus_epi16(_mm_sub_epi16(zero, v), zero);
    for (int y = 0; y < 4; ++y) {
        uint32_t row;
        std::memcpy(&row, dst + y * stride, 4);
        __m128i p = _mm_subs_epu8(_mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(row)), plus), minus);
        row = static_cast<uint32_t>(_mm_cvtsi128_si32(p));
        std::memcpy(dst + y * stride, &row, 4);
    }
}

void add_4x4_sse2(const int16_t* coeffs, uint8_t* dst, size_t stride) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
    const __m128i ac = _mm_or_si128(_mm_srli_si128(top, 2), bottom);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
        add_dc_4x4_sse2(coeffs[0], dst, stride);
        return;
    }
    __m128i r[4] = {widen_lo(top), widen_hi(top), widen_lo(bottom), widen_hi(bottom)};
    transpose4(r[0], r[1], r[2], r[3]);  // vectors hold columns: the row pass works lane-wise
    butterfly4(r[0], r[1], r[2], r[3]);
    transpose4(r[0], r[1], r[2], r[3]);
    butterfly4(r[0], r[1], r[2], r[3]);
    add_rows(_mm_packs_epi32(round6(r[0]), round6(r[1])), dst, stride, 4);
    add_rows(_mm_packs_epi32(round6(r[2]), round6(r[3])), dst + 2 * stride, stride, 4);
}

// m[row][half]: columns 0..3 and 4..7 of each row; transposed in place.
void transpose8(__m128i (*m)[2]) {
    for (int h = 0; h < 2; ++h) transpose4(m[4 * h][h], m[4 * h + 1][h], m[4 * h + 2][h], m[4 * h + 3][h]);
    transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
    transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
    for (int i = 0; i < 4; ++i) std::swap(m[i][1], m[4 + i][0]);
}

void add_8x8_sse2(const int16_t* coeffs, uint8_t* dst, size_t stride) {
    __m128i m[8][2];
    for (int i = 0; i < 8; ++i) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * i));
        m[i][0] = widen_lo(row);
        m[i][1] = widen_hi(row);
    }
    for (int pass = 0; pass < 2; ++pass) {
        transpose8(m);  // first the row pass, then back for the column pass
        for (int h = 0; h < 2; ++h) {
            simd::V4 d[8];
            for (int i = 0; i < 8; ++i) d[i] = reinterpret_cast<simd::V4>(m[i][h]);
            simd::butterfly8(d);
            for (int i = 0; i < 8; ++i) m[i][h] = reinterpret_cast<__m128i>(d[i]);
        }
    }
    for (int i = 0; i < 8; ++i) add_rows(_mm_packs_epi32(round6(m[i][0]), round6(m[i][1])), dst + i * stride, stride, 8);
}

}  // namespace

const Kernels* sse2_kernels() {
    static const Kernels k{add_4x4_sse2, add_8x8_sse2, add_4x4_each<add_4x4_sse2>};
    return &k;
}

}  // namespace kwz::h264::transform

#else

namespace kwz::h264::transform {
const Kernels* sse2_kernels() { return nullptr; }
}  // namespace kwz::h264::transform

#endif
