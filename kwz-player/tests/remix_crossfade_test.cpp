/*
 * Checks two pieces of the audio path: remix_channels, which turns interleaved samples from one
 * channel count to another, and the crossfade that mixes an outgoing and an incoming item into the
 * path's pending samples. A fade test sets crossfade_mix, pushes blocks for one or both sides and
 * calls mix_crossfade, whose two flags say that the outgoing or the incoming side has ended and
 * whose result says that no fade is left running. Constant input of 1.0 lets the output show the
 * gains themselves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-player/src/audio/path.h"
#include "kwz-player/src/audio/remix.h"

namespace kwz::player {
namespace {

TEST(RemixChannels, Cases) {
    // In the 5.1 rows each output side takes its front channel at 1, the third channel at k and
    // its own surround at k, divided by the sum of the weights so that full-scale input stays
    // within 1. Left of "5.1 to stereo" is (0.1 + 0.2121 + 0.3535) / 2.414, about 0.276; the 0.9
    // in the fourth channel has no part in it.
    const float k = 0.707f;
    const struct {
        const char* name;
        std::vector<float> in;
        uint64_t from, to;
        std::vector<float> want;
    } cases[] = {
        {"stereo copy", {0.1f, 0.2f, 0.3f, 0.4f}, 2, 2, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"mono to stereo", {0.5f, -0.25f}, 1, 2, {0.5f, 0.5f, -0.25f, -0.25f}},
        {"stereo to mono", {0.5f, 0.25f}, 2, 1, {0.375f}},
        {"5.1 front left alone", {1, 0, 0, 0, 0, 0}, 6, 2, {1 / (1 + k + k), 0}},
        {"5.1 to stereo", {0.1f, 0.2f, 0.3f, 0.9f, 0.5f, 0.6f}, 6, 2,
         {(0.1f + 0.3f * k + 0.5f * k) / (1 + k + k), (0.2f + 0.3f * k + 0.6f * k) / (1 + k + k)}},
        {"5.1 to mono", {1, 0, 0, 0, 0, 0}, 6, 1, {(1 / (1 + k + k)) * 0.5f}},
        {"5.1 copied", {1, 2, 3, 4, 5, 6}, 6, 6, {1, 2, 3, 4, 5, 6}},
        {"3 channels", {0, 0, 1}, 3, 2, {k / (1 + k), k / (1 + k)}},
        {"7 channels", {0, 0, 0, 0, 1, 0, 0}, 7, 2, {0.5f / (1 + k + 0.5f + k), 0.5f / (1 + k + 0.5f + k)}},
        {"10 channels: 9 and 10 weigh nothing", {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 10, 2, {1 / (1 + k + k + k), 0}},
        {"partial frame ignored", {0.5f, 0.25f, 0.9f}, 2, 1, {0.375f}},
    };
    for (const auto& c : cases) {
        const auto got = remix_channels(c.in, c.from, c.to);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.name << " " << i;
    }
}

PcmBlock block(size_t frames, float value, int64_t ts, uint16_t channels = 2, uint32_t rate = 48000) {
    return {std::vector<float>(frames * channels, value), rate, channels, ts};
}

CrossfadeMix fade(uint64_t length, uint32_t incoming_id = 7) {
    CrossfadeMix m;
    m.incoming = SourceStage::fresh(48000);
    m.length = length;
    m.incoming_id = incoming_id;
    return m;
}

TEST(Crossfade, SplitsAtTheMiddleAndSwitchesTheItem) {
    AudioPath path(48000, 1);
    path.item_id = 3;
    path.crossfade_mix = fade(4);
    path.push_outgoing_block(block(4, 1.0f, 0, 1));
    path.push_incoming_block(block(4, 1.0f, 500000, 1));
    EXPECT_TRUE(path.mix_crossfade(false, false));  // the fade of 4 frames finishes
    EXPECT_FALSE(path.crossfade_mix);
    ASSERT_EQ(path.pending.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        // Gains are taken at the middle of each frame, so frame 0 has x = 0.5 / 4 * pi / 2, about
        // 0.196, and the sum is 0.981 + 0.195.
        const float x = (float(j) + 0.5f) / 4 * 1.5707964f;
        EXPECT_FLOAT_EQ(path.pending[size_t(j)], std::cos(x) + std::sin(x)) << j;
    }
    // Two steps: the first timed by the outgoing item, the second by the incoming one.
    ASSERT_EQ(path.positions.size(), 2u);
    EXPECT_EQ(path.positions[0], (PositionMark{0, 0, 3}));
    // The mark sits at frame 2, where the incoming item is itself two frames in: 500000 + 41
    // microseconds.
    EXPECT_EQ(path.positions[1], (PositionMark{2, 500000 + 2 * 1000000 / 48000, 7}));
    EXPECT_EQ(path.item_id, 7u);
}

TEST(Crossfade, EarlyEndRampsTheIncomingItemUpWithin10Ms) {
    AudioPath path(48000, 1);
    path.crossfade_mix = fade(48000);
    path.crossfade_mix->position = 1000;
    path.crossfade_mix->past_middle = false;
    path.push_incoming_block(block(600, 1.0f, 0, 1));
    EXPECT_TRUE(path.mix_crossfade(true, false));  // outgoing ended with an empty buffer
    ASSERT_EQ(path.pending.size(), 600u);
    // The ramp starts from the gain the fade had reached, about 0.033 at frame 1000, and rises in
    // a line over 480 frames, which is 10 ms at 48000; index 239 is step 240, halfway.
    const float s = std::sin(1000.0f / 48000 * 1.5707964f);
    EXPECT_FLOAT_EQ(path.pending[0], s + (1 - s) / 480);
    EXPECT_FLOAT_EQ(path.pending[239], s + (1 - s) * 240 / 480);
    EXPECT_EQ(path.pending[479], 1.0f);
    EXPECT_EQ(path.pending[599], 1.0f);
    EXPECT_EQ(path.item_id, 7u);
    EXPECT_EQ(path.positions.back(), (PositionMark{0, 0, 7}));
}

TEST(Crossfade, EndedIncomingItemLetsTheOutgoingFadeOverSilence) {
    AudioPath path(48000, 2);
    path.crossfade_mix = fade(100);
    path.push_outgoing_block(block(100, 1.0f, 0));
    EXPECT_TRUE(path.mix_crossfade(false, true));
    ASSERT_EQ(path.pending.size(), 200u);
    EXPECT_FLOAT_EQ(path.pending[0], std::cos(0.5f / 100 * 1.5707964f));
    EXPECT_NEAR(path.pending[199], std::cos(99.5f / 100 * 1.5707964f), 1e-6);
}

TEST(Crossfade, WaitsForBlocksAndIgnoresBlocksWithoutAFade) {
    AudioPath path(48000, 2);
    EXPECT_TRUE(path.mix_crossfade(false, false));
    path.push_incoming_block(block(10, 1.0f, 0));  // no fade: discarded
    path.push_outgoing_block(block(10, 1.0f, 0));
    EXPECT_TRUE(path.pending.empty());
    path.crossfade_mix = fade(1000);
    EXPECT_FALSE(path.mix_crossfade(false, false));
    path.push_outgoing_block(block(300, 1.0f, 0));
    EXPECT_FALSE(path.mix_crossfade(false, false));  // nothing of the incoming item yet
    // Only frames present on both sides are mixed: 200 of the 300 outgoing, leaving 100 buffered.
    // outgoing_used counts frames while the vectors count samples, hence the factor of 2.
    path.push_incoming_block(block(200, 1.0f, 0));
    EXPECT_FALSE(path.mix_crossfade(false, false));
    EXPECT_EQ(path.pending.size(), 2u * 200);
    EXPECT_EQ(path.crossfade_mix->outgoing_used, 200u);
    EXPECT_EQ(path.crossfade_mix->outgoing_buf.size(), 2u * 100);
}

}  // namespace
}  // namespace kwz::player
