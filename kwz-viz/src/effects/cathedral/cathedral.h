#pragma once
// Inside the Bass cathedral: its tables and the exposure control.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz::cathedral {

// t^2 (3 - 2t) for t clamped to 0..1.
inline float smooth_step(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
std::vector<CathedralCell> build_cells(uint64_t w, uint64_t h);
std::vector<uint8_t> build_curve();

// Holds the picture's mean channel value within 12 % of the previous frame's, skipping
// corrections of 0.05 or less; returns the mean to remember.
float hold_exposure(std::span<uint8_t> pixels, float previous);

}  // namespace kwz::viz::cathedral
