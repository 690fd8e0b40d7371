#pragma once
// Helpers shared by the UI tests: canvas probes, random bytes, PNG sheets.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kwz-ui/src/gfx.h"
#include "testkit/golden.h"

namespace kwz::ui {

inline bool all_pixels(const Canvas& c, Rgba colour) {
    for (uint32_t y = 0; y < c.height(); ++y)
        for (uint32_t x = 0; x < c.width(); ++x)
            if (c.pixel(x, y) != colour) return false;
    return true;
}

// Whether a drawn pixel is the colour, each channel within `tolerance`.
inline bool near(Rgba got, Rgba want, int tolerance = 24) {
    return std::abs(got.r() - want.r()) <= tolerance && std::abs(got.g() - want.g()) <= tolerance &&
           std::abs(got.b() - want.b()) <= tolerance;
}

inline Rgba pixel_at(const Canvas& c, float x, float y) { return c.pixel(uint32_t(x), uint32_t(y)); }

inline std::vector<uint8_t> random_bytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

using testkit::PngImage;
using testkit::read_png;
using testkit::write_png;

// Compares a drawn canvas with a committed sheet of this test program's data folder; with
// KWZ_UPDATE_GOLDEN set it rewrites the sheet instead. A failure description, or empty.
inline std::string compare_golden(const Canvas& canvas, const std::string& name, int tolerance) {
    return testkit::compare_golden(KWZ_TEST_DATA, canvas.width(), canvas.height(), canvas.pixels(), name, tolerance);
}

}  // namespace kwz::ui
