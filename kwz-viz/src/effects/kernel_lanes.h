#pragma once
// The effects' pixel passes in each version, and their vector loops written once over a
// vector-width trait V (SSE2 or AVX2 integers). Included by the files that instantiate the
// loops after their target options are set.
//
// The vector fade rests on one identity: with 0 <= b, c <= 255 and 0 <= k <= 256,
// b + floor((c - b) * k / 256) == (b * (256 - k) + c * k) >> 8, and the sum never exceeds
// 255 * 256, so it fits an unsigned 16-bit lane.
#include <cstddef>
#include <cstdint>

namespace kwz::viz::kernels {

void fade_towards_scalar(uint8_t* px, const uint8_t* base, size_t n, uint32_t k);
void fade_towards_sse2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k);
void fade_towards_avx2(uint8_t* px, const uint8_t* base, size_t n, uint32_t k);
void scale_scalar(uint8_t* px, size_t n, uint32_t k);
void scale_sse2(uint8_t* px, size_t n, uint32_t k);
void scale_avx2(uint8_t* px, size_t n, uint32_t k);

namespace {

// The new colour bytes of `fresh` with the alpha bytes of `old`.
template <class V>
typename V::Vec keep_alpha(typename V::Vec fresh, typename V::Vec old) {
    return V::select(V::set32(int32_t(0xff000000u)), old, fresh);
}

// Both fade and scale for whole vectors of pixels from 0 return where the rest begins.
template <class V>
size_t fade_towards_lanes(uint8_t* px, const uint8_t* base, size_t n, uint32_t k) {
    using Vec = typename V::Vec;
    const Vec zero = V::zero();
    const Vec wc = V::set16(int16_t(k)), wb = V::set16(int16_t(256 - k));
    size_t i = 0;
    for (; i + V::pixels <= n; i += V::pixels) {
        const Vec c = V::load(px + i * 4);
        const Vec b = V::load(base + i * 4);
        const Vec lo = V::add16(V::mullo16(V::unpacklo8(b, zero), wb), V::mullo16(V::unpacklo8(c, zero), wc));
        const Vec hi = V::add16(V::mullo16(V::unpackhi8(b, zero), wb), V::mullo16(V::unpackhi8(c, zero), wc));
        V::store(px + i * 4, keep_alpha<V>(V::packus16(V::high8(lo), V::high8(hi)), c));
    }
    return i;
}

template <class V>
size_t scale_lanes(uint8_t* px, size_t n, uint32_t k) {
    using Vec = typename V::Vec;
    const Vec zero = V::zero(), w = V::set16(int16_t(k));
    size_t i = 0;
    for (; i + V::pixels <= n; i += V::pixels) {
        const Vec c = V::load(px + i * 4);
        const Vec lo = V::high8(V::mullo16(V::unpacklo8(c, zero), w));
        const Vec hi = V::high8(V::mullo16(V::unpackhi8(c, zero), w));
        V::store(px + i * 4, keep_alpha<V>(V::packus16(lo, hi), c));
    }
    return i;
}

}  // namespace
}  // namespace kwz::viz::kernels
