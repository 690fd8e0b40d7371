// AVX2 form of the 8x8 inverse transform, chosen at run time: a row of 32-bit lanes fills one
// register, so each pass is half the SSE2 form's work. The plain kernel in transform.cpp is
// its twin; the 4x4 kernels stay SSE2.
#include "kwz-codec-h264/src/transform.h"

#if defined(__SSE2__)
#include <immintrin.h>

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

KWZ_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KWZ_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
KWZ_AVX2 inline __m256i half(__m256i a) { return _mm256_srai_epi32(a, 1); }
KWZ_AVX2 inline __m256i quarter(__m256i a) { return _mm256_srai_epi32(a, 2); }

KWZ_AVX2 inline void butterfly8(__m256i* d) {
    __m256i a0 = add(d[0], d[4]), a4 = sub(d[0], d[4]);
    __m256i a2 = sub(half(d[2]), d[6]), a6 = add(d[2], half(d[6]));
    __m256i b0 = add(a0, a6), b2 = add(a4, a2), b4 = sub(a4, a2), b6 = sub(a0, a6);
    __m256i a1 = sub(sub(sub(d[5], d[3]), d[7]), half(d[7]));
    __m256i a3 = sub(sub(add(d[1], d[7]), d[3]), half(d[3]));
    __m256i a5 = add(add(sub(d[7], d[1]), d[5]), half(d[5]));
    __m256i a7 = add(add(add(d[3], d[5]), d[1]), half(d[1]));
    __m256i b1 = add(a1, quarter(a7)), b7 = sub(a7, quarter(a1));
    __m256i b3 = add(a3, quarter(a5)), b5 = sub(quarter(a3), a5);
    d[0] = add(b0, b7);
    d[1] = add(b2, b5);
    d[2] = add(b4, b3);
    d[3] = add(b6, b1);
    d[4] = sub(b6, b1);
    d[5] = sub(b4, b3);
    d[6] = sub(b2, b5);
    d[7] = sub(b0, b7);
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
    transpose8(r);  // lanes hold rows: the row pass works lane-wise
    butterfly8(r);
    transpose8(r);
    butterfly8(r);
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
