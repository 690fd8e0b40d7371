#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kwz-codec-hevc/src/cabac.h"

namespace kwz::hevc {
namespace {

// Runs of bypass bins read at once must match the same bins read one by one, with context
// decisions and short or exhausted data in between, and from a damaged start (all ones, which
// no encoder writes) too.
TEST(HevcCabac, BypassRunsMatchSingleBins) {
    std::mt19937 rng(7);
    for (const size_t size : {size_t(3), size_t(9), size_t(64), size_t(4096)})
        for (const bool ones : {false, true}) {
        std::vector<uint8_t> data(size, 0xff);
        if (!ones)
            for (auto& b : data) b = uint8_t(rng());
        Cabac runs(data), single(data);
        runs.init_at(0);
        single.init_at(0);
        uint8_t state_a = 20, state_b = 20;
        for (int step = 0; step < 3000; ++step) {
            if (rng() % 3 == 0) {
                ASSERT_EQ(runs.decode_decision(state_a), single.decode_decision(state_b)) << "step " << step;
                continue;
            }
            const int n = int(rng() % 17);
            uint32_t expected = 0;
            for (int i = 0; i < n; ++i) expected = (expected << 1) | uint32_t(single.decode_bypass());
            ASSERT_EQ(runs.decode_bypass_bits(n), expected) << "size " << size << " step " << step << " n " << n;
            ASSERT_EQ(runs.bit_position(), single.bit_position());
            ASSERT_EQ(runs.overran(), single.overran());
        }
        }
}

}  // namespace
}  // namespace kwz::hevc
