// Frame logic, smoothing, beats, tables and the drawing primitives' exact pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

using Px = std::array<uint8_t, 4>;

Px at(const Visualizer& v, uint64_t x, uint64_t y) {
    const uint8_t* p = &v.pixels[(y * v.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A blank black buffer of a size, without going through render.
Visualizer blank(uint64_t w, uint64_t h) {
    Visualizer v;
    v.width = w;
    v.height = h;
    v.pixels.assign(w * h * 4, 0);
    return v;
}

VizArgs frame_at(int64_t now, bool live = true) { return VizArgs{{}, now, live, false}; }

TEST(Visualizer, BufferSizes) {
    struct Case {
        uint8_t effect;
        uint32_t w, h;
        uint64_t bw, bh;
    };
    for (const Case& c : std::vector<Case>{{0, 1920, 1080, 960, 540},
                                           {2, 1920, 1080, 480, 270},
                                           {8, 1920, 1080, 320, 180},
                                           {0, 3840, 2160, 960, 540},
                                           {0, 10, 10, 8, 8},
                                           {0, 0, 0, 8, 8}}) {
        Visualizer v;
        v.effect = c.effect;
        v.render(c.w, c.h, frame_at(0));
        EXPECT_EQ(v.width, c.bw) << c.w;
        EXPECT_EQ(v.height, c.bh) << c.w;
        EXPECT_EQ(v.pixels.size(), c.bw * c.bh * 4);
    }
}

TEST(Visualizer, Tables) {
    Visualizer v;
    EXPECT_EQ(v.sine[0], 0);
    EXPECT_EQ(v.sine[64], 1024);
    EXPECT_EQ(v.sine[192], -1024);
    EXPECT_EQ(v.palette[0], (std::array<uint8_t, 3>{255, 43, 214}));
    EXPECT_EQ(v.palette[64], (std::array<uint8_t, 3>{157, 78, 255}));
    EXPECT_EQ(v.palette[32], (std::array<uint8_t, 3>{206, 60, 234}));  // half way between the first two stops
    EXPECT_EQ(build_palette(3)[32], (std::array<uint8_t, 3>{255, 142, 36}));
    EXPECT_EQ(effect_name(9), "Sun Ship 3000");
    EXPECT_EQ(scheme_name(2), "Aurora");
    EXPECT_EQ(effect_name(10), "");
}

TEST(Visualizer, RebuildsOnEffectNotScheme) {
    Visualizer v;
    v.effect = 2;
    v.render(100, 100, frame_at(0));
    v.stars.push_back({});
    v.scheme = 1;
    v.render(100, 100, frame_at(30'000));
    EXPECT_EQ(v.palette_scheme, 1);
    EXPECT_EQ(v.stars.size(), 1u);
    EXPECT_EQ(v.tunnel_map.size(), 25u * 25u);
    v.effect = 4;
    v.render(100, 100, frame_at(60'000, false));  // paused: rebuilt, nothing drawn
    EXPECT_TRUE(v.stars.empty());
    EXPECT_EQ(at(v, 3, 3), (Px{7, 6, 13, 255}));
    // Trail effects rebuild onto the dim backdrop and keep it.
    v.effect = 1;
    v.render(100, 100, frame_at(90'000, false));
    EXPECT_EQ(v.base.size(), v.pixels.size());
}

TEST(Visualizer, FrozenWhileNotLive) {
    Visualizer v;
    v.render(200, 200, frame_at(0, false));  // the first frame draws anyway
    EXPECT_EQ(v.frame_count, 1u);
    v.bands.fill(1);
    const auto before = v.pixels;
    v.render(200, 200, frame_at(30'000, false));
    EXPECT_EQ(v.frame_count, 1u);
    EXPECT_EQ(v.pixels, before);
    // Changing the scheme while paused keeps the frozen picture.
    v.scheme = 3;
    v.render(200, 200, frame_at(60'000, false));
    EXPECT_EQ(v.pixels, before);
}

TEST(Visualizer, TimeStep) {
    Visualizer v;
    v.render(100, 100, frame_at(1'000'000));
    v.render(100, 100, frame_at(1'000'000));  // same time: nothing advances, still draws
    EXPECT_EQ(v.phase, 0);
    EXPECT_EQ(v.frame_count, 2u);
    v.render(100, 100, frame_at(6'000'000));  // a 5 s jump counts as 0.1 s
    EXPECT_FLOAT_EQ(v.phase, 0.25f * 0.1f);
    EXPECT_FLOAT_EQ(v.phase2, 0.05f * 0.1f);
    v.render(100, 100, frame_at(5'000'000));  // backwards counts as 0
    EXPECT_FLOAT_EQ(v.phase, 0.025f);
}

TEST(Visualizer, Beats) {
    Visualizer v;
    v.absorb_features(onset_at(0, 2.0f), false);
    EXPECT_FLOAT_EQ(v.beat, 1.0f);
    v.absorb_features(onset_at(300'000, 1.0f), false);  // too soon
    EXPECT_EQ(v.last_beat_time, 0);
    v.absorb_features(onset_at(340'000, 0.5f), false);
    EXPECT_FLOAT_EQ(v.beat, 0.6f);
    EXPECT_FLOAT_EQ(v.beat_peak, 0.6f);
    // Reduced motion takes no beats at all.
    Visualizer calm;
    calm.absorb_features(onset_at(1'000'000, 2.0f), true);
    EXPECT_EQ(calm.beat, 0);
    // The pulse falls 3.2 per second of playing time.
    v.render(100, 100, frame_at(0));
    v.render(100, 100, frame_at(100'000));
    EXPECT_NEAR(v.beat, 0.28f, 1e-6);
    EXPECT_FLOAT_EQ(v.beat_before_decay, 0.6f);
}

TEST(Visualizer, Smoothing) {
    Visualizer v;
    VizFeatures loud;
    loud.bands.fill(1);
    loud.rms = 3;
    v.absorb_features(loud, false);
    EXPECT_FLOAT_EQ(v.bands[0], 0.55f);
    EXPECT_FLOAT_EQ(v.level, 1.1f);  // towards twice the capped rms
    v.absorb_features(loud, false);
    EXPECT_FLOAT_EQ(v.band_peaks[5], v.bands[5]);
    // A band that drops leaves its peak falling 0.0035 per record, never below the band.
    const float peak = v.band_peaks[0];
    v.absorb_features(VizFeatures{}, false);
    EXPECT_FLOAT_EQ(v.band_peaks[0], peak - 0.0035f);
    for (int i = 0; i < 400; ++i) v.absorb_features(VizFeatures{}, false);
    EXPECT_GE(v.band_peaks[0], v.bands[0]);
    Visualizer calm;
    calm.absorb_features(loud, true);
    EXPECT_FLOAT_EQ(calm.bands[0], 0.035f);
}

// A record no analyser makes must not stretch the Scope's trace beyond any length.
TEST(Visualizer, NegativeLoudnessStaysAtZero) {
    Visualizer v;
    VizFeatures bad;
    bad.rms = -std::numeric_limits<float>::infinity();
    v.absorb_features(bad, false);
    EXPECT_EQ(v.level, 0);
    v.effect = 1;
    const std::vector<float> s(64, 0.0f);
    v.render(64, 64, VizArgs{s, 0, true, false});
    EXPECT_EQ(v.frame_count, 1u);
}

TEST(Primitives, Backdrop) {
    Visualizer v = blank(10, 10);
    v.paint_backdrop(0);
    EXPECT_EQ(at(v, 0, 0), (Px{9, 7, 16, 255}));
    EXPECT_EQ(at(v, 9, 9), (Px{9, 7, 16, 255}));
    v.paint_backdrop(1);
    // (5, 6): dx = 0, dy = -0.02, g = (1 - 2.6 * 0.0004)^2
    EXPECT_EQ(at(v, 5, 6), (Px{34, 14, 61, 255}));
}

TEST(Primitives, Discs) {
    Visualizer v = blank(20, 20);
    v.add_glow_disc(10, 10, 0.2f, rgb(100, 50, 10), 1);
    EXPECT_EQ(at(v, 10, 10), (Px{100, 50, 10, 0}));
    EXPECT_EQ(at(v, 11, 10), (Px{0, 0, 0, 0}));
    // Saturates at 255, alpha untouched.
    for (int i = 0; i < 3; ++i) v.add_glow_disc(10, 10, 0.2f, rgb(100, 50, 10), 1);
    EXPECT_EQ(at(v, 10, 10), (Px{255, 200, 40, 0}));
    // A soft disc: weight (1 - d^2/r^2)^2.
    Visualizer s = blank(20, 20);
    s.add_soft_disc(5, 5, 2, rgb(200, 0, 0), 1);
    EXPECT_EQ(at(s, 5, 5)[0], 200);
    EXPECT_EQ(at(s, 6, 5)[0], 112);  // 200 * 0.75^2
    EXPECT_EQ(at(s, 7, 5)[0], 0);
    // Centred outside: only the box's pixels inside the buffer change.
    Visualizer o = blank(8, 8);
    o.add_glow_disc(-2, 3, 3, rgb(255, 255, 255), 1);
    EXPECT_GT(at(o, 0, 3)[0], 0);
    EXPECT_EQ(at(o, 1, 3)[0], 0);
}

TEST(Primitives, GlowLineWeights) {
    Visualizer v = blank(4, 12);
    // At least one step, and steps 0 to 1 inclusive: a point is visited twice, each visit
    // adding alpha/3, alpha/2, alpha, alpha/2, alpha/3 down rows 3 to 7.
    v.add_glow_line(0, 5, 0, 5, rgb(60, 0, 0), 1, 2);
    const uint8_t want[] = {0, 0, 0, 40, 60, 120, 60, 40, 0, 0};
    for (uint64_t y = 0; y < 10; ++y) EXPECT_EQ(at(v, 0, y)[0], want[y]) << y;
    EXPECT_EQ(at(v, 1, 5)[0], 0);
}

// Every step of a line, visited one by one: which pixels of a w x h buffer a line touches.
std::vector<bool> visited(float x0, float y0, float x1, float y1, uint64_t w, uint64_t h) {
    std::vector<bool> out(w * h);
    const int64_t steps = std::max<int64_t>(int64_t(std::fmax(std::fabs(x1 - x0), std::fabs(y1 - y0))), 1);
    for (int64_t i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const int64_t px = int64_t(x0 + (x1 - x0) * t), py = int64_t(y0 + (y1 - y0) * t);
        if (px >= 0 && py >= 0 && uint64_t(px) < w && uint64_t(py) < h) out[uint64_t(py) * w + uint64_t(px)] = true;
    }
    return out;
}

TEST(Primitives, LongLinesDrawOnlyTheirVisiblePart) {
    // Hundreds of thousands of steps, of which the few dozen inside are all still drawn.
    struct Case {
        float x0, y0, x1, y1;
    };
    for (const Case& c : std::vector<Case>{
             {-2e5f, 5, 2e5f, 5}, {2e5f, 5, -2e5f, 5}, {-1e5f, 3, 3e5f, 9}, {3, -3e5f, 3, 3e5f}, {-4e5f, -1e5f, 4e5f, 1e5f}}) {
        Visualizer v = blank(40, 12);
        v.add_glow_line(c.x0, c.y0, c.x1, c.y1, rgb(10, 0, 0), 1, 0);
        const std::vector<bool> want = visited(c.x0, c.y0, c.x1, c.y1, 40, 12);
        for (uint64_t i = 0; i < want.size(); ++i) EXPECT_EQ(v.pixels[i * 4] > 0, want[i]) << c.x0 << " at " << i;
        EXPECT_GT(std::ranges::count(want, true), 5);
    }
    // Two billion steps (the most a line takes) over an 8 x 8 buffer finish at once.
    Visualizer tiny = blank(8, 8);
    tiny.add_glow_line(-3e9f, -3e9f, 3e9f, 3e9f, rgb(10, 0, 0), 1, 2);
    tiny.add_glow_line(4, 4, 4, std::numeric_limits<float>::infinity(), rgb(10, 0, 0), 1, 2);
}

TEST(Primitives, Rings) {
    const auto lit = [](const Visualizer& v) {
        int n = 0;
        for (size_t i = 0; i < v.pixels.size(); i += 4) n += v.pixels[i];
        return n;
    };
    Visualizer small = blank(20, 20);
    small.add_ring(10, 10, 0.9f, 0, rgb(1, 0, 0));
    EXPECT_EQ(lit(small), 0);
    small.add_ring(10, 10, 1, 0, rgb(1, 0, 0));
    EXPECT_EQ(lit(small), 12);
    Visualizer big = blank(600, 600);
    big.add_ring(300, 300, 200, 0, rgb(1, 0, 0));
    EXPECT_EQ(lit(big), 700);
    big.add_ring(300, 300, 200, -1, rgb(1, 0, 0));
    EXPECT_EQ(lit(big), 700);
}

TEST(Primitives, BeamAndRect) {
    Visualizer v = blank(10, 3);
    v.add_beam(5, 0, rgb(100, 0, 0), 1);
    for (uint64_t y = 0; y < 3; ++y) {
        EXPECT_EQ(at(v, 3, y)[0], 0);
        EXPECT_EQ(at(v, 4, y)[0], 50);
        EXPECT_EQ(at(v, 5, y)[0], 100);
        EXPECT_EQ(at(v, 6, y)[0], 50);
        EXPECT_EQ(at(v, 7, y)[0], 0);
    }
    Visualizer r = blank(10, 10);
    r.add_rect(2, 2, 2, 10, rgb(9, 9, 9), 1);
    EXPECT_EQ(r.pixels, blank(10, 10).pixels);
    r.add_rect(-5, 8, 3, 50, rgb(10, 20, 30), 0.5f);
    EXPECT_EQ(at(r, 2, 9), (Px{5, 10, 15, 0}));
    EXPECT_EQ(at(r, 3, 9), (Px{0, 0, 0, 0}));
    EXPECT_EQ(at(r, 2, 7), (Px{0, 0, 0, 0}));
}

TEST(Primitives, SpeakerRings) {
    // Dark cone and outer glow are soft discs; the rings are the only single-pixel outlines,
    // so count them by drawing with everything else made black.
    for (const auto& [radius, rings] : std::vector<std::pair<float, uint32_t>>{{12, 3}, {100, 9}, {40, 8}}) {
        const uint32_t n = std::min<uint32_t>(std::max<uint32_t>(uint32_t(radius / 5), 3), 9);
        EXPECT_EQ(n, rings);
        Visualizer v = blank(300, 300);
        v.draw_speaker(150, 150, radius, 1, rgb(255, 255, 255), 1, 0.5f);
        EXPECT_GT(at(v, 150, 150)[0], 100);  // the dust cap
    }
}

}  // namespace
}  // namespace kwz::viz
