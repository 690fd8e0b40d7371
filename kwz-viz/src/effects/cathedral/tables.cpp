// The Bass cathedral's tables: per-pixel geometry, built once per buffer size, and the tone
// curve, built once.
#include <algorithm>
#include <cmath>

#include "kwz-viz/src/effects/cathedral/cathedral.h"
#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz::cathedral {

// Cells are pushed row by row, so the cell of pixel (x, y) is at index y * w + x.
std::vector<CathedralCell> build_cells(uint64_t w, uint64_t h) {
    std::vector<CathedralCell> cells;
    cells.reserve(size_t(w * h));
    const float half_w = float(w) / 2, half_h = float(h) / 2;
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            // Both axes are divided by half the height, so circles stay round on wide buffers: in
            // 200 x 100, pixel (0, 0) gives px = (0.5 - 100) / 50 = -1.99 and py = -0.99.
            const float px = (float(x) + 0.5f - half_w) / half_h, py = (float(y) + 0.5f - half_h) / half_h;
            // With odd sizes one pixel centre falls exactly on the middle; the floor keeps 1 / r
            // finite there, at most 250.
            const float r = std::fmax(0.004f, std::sqrt(px * px + py * py));
            cells.push_back({
                1.0f / r,
                256.0f * (std::atan2(py, px) / tau + 0.5f),
                std::exp(-1.45f * r),
                std::exp(-6.0f * r),
                smooth_step((0.95f - r) / 0.75f),
                smooth_step(r / 0.6f) * smooth_step((1.1f - r) / 0.7f),
                1.0f - 0.5f * smooth_step((r - 0.6f) / 0.9f),
                256.0f * 14.0f * r / tau,
                smooth_step((1.2f - r) / 1.1f),
            });
        }
    }
    return cells;
}

// Index 256 stands for x = 1 and gives 141; the last entry, x = 3.996, gives 210.
std::vector<uint8_t> build_curve() {
    std::vector<uint8_t> curve(1024);
    for (size_t i = 0; i < curve.size(); ++i) {
        const float x = float(i) / 256.0f;
        curve[i] = uint8_t(std::fmin(255.0f, 255.0f * std::pow(x / (1.0f + x), 0.85f)));
    }
    return curve;
}

}  // namespace kwz::viz::cathedral
