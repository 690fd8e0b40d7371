/*
 * Converts 8-bit YUV rows to four-byte pixels and narrows 10-bit words to bytes, 16 samples per
 * step. The struct of register operations is plugged into the shared Kernel template, which holds
 * the colour arithmetic, while the narrowing is written out directly. Both loops take whole steps
 * only, so a count that is no multiple of 16 would run past the end of the rows.
 */
#include <immintrin.h>

#include "kwz-core/src/simd/x86.h"
#include "kwz-core/src/simd/x86_kernel.h"

namespace kwz::core::simd {
namespace {

struct Sse2 {
    using Vec = __m128i;
    // Each step reads 16 luma bytes and 8 of each chroma plane, and writes 64 bytes per output
    // row.
    static constexpr size_t pixels = 16;
    static Vec zero() { return _mm_setzero_si128(); }
    static Vec ones() { return _mm_set1_epi8(-1); }
    static Vec set16(int16_t v) { return _mm_set1_epi16(v); }
    static Vec set32(int32_t v) { return _mm_set1_epi32(v); }
    static Vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // Eight chroma samples widened to 16 bits.
    static Vec load_chroma(const uint8_t* p) {
        // The 8-byte load matters: a full 16-byte load could read beyond the end of the chroma
        // row.
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero());
    }
    static Vec unpacklo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec unpacklo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    static Vec unpackhi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    static Vec unpacklo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
    static Vec unpackhi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    static Vec slli16(Vec a, int n) { return _mm_slli_epi16(a, n); }
    static Vec madd16(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
    static Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec srai32(Vec a, int n) { return _mm_srai_epi32(a, n); }
    // Saturates to signed 16 bits; packus16 then clamps to 0..255, so together they limit a
    // channel: -20 becomes 0 and 300 becomes 255.
    static Vec packs32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
    static Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    // Without separate lanes the four registers are already in pixel order, so no permutation is
    // needed as in the AVX2 version.
    static void store_pixels(uint8_t* out, Vec p0, Vec p1, Vec p2, Vec p3) {
        auto* dst = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(dst + 0, p0);
        _mm_storeu_si128(dst + 1, p1);
        _mm_storeu_si128(dst + 2, p2);
        _mm_storeu_si128(dst + 3, p3);
    }
};

}  // namespace

void yuv8_rows_sse2(const RowPair& rows, size_t columns, const YuvCoefficients& k) {
    Kernel<Sse2>::rows(rows, columns, k);
}

void narrow_words_sse2(const uint8_t* words, uint8_t* out, size_t n, int shift) {
    // Only the low ten bits of each word count; stray upper bits would otherwise turn into
    // brightness or make the signed input of the pack negative.
    const __m128i mask = _mm_set1_epi16(0x3FF);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (size_t i = 0; i < n; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(words + 2 * i);
        const __m128i a = _mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(in), mask), count);
        const __m128i b = _mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(in + 1), mask), count);
        // A shift of 2 maps 1023 to 255; with a smaller shift, results above 255 saturate instead
        // of wrapping.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace kwz::core::simd
