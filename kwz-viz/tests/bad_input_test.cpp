// Records, levels, phases and stored state no analyser would make draw without a fault at
// every effect, on buffers down to 8 x 8 (the sanitizer build checks every write).
#include <gtest/gtest.h>

#include <limits>

#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz {
namespace {

// Runs each effect with six extreme values at four window sizes, every combination on a fresh
// Visualizer. One plain frame comes first, then the value is written straight into the animation
// state, then three frames bring it in again through feature records and samples, the last with
// reduced motion. Passing means getting through these frames with the buffer and list sizes still
// in bounds; no colours are checked.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

VizFeatures hostile(float x, int64_t time) {
    VizFeatures f;
    f.time = time;
    f.bands.fill(x);
    f.rms = x;
    f.bass = x;
    f.mid = x;
    f.treble = x;
    f.onset = true;
    f.onset_strength = x;
    return f;
}

void scramble(Visualizer& v, float x) {
    v.phase = v.phase2 = x;
    v.scenes.spin = v.scenes.groove = v.scenes.beat_glow = x;
    v.scenes.pieces.push_back({x, x, x, x, x, 3, 0});
    v.scenes.rings.push_back({x, 1});
    v.stars.push_back({x, x, x, x, x, x, 9, 1});
    v.stars.push_back({x, x, x, x, x, x, 9, 0});
    v.drops.push_back({x, x, x, x, 4});
    v.cathedral_clock = v.sunship_clock = x;
    v.sunship_phase_a = v.sunship_phase_b = v.sunship_phase_c = x;
}

TEST(BadInput, EveryEffectDraws) {
    for (uint8_t effect = 0; effect < effect_count; ++effect) {
        for (const float x : {nan, inf, -inf, 3e38f, -3e38f, 1e9f}) {
            for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{10, 10}, {0, 0}, {64, 9}, {200, 120}}) {
                Visualizer v;
                v.effect = effect;
                // Comes before scramble because the first render builds the buffer and the
                // effect's state; the bad values then meet an effect that is already running.
                v.render(w, h, VizArgs{{}, 0, true, false});
                scramble(v, x);
                int64_t now = 0;
                for (int frame = 0; frame < 3; ++frame) {
                    v.absorb_features(hostile(x, now + 1'000'000), frame == 2);
                    // 64 samples, since the Scope draws no trace from as few as 31.
                    const std::vector<float> samples(64, x);
                    v.render(w, h, VizArgs{samples, now += 30'000, true, frame == 2});
                }
                EXPECT_EQ(v.pixels.size(), v.width * v.height * 4) << int(effect) << " " << x;
                EXPECT_GE(v.width, 8u);
                EXPECT_LE(v.drops.size(), 91u);
                EXPECT_LE(v.stars.size(), 520u + 1);
            }
        }
    }
}

}  // namespace
}  // namespace kwz::viz
