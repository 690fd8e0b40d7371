#pragma once
// Inside the Sun Ship 3000: its tables and the finishing pass.
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::viz::sunship {

// The beat ring's radius: 0.05 h at a full flash, growing back towards 0.6 h as it fades.
float ring_radius(float h, float flash);
// Per-pixel gain in 1/256 units, darker towards the corners.
std::vector<uint16_t> build_vignette(uint64_t w, uint64_t h);
// A soft knee over 512 entries.
std::vector<uint8_t> build_curve();
// Each colour channel through gain x vignette and the curve; alpha stays.
void finish(std::span<uint8_t> pixels, std::span<const uint16_t> vignette, std::span<const uint8_t> curve, uint32_t gain);

}  // namespace kwz::viz::sunship
