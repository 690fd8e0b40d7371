// Bass cathedral and Sun Ship 3000: flashes on the frame after a beat, exposure control,
// tables following the buffer, the seed, the ring and the finishing curve.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-viz/src/effects/cathedral/cathedral.h"
#include "kwz-viz/src/effects/sunship/sunship.h"
#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

// The mended flashes: a beat, then a frame 30 ms later, whose decay has already taken 0.096
// off the pulse.
TEST(Flashes, FireOnTheFrameAfterABeat) {
    for (const uint8_t effect : {8, 9}) {
        Visualizer v;
        v.effect = effect;
        v.render(640, 360, VizArgs{{}, 0, true, false});
        v.absorb_features(onset_at(1'000'000), false);
        v.render(640, 360, VizArgs{{}, 30'000, true, false});
        EXPECT_EQ(effect == 8 ? v.cathedral_flash : v.sunship_flash, 1.0f) << int(effect);
        v.render(640, 360, VizArgs{{}, 60'000, true, false});
        EXPECT_LT(effect == 8 ? v.cathedral_flash : v.sunship_flash, 1.0f) << int(effect);
    }
}

TEST(Flashes, NoneWithReducedMotion) {
    for (const uint8_t effect : {8, 9}) {
        Visualizer v;
        v.effect = effect;
        v.render(640, 360, VizArgs{{}, 0, true, true});
        v.beat = v.beat_peak = 1;  // a pulse left from before
        v.render(640, 360, VizArgs{{}, 30'000, true, true});
        EXPECT_EQ(effect == 8 ? v.cathedral_flash : v.sunship_flash, 0.0f) << int(effect);
    }
}

TEST(Cathedral, ExposureControl) {
    struct Case {
        uint8_t value;     // every channel of a 4-pixel picture
        float previous;    // the previous frame's mean
        uint8_t want;      // each channel afterwards
        float remembered;  // the new mean to hold
    };
    for (const Case& c : std::vector<Case>{
             {150, 0.0f, 150, 150.0f},     // nothing held yet
             {150, 0.9f, 150, 150.0f},     // previous mean below 1
             {150, 100.0f, 111, 112.0f},   // 12 % at most: gain trunc(256 x 112 / 150) = 191
             {60, 100.0f, 87, 88.0f},      // 12 % down: gain 375
             {10, 100.0f, 20, 88.0f},      // gain capped at 512: twice
             {112, 100.04f, 112, 112.0f},  // the target 112.0448 is within 0.05: no change
             {200, 250.0f, 219, 220.0f},   // gain 281
             {250, 300.0f, 255, 264.0f},   // gain 270 takes 250 to 263, held at 255
         }) {
        std::vector<uint8_t> px(16, c.value);
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        const float kept = cathedral::hold_exposure(px, c.previous);
        EXPECT_EQ(px[0], c.want) << int(c.value) << " after " << c.previous;
        EXPECT_EQ(px[3], 255);
        EXPECT_NEAR(kept, c.remembered, 0.05f) << int(c.value) << " after " << c.previous;
    }
    // Below a mean of 0.5 nothing is corrected.
    std::vector<uint8_t> dark(16, 0);
    EXPECT_EQ(cathedral::hold_exposure(dark, 100.0f), 0.0f);
    EXPECT_EQ(dark, std::vector<uint8_t>(16, 0));
}

TEST(Cathedral, TablesFollowTheBuffer) {
    Visualizer v;
    v.effect = 8;
    v.render(1280, 720, VizArgs{{}, 0, true, false});
    EXPECT_EQ(v.cathedral_cells.size(), 213u * 120u);
    EXPECT_EQ(v.cathedral_curve.size(), 1024u);
    v.render(1920, 1080, VizArgs{{}, 30'000, true, false});
    EXPECT_EQ(v.cathedral_cells.size(), 320u * 180u);
    // A cell beside the centre, half a pixel off in each direction: depth 1 / r.
    const CathedralCell& c = v.cathedral_cells[90 * 320 + 160];
    EXPECT_NEAR(c.depth, 1.0f / std::sqrt(2.0f * (0.5f / 90) * (0.5f / 90)), 0.5f);
    EXPECT_EQ(v.cathedral_curve[0], 0);
    EXPECT_EQ(v.cathedral_curve[1023], uint8_t(255 * std::pow(1023.0 / 256 / (1 + 1023.0 / 256), 0.85)));
}

TEST(SunShip, SeedDrawnOnce) {
    Visualizer v;
    v.effect = 9;
    v.render(640, 360, VizArgs{{}, 0, true, false});
    const float seed = v.sunship_seed;
    EXPECT_GE(seed, 1.0f);
    EXPECT_LE(seed, 101.0f);
    EXPECT_FLOAT_EQ(v.sunship_phase_a, 0.37f * seed);
    const uint32_t rng = v.rng;
    v.effect = 0;
    v.render(640, 360, VizArgs{{}, 30'000, true, false});
    v.effect = 9;
    v.render(640, 360, VizArgs{{}, 60'000, true, false});
    EXPECT_EQ(v.sunship_seed, seed);
    EXPECT_NE(v.rng, rng);  // the generator still steps every frame
}

TEST(SunShip, RingContractsWithTheFlash) {
    EXPECT_FLOAT_EQ(sunship::ring_radius(360, 1), 0.05f * 360);
    EXPECT_FLOAT_EQ(sunship::ring_radius(360, 0), 0.6f * 360);
}

TEST(SunShip, FinishCapsTheCurveIndex) {
    std::vector<uint8_t> curve(512);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = uint8_t(i / 2);  // reads the index back
    struct Case {
        uint32_t gain;
        uint16_t vignette;
        uint8_t value;
        uint16_t index;
    };
    for (const Case& c : std::vector<Case>{
             {256, 256, 255, 256},   // unity: (255 x 65536 >> 16) x 256 / 255
             {286, 256, 255, 285},   // the largest beat gain
             {511, 256, 255, 510},   // just below 0x1FE0000: (509 x 256) / 255
             {512, 256, 255, 511},   // from 0x1FE0000: the last entry
             {4000, 256, 255, 511},  // far beyond, still the last entry
             {256, 89, 100, 34},     // a dark corner
         }) {
        std::vector<uint8_t> px{c.value, 0, c.value, 77};
        const std::vector<uint16_t> vignette{c.vignette};
        sunship::finish(px, vignette, curve, c.gain);
        EXPECT_EQ(px[0], c.index / 2) << c.gain << " " << c.vignette;
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[3], 77);
    }
}

}  // namespace
}  // namespace kwz::viz
