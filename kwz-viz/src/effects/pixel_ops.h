#pragma once
// Small conversions, hashes and pixel steps the effects share. Every conversion of a float
// saturates (NaN gives 0), so levels from any record keep indices and writes in range.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kwz-core/src/num.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz {

constexpr float tau = 6.2831855f;

// min(v, hi) and max(v, lo) as plain comparisons that inline in pixel loops; NaN gives the
// bound, as fmin and fmax do.
constexpr float at_most(float v, float hi) { return v < hi ? v : hi; }
constexpr float at_least(float v, float lo) { return v > lo ? v : lo; }

// trunc(v) modulo 256 for any float: beyond 2^63 every float is a multiple of 256, and NaN
// gives 0.
inline uint8_t wrap256(float v) {
    if (!(std::fabs(v) < 0x1p63f)) return 0;
    return uint8_t(uint64_t(int64_t(v)) & 255);
}

// A palette index from a float whose negatives count as 0.
inline uint8_t wrap256_positive(float v) { return v > 0 ? wrap256(v) : 0; }

// The integer hash of the scenes and the sparkles: fin mixes, unit maps to 0..1.
constexpr uint32_t fin(uint32_t x) { return (x ^ (x >> 15)) * 0x2C1B3C6Du; }
constexpr float unit(uint32_t y) { return float((y ^ (y >> 12)) & 0xFFFF) / 65535.0f; }

// One xorshift32 step of the shared generator; the new state is the drawn value.
inline uint32_t xorshift(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
// A drawn value as 0..1 (its top 24 bits).
constexpr float random_unit(uint32_t r) { return float(r >> 8) * 0x1p-24f; }

// Each channel of a colour times k, clamped and truncated.
inline Colour scaled(Colour c, float k) {
    return rgb(to_byte(float(c & 255) * k), to_byte(float((c >> 8) & 255) * k), to_byte(float((c >> 16) & 255) * k));
}

// Adds k times a colour to the pixel at truncated (x, y); nothing outside the buffer.
inline void plot(Visualizer& v, float x, float y, Colour c, float k) {
    v.add_pixel(core::sat_cast<int32_t>(x), core::sat_cast<int32_t>(y), float(c & 255), float((c >> 8) & 255),
                float((c >> 16) & 255), k);
}

// Plots a point and arms of length len, fading outwards, j pixels right, left, below and above.
inline void plot_star(Visualizer& v, int64_t x, int64_t y, int64_t len, Colour arm, float k) {
    const float r = float(arm & 255), g = float((arm >> 8) & 255), b = float((arm >> 16) & 255);
    for (int64_t j = 1; j <= len; ++j) {
        const float w = k * (1.0f - float(j) / float(len + 1));
        v.add_pixel(x + j, y, r, g, b, w);
        v.add_pixel(x - j, y, r, g, b, w);
        v.add_pixel(x, y + j, r, g, b, w);
        v.add_pixel(x, y - j, r, g, b, w);
    }
}

// Adds amounts to every pixel of columns [x0, x1) and rows [y0, y1), clipped to the buffer.
void fill_rect(Visualizer& v, float x0, float y0, float x1, float y1, float r, float g, float b);

}  // namespace kwz::viz
