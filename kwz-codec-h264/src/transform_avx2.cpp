// AVX2 forms of the 8x8 inverse transform and of two side-by-side 4x4 ones, chosen at run
// time: a row of 32-bit lanes (of the 8x8 block, or of both 4x4 blocks) fills one register,
// so each pass is half the SSE2 form's work. The plain kernels in transform.cpp are their
// twins; a lone 4x4 block stays SSE2.
#include "kwz-codec-h264/src/transform.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include "kwz-codec-h264/src/transform_simd.h"

#define KWZ_AVX2 __attribute__((target("avx2")))

namespace kwz::h264::transform {
namespace {

KWZ_AVX2 inline void transpose8(__m256i* r) {
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x31);
    }
}

KWZ_AVX2 inline __m256i round6(__m256i v) { return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(32)), 6); }

// Adds one row of eight 16-bit residuals to the prediction row at dst.
inline void add_row(__m128i residual, uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(pred, residual), zero));
}

KWZ_AVX2 void add_8x8_avx2(const int16_t* coeffs, uint8_t* dst, size_t stride) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * i)));
    for (int pass = 0; pass < 2; ++pass) {
        transpose8(r);  // first the row pass, lane-wise, then back for the column pass
        simd::V8 d[8];
        for (int i = 0; i < 8; ++i) d[i] = reinterpret_cast<simd::V8>(r[i]);
        simd::butterfly8(d);
        for (int i = 0; i < 8; ++i) r[i] = reinterpret_cast<__m256i>(d[i]);
    }
    for (int i = 0; i < 8; i += 2) {
        // The pack interleaves the two rows by 128-bit halves; the permute puts them in order.
        const __m256i rows = _mm256_permute4x64_epi64(_mm256_packs_epi32(round6(r[i]), round6(r[i + 1])), 0xD8);
        add_row(_mm256_castsi256_si128(rows), dst + i * stride);
        add_row(_mm256_extracti128_si256(rows, 1), dst + (i + 1) * stride);
    }
}

KWZ_AVX2 inline void transpose4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

KWZ_AVX2 inline void butterfly4(__m256i& d0, __m256i& d1, __m256i& d2, __m256i& d3) {
    const __m256i e = _mm256_add_epi32(d0, d2), f = _mm256_sub_epi32(d0, d2);
    const __m256i g = _mm256_sub_epi32(_mm256_srai_epi32(d1, 1), d3), h = _mm256_add_epi32(d1, _mm256_srai_epi32(d3, 1));
    d0 = _mm256_add_epi32(e, h);
    d1 = _mm256_add_epi32(f, g);
    d2 = _mm256_sub_epi32(f, g);
    d3 = _mm256_sub_epi32(e, h);
}

// Each register holds a row of both blocks, the left block's in the low 128-bit lane: the
// 4x4 steps run lane by lane. A DC-only block needs no shorter way here: the whole transform
// of it gives the DC form's samples, and the pair costs about what one block's DC form does.
KWZ_AVX2 void add_4x4_pair_avx2(const int16_t* left, const int16_t* right, uint8_t* dst, size_t stride) {
    const __m128i left_top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
    const __m128i left_bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8));
    const __m128i right_top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
    const __m128i right_bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8));
    __m256i r[4] = {_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(left_top, right_top)),
                    _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(left_top, right_top)),
                    _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(left_bottom, right_bottom)),
                    _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(left_bottom, right_bottom))};
    transpose4(r[0], r[1], r[2], r[3]);  // vectors hold columns: the row pass works lane-wise
    butterfly4(r[0], r[1], r[2], r[3]);
    transpose4(r[0], r[1], r[2], r[3]);
    butterfly4(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; i += 2) {
        // Packed: left row i, left row i + 1 | right row i, right row i + 1; the permute puts
        // each row of both blocks together.
        const __m256i rows = _mm256_permute4x64_epi64(_mm256_packs_epi32(round6(r[i]), round6(r[i + 1])), 0xD8);
        add_row(_mm256_castsi256_si128(rows), dst + i * stride);
        add_row(_mm256_extracti128_si256(rows, 1), dst + (i + 1) * stride);
    }
}

}  // namespace

const Kernels* avx2_kernels() {
    static const Kernels k = [] {
        Kernels a = *sse2_kernels();
        a.add_8x8 = add_8x8_avx2;
        a.add_4x4_pair = add_4x4_pair_avx2;
        return a;
    }();
    return __builtin_cpu_supports("avx2") ? &k : nullptr;
}

}  // namespace kwz::h264::transform

#else

namespace kwz::h264::transform {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace kwz::h264::transform

#endif
