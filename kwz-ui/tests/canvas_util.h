#pragma once
// Helpers shared by the UI tests: canvas probes, random bytes, PNG files.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

inline bool all_pixels(const Canvas& c, Rgba colour) {
    for (uint32_t y = 0; y < c.height(); ++y)
        for (uint32_t x = 0; x < c.width(); ++x)
            if (c.pixel(x, y) != colour) return false;
    return true;
}

inline std::vector<uint8_t> random_bytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// RGBA rows of a PNG file, or nothing when it cannot be read.
struct PngImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
std::optional<PngImage> read_png(const std::string& path);
bool write_png(const std::string& path, const PngImage& image);

// Compares a drawn canvas with a committed sheet; with KWZ_UPDATE_GOLDEN set it rewrites
// the sheet instead. Returns a failure description, empty when they match within tolerance.
std::string compare_golden(const Canvas& canvas, const std::string& name, int tolerance);

}  // namespace kwz::ui
