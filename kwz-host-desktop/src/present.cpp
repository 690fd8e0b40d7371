/*
 * Exchanges red and blue in 32-bit pixels, with three routines that give the same words. The AVX2
 * one takes eight at a time and passes the rest to the SSE2 one, which takes four and passes the
 * rest to the scalar loop, so a count of any size works, zero included. Loads and stores need no
 * vector alignment.
 */
#include "kwz-host-desktop/src/present.h"

#include <emmintrin.h>
#include <immintrin.h>

#include "kwz-core/src/simd/x86.h"

namespace kwz::host::present {

namespace {
// Green stays, the outer two colours trade places and the top byte is lost: 0x80332211 becomes
// 0x00112233.
inline uint32_t swap_word(uint32_t w) { return (w & 0x0000ff00u) | (w & 0xffu) << 16 | (w >> 16 & 0xffu); }
}  // namespace

void swap_red_blue_scalar(const uint32_t* src, uint32_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = swap_word(src[i]);
}

void swap_red_blue_sse2(const uint32_t* src, uint32_t* dst, size_t n) {
    const __m128i green = _mm_set1_epi32(0x0000ff00);
    const __m128i low = _mm_set1_epi32(0xff);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i red = _mm_slli_epi32(_mm_and_si128(w, low), 16);
        const __m128i blue = _mm_and_si128(_mm_srli_epi32(w, 16), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_or_si128(_mm_and_si128(w, green), red), blue));
    }
    swap_red_blue_scalar(src + i, dst + i, n - i);
}

__attribute__((target("avx2"))) void swap_red_blue_avx2(const uint32_t* src, uint32_t* dst, size_t n) {
    // Bytes R G B A of each word become B G R 0 (index 0x80 writes a zero).
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0,
                                           -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_shuffle_epi8(w, order));
    }
    swap_red_blue_sse2(src + i, dst + i, n - i);
}

void swap_red_blue(const uint32_t* src, uint32_t* dst, size_t n) {
    // The processor is asked once, on the first call, and the answer kept.
    static const bool avx2 = core::simd::cpu_has_avx2();
    if (avx2) swap_red_blue_avx2(src, dst, n);
    else swap_red_blue_sse2(src, dst, n);
}

}  // namespace kwz::host::present
