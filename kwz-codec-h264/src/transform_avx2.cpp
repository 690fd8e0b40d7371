// AVX2 form of the 8x8 inverse transform, chosen at run time: a row of 32-bit lanes fills one
// register, so each pass is half the SSE2 form's work. The plain kernel in transform.cpp is
// its twin; the 4x4 kernels stay SSE2.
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

}  // namespace

const Kernels* avx2_kernels() {
    static const Kernels k = [] {
        Kernels a = *sse2_kernels();
        a.add_8x8 = add_8x8_avx2;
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
