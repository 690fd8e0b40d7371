// Effect 4: three moving sine layers summed per pixel; the levels raise their frequencies.
#include <algorithm>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {

// Writes all four bytes of each pixel, so nothing of the previous frame shows through.
void Visualizer::draw_plasma() {
    const uint32_t p = core::sat_cast<uint32_t>(70.0f * phase);
    const uint32_t kb = core::sat_add(core::sat_cast<uint32_t>(5.0f * bass), 3u);
    const uint32_t km = core::sat_add(core::sat_cast<uint32_t>(6.0f * mid), 4u);
    const uint32_t kt = core::sat_add(core::sat_cast<uint32_t>(7.0f * treble), 2u);
    const uint64_t offset = core::sat_cast<uint64_t>(12.0f * phase);
    const float bright = (std::fmin(level, 1.0f) * 0.4f + 0.6f) * (0.12f * beat + 1.0f);
    // Masking to 8 bits makes unsigned overflow in the index sums harmless, since 2^32 is a
    // multiple of 256.
    const auto at = [&](uint32_t i) { return int32_t(sine[i & 255]); };
    for (uint64_t y = 0; y < height; ++y) {
        // Scales rows to 0..255 whatever the height: row 50 of 100 gives 128.
        const uint32_t v = uint32_t((256 * y) / height);
        // This layer depends on the row alone, so it is looked up once per row.
        const int32_t sy = at(km * v + 2 * p) + 4096;
        uint8_t* row = &pixels[y * width * 4];
        for (uint64_t x = 0; x < width; ++x) {
            const uint32_t u = uint32_t((256 * x) / width);
            // (u - v) / 2 rounded towards minus infinity: an arithmetic shift
            const uint32_t half_diff = uint32_t((int32_t(u) - int32_t(v)) >> 1);
            const int32_t s = sy + at(kb * u + p) + at((u + v) * kt + 3 * p) + at(half_diff + p);
            const float shade = (float(s) / 16384.0f + 0.45f) * bright;
            // s can be negative; the shift floors it, and the unsigned sum with the mask wraps it
            // into 0..255, so -32 with offset 0 gives index 255.
            const auto& c = palette[(uint64_t(s >> 5) + offset) & 255];
            uint8_t* px = row + x * 4;
            px[0] = to_byte(float(c[0]) * shade);
            px[1] = to_byte(float(c[1]) * shade);
            px[2] = to_byte(float(c[2]) * shade);
            px[3] = 255;
        }
    }
}

}  // namespace kwz::viz
