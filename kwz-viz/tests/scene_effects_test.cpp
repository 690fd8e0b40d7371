// Bass machine and Disco ball: the scene fade, the turntable's grooves, the level meter, the
// palette's wrap, the floor's gaps, the facets that throw spots and the beams' length.
#include <gtest/gtest.h>

#include "kwz-viz/src/effects/pixel_ops.h"
#include "kwz-viz/src/effects/scenes/disco.h"
#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

// One paused first frame of the Bass machine: the scene state stands still.
Visualizer bass_machine(uint8_t scene, float fade, void (*setup)(Visualizer&) = nullptr) {
    Visualizer v;
    v.effect = 5;
    v.scenes.scene_index = scene;
    v.scenes.scene_fade = fade;
    v.bass = 0.6f;
    v.phase = 3.0f;
    // The hook runs after the defaults and before the only render, so a test can override any of
    // them, as the band tests below do.
    if (setup) setup(v);
    // The third argument marks the frame as not live. A first frame is drawn even so, and since no
    // playing time passes, two calls with the same inputs can be compared byte by byte.
    v.render(1280, 720, VizArgs{{}, 0, false, false});
    return v;
}

TEST(BassMachine, SceneFade) {
    for (const uint8_t scene : {0, 1, 2}) {
        const Visualizer full = bass_machine(scene, 1);
        // Just below full the smooth step gives o = 0.9988 < 0.999: every channel times 255/256.
        const Visualizer almost = bass_machine(scene, 0.98f);
        const Visualizer black = bass_machine(scene, 0);
        for (size_t i = 0; i < full.pixels.size(); ++i) {
            const bool alpha = i % 4 == 3;
            // For a channel from 1 to 255 this is one less than the full value, 200 giving 51000
            // >> 8 = 199, while 0 stays 0. Alpha is left out of the fade.
            ASSERT_EQ(almost.pixels[i], alpha ? 255 : (full.pixels[i] * 255) >> 8) << i;
            ASSERT_EQ(black.pixels[i], alpha ? 255 : 0) << i;
        }
    }
}

TEST(BassMachine, TurntableGroovesUseBandsUpTo29) {
    const Visualizer quiet = bass_machine(2, 1);
    const Visualizer top = bass_machine(2, 1, [](Visualizer& v) { v.bands[30] = v.bands[31] = 1; });
    const Visualizer groove27 = bass_machine(2, 1, [](Visualizer& v) { v.bands[29] = 1; });
    EXPECT_EQ(top.pixels, quiet.pixels);
    EXPECT_NE(groove27.pixels, quiet.pixels);
}

TEST(BassMachine, AnyLevelLightsAMeterSegment) {
    const Visualizer quiet = bass_machine(1, 1);
    const Visualizer faint = bass_machine(1, 1, [](Visualizer& v) { v.bands[0] = v.bands[1] = 0.001f; });
    // The bottom segment of the first meter column, on a 426 x 240 buffer.
    const float w = 426, h = 240, bw = 0.82f * w, bh = 0.62f * h;
    // This works out to about (147.5, 166.8), so pixel (147, 166). The + 1 in the index below
    // picks its green byte.
    const float x = 0.5f * w - 0.5f * bw + 0.3f * bw + 0.0125f * bw, y = 0.52f * h + 0.3f * bh - 0.0175f * bh;
    const size_t i = (size_t(y) * 426 + size_t(x)) * 4 + 1;
    EXPECT_GT(faint.pixels[i], quiet.pixels[i] + 150);
}

TEST(EffectIndices, WrapModulo256) {
    struct Case {
        float value;
        uint8_t wrapped, positive;
    };
    // 6000110 is still exact as a float and leaves 238. 300.7 truncates to 300 and leaves 44. -3.5
    // truncates to -3, which one function wraps to 253 and the other holds at 0.
    for (const Case& c : std::vector<Case>{{6.0f * 1e6f + 110.0f, uint8_t(6'000'110 % 256), uint8_t(6'000'110 % 256)},
                                           {300.7f, 44, 44},
                                           {-3.5f, 253, 0},
                                           {1e30f, 0, 0},
                                           {-1e30f, 0, 0},
                                           {std::numeric_limits<float>::quiet_NaN(), 0, 0},
                                           {std::numeric_limits<float>::infinity(), 0, 0}}) {
        EXPECT_EQ(wrap256(c.value), c.wrapped) << c.value;
        EXPECT_EQ(wrap256_positive(c.value), c.positive) << c.value;
    }
}

TEST(DiscoBall, FloorTilesLeaveGaps) {
    for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{640, 360}, {960, 540}, {8, 8}}) {
        for (int i = 0; i < 7; ++i) {
            const int n = 2 * i + 4;
            for (int j = 0; j + 1 < n; ++j) {
                const auto a = disco::floor_tile(i, j, w, h), b = disco::floor_tile(i, j + 1, w, h);
                // A tile with no width passes. Otherwise the strict comparison demands a free
                // column, since touching tiles would have a.x1 == b.x0.
                EXPECT_TRUE(a.x0 >= a.x1 || b.x0 >= b.x1 || a.x1 < b.x0) << w << " row " << i << " tile " << j;
            }
            // The last row, i = 6, has no row after it to compare with.
            if (i < 6) {
                const auto a = disco::floor_tile(i, 0, w, h), b = disco::floor_tile(i + 1, 0, w, h);
                EXPECT_TRUE(a.y0 >= a.y1 || b.y0 >= b.y1 || a.y1 < b.y0) << w << " row " << i;
            }
        }
    }
}

TEST(DiscoBall, SomeFacetsNeverThrowSpots) {
    int dark = 0;
    for (uint32_t f = 0; f < 392; ++f) dark += !disco::casts_spot(f);
    // The tolerance accepts 91 to 129 dark facets of the 392.
    EXPECT_NEAR(dark / 392.0, 0.28, 0.05);
}

TEST(DiscoBall, BeamsNeedTwoPixels) {
    EXPECT_EQ(disco::beam_steps(1.0f), 0);   // trunc(1.4) = 1
    EXPECT_EQ(disco::beam_steps(1.43f), 1);  // trunc(2.002) = 2
    // 540 x 1.4 = 756 pixels at one step per two pixels gives 378.
    EXPECT_EQ(disco::beam_steps(540.0f), 378);
}

}  // namespace
}  // namespace kwz::viz
