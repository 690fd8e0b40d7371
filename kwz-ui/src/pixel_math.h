#pragma once
// Rounding rules shared by the rasterisers: trunc saturates (a non-number gives 0) and
// round is half away from zero.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kwz-core/src/num.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

inline int32_t trunc_i32(float v) { return core::sat_cast<int32_t>(v); }
inline int32_t round_i32(float v) { return core::sat_cast<int32_t>(std::round(v)); }
inline int32_t floor_i32(float v) { return core::sat_cast<int32_t>(std::floor(v)); }
inline int32_t ceil_i32(float v) { return core::sat_cast<int32_t>(std::ceil(v)); }

// Clamps v to 0..255 after adding one half, then truncates: the float-to-channel rule.
// A value that is not a number gives 0.
inline uint8_t channel_half_up(float v) {
    const float x = v + 0.5f;
    if (!(x > 0.0f)) return 0;
    return x >= 255.0f ? 255 : static_cast<uint8_t>(x);
}

// c moved towards s by the fraction f.
inline uint8_t mix_channel(float c, float s, float f) { return channel_half_up(c + (s - c) * f); }

// The pixel blend on one RGBA pixel known to lie inside the canvas: nothing at alpha up to
// 0.002, the colour itself from 0.998, else each channel mixed; alpha becomes 255.
inline void blend_into(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, float alpha) {
    if (!(alpha > 0.002f)) return;
    if (alpha >= 0.998f) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    } else {
        p[0] = mix_channel(p[0], r, alpha);
        p[1] = mix_channel(p[1], g, alpha);
        p[2] = mix_channel(p[2], b, alpha);
    }
    p[3] = 255;
}

// The four bytes of a (a pixel or an Rgba) each moved towards b's by the fraction f.
inline uint32_t mix_bytes(uint32_t a, uint32_t b, float f) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= uint32_t(mix_channel(float((a >> shift) & 0xff), float((b >> shift) & 0xff), f)) << shift;
    return out;
}

// mix_bytes with the four bytes in the lanes of one vector, the same steps in the same order;
// the clamps give 0 for a lane that is not a number, as channel_half_up does.
inline uint32_t mix_bytes_sse2(uint32_t a, uint32_t b, float f) {
    const __m128i zero = _mm_setzero_si128();
    const auto lanes = [&](uint32_t v) {
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero), zero));
    };
    const __m128 c = lanes(a), s = lanes(b);
    const __m128 x = _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(s, c), _mm_set1_ps(f))), _mm_set1_ps(0.5f));
    const __m128i n = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(n, n), n)));
}

// A colour made ready for blend_into_sse2: its channels as floats in vector lanes, and its
// pixel when drawn at full alpha. Made once for many pixels of one colour.
struct InkLanes {
    __m128 channels;
    uint32_t solid;
    InkLanes(uint8_t r, uint8_t g, uint8_t b)
        : channels(_mm_setr_ps(r, g, b, 0)), solid(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xff000000u) {}
};

// blend_into with the three channels in the lanes of one vector, for the pixel-by-pixel edges
// of shapes: the same single-precision steps in the same order lane by lane, so the same bytes
// (a mixed lane stays within 0.5..255.5, where truncation and the clamps agree).
inline void blend_into_sse2(uint8_t* p, const InkLanes& ink, float alpha) {
    if (!(alpha > 0.002f)) return;
    uint32_t v = ink.solid;
    if (alpha < 0.998f) {
        uint32_t old;
        std::memcpy(&old, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128 c = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(old)), zero), zero));
        const __m128 x = _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(ink.channels, c), _mm_set1_ps(alpha))), _mm_set1_ps(0.5f));
        const __m128i n = _mm_cvttps_epi32(x);
        v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(n, n), n))) | 0xff000000u;
    }
    std::memcpy(p, &v, 4);
}
inline void blend_into_sse2(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, float alpha) {
    blend_into_sse2(p, InkLanes(r, g, b), alpha);
}

// Column or row range [lo, hi) limited to [0, size).
struct Span {
    uint32_t lo = 0, hi = 0;
    bool empty() const { return hi <= lo; }
};
// [lo, hi) limited to [first, end), first <= end.
inline Span clip_span(int64_t lo, int64_t hi, uint32_t first, uint32_t end) {
    const int64_t l = std::clamp<int64_t>(lo, first, end);
    const int64_t h = std::clamp<int64_t>(hi, first, end);
    return Span{uint32_t(l), uint32_t(std::max(l, h))};
}
inline Span clip_span(int64_t lo, int64_t hi, uint32_t size) { return clip_span(lo, hi, 0, size); }

inline Span Canvas::clip_cols(int64_t lo, int64_t hi) const { return clip_span(lo, hi, clip_.x0, clip_.x1); }
inline Span Canvas::clip_rows(int64_t lo, int64_t hi) const { return clip_span(lo, hi, clip_.y0, clip_.y1); }

}  // namespace kwz::ui
