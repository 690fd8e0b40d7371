// Spectrum and Scope: layout rules, trail fade, trigger, and whole frames against PNG sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

TEST(Spectrum, Frames) {
    for (const uint8_t scheme : {0, 3}) {
        Visualizer v;
        v.scheme = scheme;
        int64_t now = 0;
        for (int frame = 0; frame < 12; ++frame, now += 30'000) {
            v.absorb_features(scripted(frame < 8 ? 1.0f : 0.3f, frame == 4, now), false);
            v.render(640, 360, VizArgs{{}, now, true, false});
        }
        EXPECT_EQ(golden(v, "spectrum_" + std::string(scheme_name(scheme))), "");
    }
}

TEST(Spectrum, Layout) {
    // A silent frame leaves only the 2-row halo of each bar over the backdrop.
    Visualizer quiet;
    quiet.render(200, 200, VizArgs{{}, 0, true, false});  // 100 x 100: margin 7, 20 bars of 4.3
    Visualizer backdrop;
    backdrop.width = backdrop.height = 100;
    backdrop.pixels.assign(100 * 100 * 4, 0);
    backdrop.paint_backdrop(0.35f);
    const auto row_differs = [&](uint64_t y) {
        for (uint64_t x = 0; x < 100; ++x)
            for (size_t c = 0; c < 3; ++c)
                if (quiet.pixels[(y * 100 + x) * 4 + c] != backdrop.pixels[(y * 100 + x) * 4 + c]) return true;
        return false;
    };
    for (uint64_t y = 0; y < 100; ++y) EXPECT_EQ(row_differs(y), y == 72 || y == 73) << y;
    // A full band reaches from 0.12 h to the baseline at 0.74 h: rows 60 to 369 of 500, with
    // the halo's two rows above.
    Visualizer full;
    full.bands.fill(1);
    full.render(1000, 1000, VizArgs{{}, 0, true, false});
    Visualizer plain;
    plain.width = plain.height = 500;
    plain.pixels.assign(500 * 500 * 4, 0);
    plain.paint_backdrop(0.35f);
    const auto red = [](const Visualizer& v, uint64_t y) { return int(v.pixels[(y * 500 + 40) * 4]); };
    for (const uint64_t y : {60u, 200u, 369u}) EXPECT_GT(red(full, y) - red(plain, y), 50) << y;
    for (const uint64_t y : {58u, 59u}) EXPECT_GT(red(full, y), red(plain, y)) << y;
    EXPECT_EQ(red(full, 57), red(plain, 57));
}

TEST(Scope, Frames) {
    Visualizer v;
    v.effect = 1;
    int64_t now = 0;
    for (int frame = 0; frame < 8; ++frame, now += 30'000) {
        v.absorb_features(scripted(0.8f, frame == 2, now), false);
        const auto s = wave(2048, float(frame) * 0.7f);
        v.render(640, 360, VizArgs{s, now, true, false});
    }
    EXPECT_EQ(golden(v, "scope"), "");
}

TEST(Scope, TrailFadesToBackdrop) {
    for (const auto& [reduce, k] : std::vector<std::pair<bool, int>>{{false, 204}, {true, 230}}) {
        Visualizer v;
        v.effect = 1;
        v.render(64, 64, VizArgs{{}, 0, true, reduce});
        const auto base = v.base;
        v.pixels[0] = 200;  // above the backdrop
        v.pixels[4] = 0;    // below it: the floor goes towards minus infinity
        v.render(64, 64, VizArgs{{}, 30'000, true, reduce});
        EXPECT_EQ(v.pixels[0], base[0] + ((200 - base[0]) * k >> 8));
        EXPECT_EQ(v.pixels[4], base[4] + int(std::floor(double(-base[4]) * k / 256)));
        EXPECT_EQ(v.pixels[3], 255);
    }
}

TEST(Scope, ShortOrConstantInput) {
    // 31 samples: only the fade and the centre line.
    Visualizer a, b;
    a.effect = b.effect = 1;
    const std::vector<float> few(31, 0.5f);
    a.render(64, 64, VizArgs{few, 0, true, false});
    b.render(64, 64, VizArgs{{}, 0, true, false});
    EXPECT_EQ(a.pixels, b.pixels);
    // Samples beyond full scale are drawn at the clip: a constant 5 is a flat trace at
    // h/2 - amp, with amp = 0.7 * 0.34 * h at level 0.
    Visualizer c;
    c.effect = 1;
    const std::vector<float> loud(64, 5.0f);
    c.render(200, 200, VizArgs{loud, 0, true, false});  // 100 x 100
    const auto green = [&](uint64_t y) { return int(c.pixels[(y * 100 + 50) * 4 + 1]); };
    EXPECT_GT(green(uint64_t(50 - 0.7f * 0.34f * 100)), 150);
    EXPECT_LT(green(40), 40);
}

}  // namespace
}  // namespace kwz::viz
