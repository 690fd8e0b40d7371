// Effect 2: a tunnel streaming towards its centre, every pixel from its polar cell, two sine
// lookups and the palette.
#include <algorithm>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {

void Visualizer::draw_tunnel() {
    const uint32_t a_off = core::sat_cast<uint32_t>(2600.0f * phase);
    const uint32_t b_off = core::sat_cast<uint32_t>(768.0f * phase2);
    const uint32_t c_off = core::sat_cast<uint32_t>(18.0f * phase);
    const float bright = (std::fmin(0.5f * level + 0.7f * bass, 1.0f) * 0.45f + 0.55f) * (0.12f * beat + 1.0f);
    const size_t n = std::min(tunnel_map.size(), pixels.size() / 4);
    for (size_t i = 0; i < n; ++i) {
        const TunnelCell cell = tunnel_map[i];
        const uint32_t u = a_off + cell.depth;
        const int32_t s1 = sine[(u >> 1) & 255];
        // The angle counts six times in all, so its 256 steps make six whole turns of the sine
        // table and the pattern meets itself without a seam where the angle wraps.
        const int32_t s2 = sine[((b_off + 2u * cell.angle) * 3u) & 255];
        // Both sines lie within ±1024, so their product shifted by 11 lies within ±512 and m
        // within 0..1024.
        const int32_t m = ((s1 * s2) >> 11) + 512;
        // Depth grows towards the centre and the fog with it: a depth of 3600 gives 0.5, which
        // cuts the shade to 0.575.
        const float fog = std::clamp(1.0f - 1.0f / (float(cell.depth) / 3600.0f + 1.0f), 0.0f, 1.0f);
        const auto& c = palette[((u >> 5) + c_off + uint32_t(m >> 3)) & 255];
        const float shade = at_most((1.0f - 0.85f * fog) * std::clamp(float(m) / 1024.0f, 0.15f, 1.0f) * bright, 1.0f);
        uint8_t* p = &pixels[i * 4];
        p[0] = to_byte(float(c[0]) * shade);
        p[1] = to_byte(float(c[1]) * shade);
        p[2] = to_byte(float(c[2]) * shade);
        p[3] = 255;
    }
}

}  // namespace kwz::viz
