// Glimmerfen: the drop budget with its beat bonus, births by chance below one, small drops
// and the trail's floor.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

// A Glimmerfen on an 8 x 8 buffer, its first frame drawn.
Visualizer glimmerfen() {
    Visualizer v;
    v.effect = 6;
    v.render(16, 16, VizArgs{{}, 0, true, false});
    return v;
}

// The mended bonus: a beat, then a frame 30 ms later, whose decay has already taken 0.096 off
// the pulse, still releases three drops besides the budget of 0.9 x 0.03.
TEST(Glimmerfen, BeatReleasesDropsOnTheNextFrame) {
    Visualizer v = glimmerfen();
    v.absorb_features(onset_at(1'000'000), false);
    v.render(16, 16, VizArgs{{}, 30'000, true, false});
    EXPECT_GE(v.drops.size(), 3u);
    EXPECT_LE(v.drops.size(), 4u);
    // The next frame finds an old beat.
    const size_t before = v.drops.size();
    v.render(16, 16, VizArgs{{}, 60'000, true, false});
    EXPECT_LE(v.drops.size(), before + 1);
}

TEST(Glimmerfen, ReducedMotionTakesNoBonus) {
    // Even a pulse left fresh (reduced motion accepts no new beats) adds nothing, and the
    // budget is a quarter: 0.9 x 0.25 x 0.1 gives a single attempt.
    Visualizer v = glimmerfen();
    v.beat = v.beat_peak = 1;
    v.render(16, 16, VizArgs{{}, 100'000, true, true});
    EXPECT_LE(v.drops.size(), 1u);
}

TEST(Glimmerfen, BudgetBelowOneIsAChance) {
    // Level 1.64 at 0.1 s frames: (2.5 x 1.64 + 0.9) x 0.1 = 0.5, one attempt born half the time.
    Visualizer v = glimmerfen();
    v.level = 1.64f;
    int born = 0;
    const int frames = 2000;
    int64_t now = 0;
    for (int i = 0; i < frames; ++i) {
        v.drops.clear();
        v.render(16, 16, VizArgs{{}, now += 100'000, true, false});
        ASSERT_LE(v.drops.size(), 1u);
        born += int(v.drops.size());
    }
    EXPECT_NEAR(double(born) / frames, 0.5, 0.05);
}

TEST(Glimmerfen, NarrowRowsKeepOneColour) {
    // Rows of half width at most 0.5 take z = 0, so both columns of such a row get one colour;
    // wider rows shade across (30 z palette steps). A drop of s = 4 pixels at X = 50.2 from
    // y = 40.8: row 43 has half width 0.33 over columns 49 and 50, row 46 about 1.
    Visualizer v;
    v.width = v.height = 100;
    v.pixels.assign(100 * 100 * 4, 0);
    v.motes = {{0.99f, 0.99f, 0}};
    v.drops = {{0.502f, 0.5f, 2.5f, 0.1f, 17}};
    v.draw_glimmerfen(FrameStep{});
    const auto px = [&](uint64_t x, uint64_t y) {
        const uint8_t* p = &v.pixels[(y * 100 + x) * 4];
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    EXPECT_NE(px(49, 43), (std::array<uint8_t, 3>{}));
    EXPECT_EQ(px(49, 43), px(50, 43));
    EXPECT_NE(px(49, 46), px(50, 46));
}

TEST(TrailEffects, FadeFloorsTowardsTheBackdrop) {
    // A pixel set 1 below its backdrop byte: the floor takes it a further step down,
    // where truncation would put it back on the backdrop.
    for (const auto& [effect, reduce, k] : std::vector<std::tuple<uint8_t, bool, int>>{
             {3, false, 225}, {3, true, 235}, {6, false, 215}, {6, true, 230}}) {
        Visualizer v;
        v.effect = effect;
        v.render(200, 200, VizArgs{{}, 0, false, reduce});
        // Nothing else may draw on the pixel: stars far away, one mote in the middle.
        for (Star& s : v.stars) s.x = s.y = 1e3f;
        v.motes = {{0.5f, 0.5f, 0}};
        const size_t i = 99 * 100 * 4;  // (0, 99) of the 100 x 100 buffer
        const int b = v.base[i];
        v.pixels[i] = uint8_t(b - 1);
        v.render(200, 200, VizArgs{{}, 30'000, true, reduce});
        EXPECT_EQ(v.pixels[i], b - 1) << int(effect) << " " << k;  // b + floor(-k / 256) = b - 1
        v.pixels[i] = 0;
        v.render(200, 200, VizArgs{{}, 60'000, true, reduce});
        EXPECT_EQ(v.pixels[i], b + int(std::floor(-double(b) * k / 256))) << int(effect);
    }
}

}  // namespace
}  // namespace kwz::viz
