#include "kwz-viz/src/effects/kernels.h"

#include <immintrin.h>

#include "kwz-core/src/simd/x86.h"

// The vector fade rests on one identity: with 0 <= b, c <= 255 and 0 <= k <= 256,
// b + floor((c - b) * k / 256) == (b * (256 - k) + c * k) >> 8, and the sum never exceeds
// 255 * 256, so it fits an unsigned 16-bit lane.

namespace kwz::viz::kernels {
namespace {

constexpr uint32_t alpha_mask = 0xff000000u;

// ---- plain versions ------------------------------------------------------------------

void fade_towards_scalar(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    const int32_t w = int32_t(k);
    for (size_t i = 0; i < n * 4; i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const int32_t b = base[i + c];
            px[i + c] = uint8_t(b + (((px[i + c] - b) * w) >> 8));  // >> floors towards minus infinity
        }
    }
}

void scale_scalar(uint8_t* px, size_t n, uint32_t k) {
    for (size_t i = 0; i < n * 4; i += 4)
        for (size_t c = 0; c < 3; ++c) px[i + c] = uint8_t((px[i + c] * k) >> 8);
}

// ---- SSE2 ----------------------------------------------------------------------------

__m128i keep_alpha_sse2(__m128i fresh, __m128i old) {
    const __m128i mask = _mm_set1_epi32(int(alpha_mask));
    return _mm_or_si128(_mm_andnot_si128(mask, fresh), _mm_and_si128(mask, old));
}

void fade_towards_sse2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wc = _mm_set1_epi16(short(k)), wb = _mm_set1_epi16(short(256 - k));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(px + i * 4);
        const __m128i c = _mm_loadu_si128(p);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i * 4));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), wc));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), wc));
        const __m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
        _mm_storeu_si128(p, keep_alpha_sse2(r, c));
    }
    fade_towards_scalar(px + i * 4, base + i * 4, n - i, k);
}

void scale_sse2(uint8_t* px, size_t n, uint32_t k) {
    const __m128i zero = _mm_setzero_si128(), w = _mm_set1_epi16(short(k));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(px + i * 4);
        const __m128i c = _mm_loadu_si128(p);
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), w), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), w), 8);
        _mm_storeu_si128(p, keep_alpha_sse2(_mm_packus_epi16(lo, hi), c));
    }
    scale_scalar(px + i * 4, n - i, k);
}

// ---- AVX2 ----------------------------------------------------------------------------

#define KWZ_AVX2 __attribute__((target("avx2")))

KWZ_AVX2 __m256i keep_alpha_avx2(__m256i fresh, __m256i old) {
    const __m256i mask = _mm256_set1_epi32(int(alpha_mask));
    return _mm256_or_si256(_mm256_andnot_si256(mask, fresh), _mm256_and_si256(mask, old));
}

KWZ_AVX2 void fade_towards_avx2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wc = _mm256_set1_epi16(short(k)), wb = _mm256_set1_epi16(short(256 - k));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(px + i * 4);
        const __m256i c = _mm256_loadu_si256(p);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i * 4));
        const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb),
                                            _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), wc));
        const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb),
                                            _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), wc));
        const __m256i r = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        _mm256_storeu_si256(p, keep_alpha_avx2(r, c));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    fade_towards_sse2(px + i * 4, base + i * 4, n - i, k);
}

KWZ_AVX2 void scale_avx2(uint8_t* px, size_t n, uint32_t k) {
    const __m256i zero = _mm256_setzero_si256(), w = _mm256_set1_epi16(short(k));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(px + i * 4);
        const __m256i c = _mm256_loadu_si256(p);
        const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), w), 8);
        const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), w), 8);
        _mm256_storeu_si256(p, keep_alpha_avx2(_mm256_packus_epi16(lo, hi), c));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    scale_sse2(px + i * 4, n - i, k);
}

#undef KWZ_AVX2

constexpr Kernels scalar_table{"scalar", fade_towards_scalar, scale_scalar};
constexpr Kernels sse2_table{"sse2", fade_towards_sse2, scale_sse2};
constexpr Kernels avx2_table{"avx2", fade_towards_avx2, scale_avx2};

}  // namespace

const Kernels& scalar() { return scalar_table; }
const Kernels& sse2() { return sse2_table; }
const Kernels* avx2() { return core::simd::cpu_has_avx2() ? &avx2_table : nullptr; }

const Kernels& active() {
    static const Kernels& chosen = avx2() ? *avx2() : sse2();
    return chosen;
}

}  // namespace kwz::viz::kernels
