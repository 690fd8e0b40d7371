// Tunnel, Plasma and Starfield: their constants in silence, the Plasma's rounding, saturating
// phases, and the Starfield's population.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

using Px = std::array<uint8_t, 4>;

Px at(const Visualizer& v, uint64_t x, uint64_t y) {
    const uint8_t* p = &v.pixels[(y * v.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

Px shaded(const std::array<uint8_t, 3>& c, float shade) {
    return {uint8_t(float(c[0]) * shade), uint8_t(float(c[1]) * shade), uint8_t(float(c[2]) * shade), 255};
}

TEST(Tunnel, SilenceStreamsSlowly) {
    Visualizer v;
    v.effect = 2;
    v.render(400, 400, VizArgs{{}, 0, true, false});  // 100 x 100
    // At phase 0 in silence: A = B = C = 0 and bright 0.55. Pixel (0, 0) sits at radius
    // sqrt(2 x 0.99^2), angle index trunc((atan2(-0.99, -0.99) / 2 pi + 0.5) x 255.99) = 31.
    const TunnelCell cell = v.tunnel_map[0];
    EXPECT_EQ(cell.angle, 31);
    EXPECT_EQ(cell.depth, 182);
    const int32_t m = ((v.sine[182 >> 1] * v.sine[(2 * 31 * 3) & 255]) >> 11) + 512;
    const float fog = 1.0f - 1.0f / (182.0f / 3600.0f + 1.0f);
    const float shade = (1.0f - 0.85f * fog) * std::clamp(float(m) / 1024.0f, 0.15f, 1.0f) * 0.55f;
    EXPECT_EQ(at(v, 0, 0), shaded(v.palette[((182 >> 5) + (m >> 3)) & 255], shade));
    // The phase still grows 0.25 per second (a quarter of that with reduced motion), so the
    // picture moves.
    const auto first = v.pixels;
    v.render(400, 400, VizArgs{{}, 100'000, true, false});
    EXPECT_FLOAT_EQ(v.phase, 0.025f);
    EXPECT_NE(v.pixels, first);
    v.render(400, 400, VizArgs{{}, 200'000, true, true});
    EXPECT_FLOAT_EQ(v.phase, 0.025f + 0.00625f);
}

// The Plasma's (u - v) / 2 rounds towards minus infinity; the model below picks the pixels
// where that differs from truncation.
TEST(Plasma, SilenceAndFloor) {
    Visualizer v;
    v.effect = 4;
    v.render(1024, 1024, VizArgs{{}, 0, true, false});  // 256 x 256: u = x, v = y
    ASSERT_EQ(v.width, 256u);
    const auto s_at = [&](int32_t x, int32_t y, bool floor) {
        const auto sine = [&](int64_t i) { return int32_t(v.sine[size_t(i & 255)]); };
        const int32_t d = x - y;
        return sine(4 * y) + 4096 + sine(3 * x) + sine((x + y) * 2) + sine(floor ? d >> 1 : d / 2);
    };
    // P = 0, kb 3, km 4, kt 2, offset 0, bright 0.6.
    const int32_t s0 = s_at(0, 0, true);
    EXPECT_EQ(s0, 4096);
    EXPECT_EQ(at(v, 0, 0), shaded(v.palette[s0 >> 5], (float(s0) / 16384.0f + 0.45f) * 0.6f));
    int told = 0;
    for (int32_t y = 0; y < 256 && told < 20; ++y) {
        for (int32_t x = 0; x < y && told < 20; ++x) {
            const int32_t f = s_at(x, y, true), t = s_at(x, y, false);
            const Px want = shaded(v.palette[f >> 5], (float(f) / 16384.0f + 0.45f) * 0.6f);
            if (want == shaded(v.palette[t >> 5], (float(t) / 16384.0f + 0.45f) * 0.6f)) continue;
            EXPECT_EQ(at(v, uint64_t(x), uint64_t(y)), want) << x << ", " << y;
            ++told;
        }
    }
    EXPECT_EQ(told, 20);
}

TEST(TunnelAndPlasma, HugePhasesSaturate) {
    // Past 2^32 the offsets stay at 4294967295 instead of wrapping: the picture no longer moves.
    for (const uint8_t effect : {2, 4}) {
        Visualizer a, b;
        a.effect = b.effect = effect;
        a.phase = 1e12f;
        b.phase = 3e12f;
        a.phase2 = b.phase2 = 1e12f;
        a.render(200, 200, VizArgs{{}, 0, true, false});
        b.render(200, 200, VizArgs{{}, 0, true, false});
        EXPECT_EQ(a.pixels, b.pixels) << int(effect);
    }
}

size_t count_kind(const Visualizer& v, uint8_t kind) {
    return size_t(std::ranges::count(v.stars, kind, &Star::kind));
}

TEST(Starfield, Population) {
    Visualizer v;
    v.effect = 3;
    v.render(200, 200, VizArgs{{}, 0, true, false});
    EXPECT_EQ(count_kind(v, 0), 230u);
    struct Case {
        float strength;
        size_t before, added;
    };
    for (const Case& c : std::vector<Case>{{1.0f, 230, 28}, {3.0f, 230, 38}, {-1.0f, 230, 18}, {1.0f, 510, 10}}) {
        Visualizer s = v;
        s.stars.resize(c.before, s.stars.front());
        s.absorb_features(onset_at(1'000'000, c.strength), false);
        EXPECT_EQ(s.stars.size(), c.before + c.added) << c.strength;
    }
    // No burst with reduced motion.
    Visualizer calm = v;
    calm.absorb_features(onset_at(1'000'000, 1.0f), true);
    EXPECT_EQ(calm.stars.size(), 230u);
}

TEST(Starfield, BurstStarsFadeOut) {
    Visualizer v;
    v.effect = 3;
    v.render(200, 200, VizArgs{{}, 0, true, false});
    v.absorb_features(onset_at(0, 1.0f), false);
    int64_t now = 0;
    // 1 / 0.7 s of running time: gone after the 15th frame of 0.1 s (life 1 - 1.5 x 0.7 < 0),
    // still there after the 14th (life 0.02).
    for (int frame = 1; frame <= 14; ++frame) v.render(200, 200, VizArgs{{}, now += 100'000, true, false});
    EXPECT_EQ(count_kind(v, 1), 28u);
    v.render(200, 200, VizArgs{{}, now += 100'000, true, false});
    EXPECT_EQ(count_kind(v, 1), 0u);
    EXPECT_EQ(count_kind(v, 0), 230u);
}

}  // namespace
}  // namespace kwz::viz
