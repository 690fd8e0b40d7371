// The AVX2 versions of the effects' pixel passes; avx2_begin.h says why the standard
// headers come first.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kwz-core/src/simd/avx2_begin.h"

#include "kwz-viz/src/effects/kernel_lanes.h"

namespace kwz::viz::kernels {
namespace {

// The 256-bit unpacks and the pack work inside each 128-bit half. Unpacking puts pixels 0, 1, 4, 5
// in one vector and 2, 3, 6, 7 in the other, and packing that pair brings back the order 0..7, so
// no permute is needed.
struct Avx2 {
    using Vec = __m256i;
    static constexpr size_t pixels = 8;
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec set16(int16_t v) { return _mm256_set1_epi16(v); }
    static Vec set32(int32_t v) { return _mm256_set1_epi32(v); }
    static Vec load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec high8(Vec a) { return _mm256_srli_epi16(a, 8); }
    static Vec unpacklo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static Vec select(Vec mask, Vec a, Vec b) {
        return _mm256_or_si256(_mm256_andnot_si256(mask, b), _mm256_and_si256(mask, a));
    }
};

}  // namespace

// The SSE2 tails must not run with dirty upper halves.
void fade_towards_avx2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    // i counts pixels, hence the factor 4 in the byte offsets below. With n = 15 this loop does 8
    // pixels, the SSE2 version the next 4 and the plain loop the last 3.
    const size_t i = fade_towards_lanes<Avx2>(px, base, n, k);
    _mm256_zeroupper();
    fade_towards_sse2(px + i * 4, base + i * 4, n - i, k);
}

void scale_avx2(uint8_t* px, size_t n, uint32_t k) {
    const size_t i = scale_lanes<Avx2>(px, n, k);
    // Needed before the SSE2 tail here too, for the same reason as in the fade.
    _mm256_zeroupper();
    scale_sse2(px + i * 4, n - i, k);
}

}  // namespace kwz::viz::kernels

#include "kwz-core/src/simd/avx2_end.h"
