/*
 * Splits interleaved chroma rows into Cb and Cr and moves 10-bit samples from the top of their
 * 16-bit words to the bottom. The SSE2 versions take whole blocks of 16 or 8 elements and pass the
 * remainder, with advanced pointers, to their scalar twins, so any n works and nothing beyond n
 * elements is touched. Loads and stores are unaligned, so rows may start at any byte.
 */
#include "kwz-platform-video/src/deinterleave.h"

#include <emmintrin.h>


namespace kwz::platform_video {
namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void split_nv12_scalar(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        cb[i] = src[2 * i];
        cr[i] = src[2 * i + 1];
    }
}

void split_nv12_sse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = load(src + 2 * i), b = load(src + 2 * i + 16);
        // The mask leaves each pair's first byte as a word of 0..255, so the saturating pack
        // changes no value. It puts the words of a before those of b, which keeps sample order.
        store(cb + i, _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        store(cr + i, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    split_nv12_scalar(src + 2 * i, cb + i, cr + i, n - i);
}

void shift_p010_scalar(const uint8_t* src, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) store16(dst + 2 * i, load16(src + 2 * i) >> 6);
}

void shift_p010_sse2(const uint8_t* src, uint8_t* dst, size_t n) {
    size_t i = 0;
    // The shift is logical, so zeros enter at the top: 0xFFC0 becomes 1023, not a negative word.
    for (; i + 8 <= n; i += 8) store(dst + 2 * i, _mm_srli_epi16(load(src + 2 * i), 6));
    shift_p010_scalar(src + 2 * i, dst + 2 * i, n - i);
}

void split_p010_scalar(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        store16(cb + 2 * i, load16(src + 4 * i) >> 6);
        store16(cr + 2 * i, load16(src + 4 * i + 2) >> 6);
    }
}

void split_p010_sse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Each 32-bit lane holds a (Cb, Cr) pair; after the shift both fit 10 bits, so the
        // signed pack keeps them.
        const __m128i a = load(src + 4 * i), b = load(src + 4 * i + 16);
        // Cb is the low half of the lane. Shifting left by 16 pushes Cr out, and shifting right by
        // 22 undoes that and drops the 6 low bits.
        const __m128i cb_a = _mm_srli_epi32(_mm_slli_epi32(a, 16), 22), cb_b = _mm_srli_epi32(_mm_slli_epi32(b, 16), 22);
        // Cr is already the high half, so one shift by 16 + 6 removes Cb and the low bits
        // together.
        const __m128i cr_a = _mm_srli_epi32(a, 22), cr_b = _mm_srli_epi32(b, 22);
        store(cb + 2 * i, _mm_packs_epi32(cb_a, cb_b));
        store(cr + 2 * i, _mm_packs_epi32(cr_a, cr_b));
    }
    split_p010_scalar(src + 4 * i, cb + 2 * i, cr + 2 * i, n - i);
}

}  // namespace kwz::platform_video
