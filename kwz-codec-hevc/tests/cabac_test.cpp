#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kwz-codec-hevc/src/cabac.h"
#include "kwz-codec-hevc/tests/test_util.h"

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

// Bins peeked ahead are those that reading them one by one gives, and reading only the first
// few of them leaves the engine where reading those few one by one does.
TEST(HevcCabac, PeekedBypassBinsReadLikeSingleBins) {
    std::mt19937 rng(5);
    for (const size_t size : {size_t(5), size_t(64), size_t(4096)}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = uint8_t(rng());
        Cabac peeking(data), single(data);
        peeking.init_at(0);
        single.init_at(0);
        uint8_t state_a = 40, state_b = 40;
        for (int step = 0; step < 3000; ++step) {
            if (rng() % 4 == 0) {
                ASSERT_EQ(peeking.decode_decision(state_a), single.decode_decision(state_b)) << "step " << step;
                continue;
            }
            const int n = 1 + int(rng() % 16), m = int(rng() % uint32_t(n + 1));
            const uint32_t peeked = peeking.peek_bypass_bits(n);
            uint32_t expected = 0;
            for (int i = 0; i < m; ++i) expected = (expected << 1) | uint32_t(single.decode_bypass());
            ASSERT_EQ(peeked >> (n - m), expected) << "size " << size << " step " << step << " n " << n;
            peeking.skip_bypass_bits(peeked, n, m);
            ASSERT_EQ(peeking.bit_position(), single.bit_position());
            ASSERT_EQ(peeking.overran(), single.overran());
        }
    }
}

// The reciprocals divide exactly whatever the bypass reader multiplies: the smallest and the
// largest quotients (up to 2^16, where an error of the reciprocal shows first) of every range,
// at both ends of each quotient's span.
TEST(HevcCabac, ReciprocalsDivideExactly) {
    for (uint64_t r = 256; r < 511; ++r) {
        const uint64_t m = decision_tables.reciprocal[r - 256];
        for (uint64_t q = 0; q <= 1 << 16; q = q == 512 ? (1 << 16) - 512 : q + 1)
            for (const uint64_t v : {q * r, q * r + r - 1})
                if (((v * m) >> 34) != q) FAIL() << v << " / " << r;
    }
}

// Decisions written by the standard's encoder read back bin for bin, with the same states,
// starting from every state byte and running through both skewed and even bins; the same with
// the form without a branch.
TEST(HevcCabac, DecisionsRoundTripFromEveryState) {
    std::mt19937 rng(11);
    std::vector<uint8_t> start(128), bins;
    for (size_t s = 0; s < start.size(); ++s) start[s] = uint8_t(s);
    std::vector<uint8_t> enc_states = start;
    test::BitWriter out;
    test::CabacWriter writer(out);
    std::vector<size_t> slots;
    for (int i = 0; i < 20000; ++i) {
        const size_t slot = rng() % start.size();
        // Mostly the state's more probable symbol, so states climb as well as fall.
        const int bin = rng() % 4 ? (enc_states[slot] & 1) : int(rng() & 1);
        writer.decision(enc_states[slot], bin);
        slots.push_back(slot);
        bins.push_back(uint8_t(bin));
    }
    writer.terminate(1);
    for (const bool even : {false, true}) {
        Cabac cab(out.bytes());
        cab.init_at(0);
        std::vector<uint8_t> dec_states = start;
        for (size_t i = 0; i < slots.size(); ++i) {
            uint8_t& state = dec_states[slots[i]];
            ASSERT_EQ(even ? cab.decode_even_decision(state) : cab.decode_decision(state), bins[i])
                << "bin " << i << (even ? " without a branch" : "");
        }
        EXPECT_EQ(cab.decode_terminate(), 1);
        EXPECT_EQ(dec_states, enc_states);
        EXPECT_FALSE(cab.overran());
    }
}

}  // namespace
}  // namespace kwz::hevc
