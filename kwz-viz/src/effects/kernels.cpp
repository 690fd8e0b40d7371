/*
 * Applies the fade and scale passes to a run of n pixels of any length. Each vector version
 * handles whole vectors first, gets back the pixel index where the rest begins, and passes that
 * tail to a narrower version, ending in the plain loops. The versions are grouped in constant
 * tables, and active() picks one on its first call and returns the same one from then on.
 */
#include "kwz-viz/src/effects/kernels.h"

#include <immintrin.h>

#include "kwz-core/src/simd/x86.h"
#include "kwz-viz/src/effects/kernel_lanes.h"

namespace kwz::viz::kernels {

// ---- plain versions ------------------------------------------------------------------

void fade_towards_scalar(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    // The weight is signed because px - base can be negative, and an unsigned product would wrap.
    // With b = 10, c = 9, k = 128 the step is -128 >> 8 = -1, so the result is 9; c = 11 gives 10.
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

namespace {

struct Sse2 {
    using Vec = __m128i;
    static constexpr size_t pixels = 4;
    static Vec zero() { return _mm_setzero_si128(); }
    static Vec set16(int16_t v) { return _mm_set1_epi16(v); }
    static Vec set32(int32_t v) { return _mm_set1_epi32(v); }
    // Unaligned loads and stores let callers pass any address.
    static Vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    // The shift must be logical: sums go up to 65280, and an arithmetic shift would make those
    // from 32768 up negative, which packus16 would clamp to 0.
    static Vec high8(Vec a) { return _mm_srli_epi16(a, 8); }
    static Vec unpacklo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec select(Vec mask, Vec a, Vec b) { return _mm_or_si128(_mm_andnot_si128(mask, b), _mm_and_si128(mask, a)); }
};

}  // namespace

void fade_towards_sse2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    const size_t i = fade_towards_lanes<Sse2>(px, base, n, k);
    fade_towards_scalar(px + i * 4, base + i * 4, n - i, k);
}

void scale_sse2(uint8_t* px, size_t n, uint32_t k) {
    const size_t i = scale_lanes<Sse2>(px, n, k);
    scale_scalar(px + i * 4, n - i, k);
}

namespace {

constexpr Kernels scalar_table{"scalar", fade_towards_scalar, scale_scalar};
constexpr Kernels sse2_table{"sse2", fade_towards_sse2, scale_sse2};
constexpr Kernels avx2_table{"avx2", fade_towards_avx2, scale_avx2};

}  // namespace

const Kernels& scalar() { return scalar_table; }
const Kernels& sse2() { return sse2_table; }
const Kernels* avx2() { return core::simd::if_avx2(avx2_table); }

const Kernels& active() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Kernels& chosen = core::simd::widest(sse2_table, avx2_table);
    return chosen;
}

}  // namespace kwz::viz::kernels
