// The scene state: clocks and fades, beat reactions, caps, pieces and splashes.
#include <gtest/gtest.h>

#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz {
namespace {

Visualizer sized(uint64_t w, uint64_t h) {
    Visualizer v;
    v.width = w;
    v.height = h;
    return v;
}

// A beat as the frame after it finds it.
void fresh_beat(Visualizer& v) { v.beat = v.beat_peak = v.beat_before_decay = 0.8f; }

TEST(Scenes, StillWhileNotRunning) {
    Visualizer v = sized(100, 100);
    fresh_beat(v);
    v.update_scenes(0.05f, false, 1);
    EXPECT_EQ(v.scenes.scene_clock, 0);
    EXPECT_TRUE(v.scenes.rings.empty());
    EXPECT_TRUE(v.scenes.pieces.empty());
}

// A beat accepted, then the Bass machine's next frame 30 ms on: the pulse has already decayed
// by 0.096, yet the beat counts as fresh and throws a ring.
TEST(Scenes, BeatThenRingThirtyMillisecondsOn) {
    Visualizer v;
    v.effect = 5;
    v.render(640, 360, VizArgs{{}, 0, true, false});
    VizFeatures f;
    f.time = 1'000'000;
    f.onset = true;
    f.onset_strength = 1.0f;
    v.absorb_features(f, false);
    v.render(640, 360, VizArgs{{}, 30'000, true, false});
    ASSERT_EQ(v.scenes.rings.size(), 1u);
    EXPECT_EQ(v.scenes.flash_recover, 0);
    EXPECT_FLOAT_EQ(v.scenes.beat_glow, 0.07f);
    EXPECT_EQ(v.scenes.strobe, 1);
    EXPECT_EQ(v.scenes.beat_count, 1u);
    EXPECT_GE(v.scenes.pieces.size(), 6u);  // the burst
    // The frame after that sees an old beat.
    v.render(640, 360, VizArgs{{}, 60'000, true, false});
    EXPECT_EQ(v.scenes.beat_count, 1u);
}

TEST(Scenes, BeatWithFullRings) {
    Visualizer v = sized(100, 100);
    v.scenes.rings.assign(5, SceneRing{0.1f, 1.0f});
    fresh_beat(v);
    v.update_scenes(0.01f, true, 1);
    EXPECT_EQ(v.scenes.rings.size(), 5u);
    EXPECT_EQ(v.scenes.flash_recover, 0);
    EXPECT_FLOAT_EQ(v.scenes.beat_glow, 0.07f);
}

TEST(Scenes, ReducedMotion) {
    Visualizer v = sized(100, 100);
    v.mid = 0.5f;
    fresh_beat(v);
    v.update_scenes(0.1f, true, 0.25f);
    EXPECT_EQ(v.scenes.strobe, 0);
    EXPECT_EQ(v.scenes.beat_count, 0u);
    EXPECT_EQ(v.scenes.pieces.size(), 1u);  // the timed spawn only, no burst
    EXPECT_FLOAT_EQ(v.scenes.spin, (4 * 0.5f + 0.6f) * 0.1f * 0.25f);
    EXPECT_FLOAT_EQ(v.scenes.scene_clock, 0.1f);
}

TEST(Scenes, SubSceneCycle) {
    Visualizer v = sized(100, 100);
    v.scenes.pieces.push_back({50, 10, 0, 0, 3, 0, 1});
    int frames = 0;
    while (v.scenes.scene_index == 0 && frames < 400) {
        v.scenes.rings.assign(1, SceneRing{0.1f, 100.0f});
        v.scenes.pieces.resize(std::min<size_t>(v.scenes.pieces.size(), 1));
        v.update_scenes(0.1f, true, 1);
        ++frames;
    }
    // 22 s until leaving starts, then 1.4 s of fade-out.
    EXPECT_NEAR(frames, 235, 2);
    EXPECT_TRUE(v.scenes.rings.empty());
    EXPECT_EQ(v.scenes.scene_clock, 0);
    EXPECT_NEAR(v.scenes.cycle_clock, 23.5f, 0.2f);
    EXPECT_EQ(v.scenes.alt_index, 0);
}

TEST(Scenes, PieceCaps) {
    // A full list takes no spawn, though the timer resets.
    Visualizer v = sized(100, 100);
    v.scenes.pieces.assign(72, ScenePiece{50, 10, 0, 0, 3, 0, 1});
    v.update_scenes(0.01f, true, 1);
    EXPECT_EQ(v.scenes.pieces.size(), 72u);
    EXPECT_FLOAT_EQ(v.scenes.spawn_timer, 0.35f);
    // A drop landing among 71 other pieces: after it dies 71 remain, so only the left
    // fragment is added.
    Visualizer w = sized(100, 100);
    w.scenes.spawn_timer = 10;
    w.scenes.pieces.assign(71, ScenePiece{50, 10, 0, 0, 3, 0, 1});
    w.scenes.pieces.push_back({30, 97.9f, 0, 50, 3, 9, 0});
    w.update_scenes(0.01f, true, 1);
    ASSERT_EQ(w.scenes.pieces.size(), 72u);
    const ScenePiece& splash = w.scenes.pieces.back();
    EXPECT_EQ(splash.kind, 2);
    EXPECT_EQ(splash.colour, 9);
    EXPECT_LT(splash.vx, 0);
    EXPECT_EQ(splash.y, 97);
}

TEST(Scenes, PiecesLeaveAtTheEdges) {
    Visualizer v = sized(100, 100);
    v.scenes.spawn_timer = 10;
    v.scenes.pieces = {{50, 10, 0, 0, 3, 0, 1}, {103.9f, 10, 10, -5, 3, 0, 2}, {-3.9f, 10, 0, 0, 3, 0, 1}};
    v.update_scenes(0.01f, true, 1);
    ASSERT_EQ(v.scenes.pieces.size(), 2u);
    EXPECT_EQ(v.scenes.pieces[0].x, 50);
    EXPECT_FLOAT_EQ(v.scenes.pieces[1].x, -3.9f);
}

}  // namespace
}  // namespace kwz::viz
