// The vector pixel passes give the plain versions' bytes on random buffers of every length
// around the vector widths, alpha included.
#include <gtest/gtest.h>

#include <random>

#include "kwz-viz/src/effects/kernels.h"

namespace kwz::viz::kernels {
namespace {

std::vector<const Kernels*> vector_versions() {
    std::vector<const Kernels*> out{&sse2()};
    if (avx2()) out.push_back(avx2());
    return out;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

TEST(VizKernels, MatchPlainVersions) {
    std::mt19937 rng(46);
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 40; ++n) {
            for (const uint32_t weight : {0u, 1u, 115u, 204u, 215u, 225u, 230u, 235u, 255u, 256u}) {
                const auto px = random_bytes(rng, n * 4), base = random_bytes(rng, n * 4);
                auto want = px, got = px;
                scalar().fade_towards(want.data(), base.data(), n, weight);
                k->fade_towards(got.data(), base.data(), n, weight);
                ASSERT_EQ(got, want) << k->name << " fade " << n << " " << weight;
                want = got = px;
                scalar().scale(want.data(), n, weight);
                k->scale(got.data(), n, weight);
                ASSERT_EQ(got, want) << k->name << " scale " << n << " " << weight;
            }
        }
    }
}

TEST(VizKernels, FadeFloorsTowardsMinusInfinity) {
    // One below the base: truncation would give back 100, the floor gives 99; alpha stays.
    std::vector<uint8_t> px{99, 200, 0, 17}, base{100, 100, 100, 255};
    scalar().fade_towards(px.data(), base.data(), 1, 128);
    EXPECT_EQ(px, (std::vector<uint8_t>{99, 150, 50, 17}));
    px = {99, 200, 0, 17};
    scalar().fade_towards(px.data(), base.data(), 1, 255);
    EXPECT_EQ(px[0], 99);  // 100 + floor(-255 / 256) = 99
    px = {0, 0, 0, 17};
    scalar().fade_towards(px.data(), base.data(), 1, 255);
    EXPECT_EQ(px[0], 0);  // 100 + floor(-25500 / 256) = 100 - 100, where truncation gives 1
}

}  // namespace
}  // namespace kwz::viz::kernels
