// The AVX2 picture conversion; avx2_begin.h says why the standard headers come first.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kwz-core/src/color.h"
#include "kwz-core/src/simd/x86.h"

#include "kwz-core/src/simd/avx2_begin.h"

#include "kwz-core/src/simd/x86_kernel.h"

namespace kwz::core::simd {
namespace {

// The 128-bit lanes of each register hold pixels 0..15 and 16..31 of a step, so every
// in-lane operation does exactly what the SSE2 kernel does for each half.
struct Avx2 {
    using Vec = __m256i;
    static constexpr size_t pixels = 32;
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec ones() { return _mm256_set1_epi8(-1); }
    static Vec set16(int16_t v) { return _mm256_set1_epi16(v); }
    static Vec set32(int32_t v) { return _mm256_set1_epi32(v); }
    static Vec load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // Sixteen chroma samples widened to 16 bits: 0..7 in the low lane, 8..15 in the high.
    static Vec load_chroma(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Vec unpacklo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec unpacklo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
    static Vec unpackhi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
    static Vec unpacklo32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
    static Vec unpackhi32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec slli16(Vec a, int n) { return _mm256_slli_epi16(a, n); }
    static Vec madd16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
    static Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec srai32(Vec a, int n) { return _mm256_srai_epi32(a, n); }
    static Vec packs32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
    static Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    // p0..p3 hold pixels 0-3, 4-7, 8-11, 12-15 in their low lanes and 16-31 in their high lanes.
    static void store_pixels(uint8_t* out, Vec p0, Vec p1, Vec p2, Vec p3) {
        auto* dst = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(dst + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
};

}  // namespace

void yuv8_rows_avx2(const RowPair& rows, size_t columns, const YuvCoefficients& k) {
    Kernel<Avx2>::rows(rows, columns, k);
}

}  // namespace kwz::core::simd

#include "kwz-core/src/simd/avx2_end.h"
