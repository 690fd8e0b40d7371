/*
 * Tests how the audio path turns decoded blocks into output samples: joining or marking them by
 * time, trimming before a start, converting rate and channels, levelling loudness and changing
 * speed. Most cases push constant-valued blocks and then read the path's public state, where
 * `pending` holds the samples and `positions` ties output frames to media times. State carries
 * over from push to push, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kwz-player/src/audio/path.h"

namespace kwz::player {
namespace {

PcmBlock block(size_t frames, int64_t ts, uint32_t rate = 48000, uint16_t channels = 2, float value = 0.25f) {
    return {std::vector<float>(frames * channels, value), rate, channels, ts};
}

// A block of 1024 frames at 48 kHz lasts 21,333 us, rounded down. The expected time grows by that
// length from the previous expectation, not from the block's own stamp: 21,333 + 21,333 = 42,666,
// although the second block came at 21,340.
TEST(AudioPath, ContinuityThresholds) {
    AudioPath path(48000, 2);
    path.item_id = 4;
    path.push_block(block(1024, 0));
    ASSERT_EQ(path.positions, (std::vector<PositionMark>{{0, 0, 4}}));
    path.push_block(block(1024, 21340));  // 7 us from the expected 21,333: continues
    EXPECT_EQ(path.positions.size(), 1u);
    EXPECT_EQ(path.current.expected, 42666);
    path.push_block(block(1024, 42666 + 10000));  // 10 ms off: still continues
    EXPECT_EQ(path.positions.size(), 1u);
    // 63,999 is three times 21,333. The mark's output frame, 3072, is the three blocks already
    // appended.
    path.push_block(block(1024, 63999 + 10001));  // 10.001 ms off: a new mark at its own time
    ASSERT_EQ(path.positions.size(), 2u);
    EXPECT_EQ(path.positions[1], (PositionMark{3072, 74000, 4}));
    EXPECT_EQ(path.appended, 4096u);
    EXPECT_EQ(path.pending.size(), 4096u * 2);
}

TEST(AudioPath, StartTrim) {
    AudioPath path(48000, 2);
    path.current.start_time = 1000000;
    path.push_block(block(1024, 0));  // dropped whole, yet it moves the expected time on
    EXPECT_TRUE(path.pending.empty());
    EXPECT_EQ(path.current.expected, 21333);
    // Still set, as no sample has gone out yet to carry a mark.
    EXPECT_TRUE(path.mark_next);

    AudioPath p2(48000, 2);
    p2.current.start_time = 1000000;
    // The start lies 10,000 us into the block, which is 480 frames at 48 kHz; what remains begins
    // exactly at the start time.
    const auto prepared = AudioPath::prepare_block(p2.current, 48000, 2, block(1024, 990000));
    ASSERT_TRUE(prepared.samples);
    EXPECT_EQ(prepared.samples->size(), (1024u - 480) * 2);
    EXPECT_EQ(prepared.block_time, 1000000);
    EXPECT_TRUE(prepared.discontinuity);

    // A negative start counts as 0; a block with less than one frame changes nothing.
    AudioPath p3(48000, 2);
    p3.current.start_time = -5;
    // The 1000 us before zero are 48 frames.
    const auto early = AudioPath::prepare_block(p3.current, 48000, 2, block(100, -1000));
    ASSERT_TRUE(early.samples);
    EXPECT_EQ(early.samples->size(), (100u - 48) * 2);
    EXPECT_EQ(early.block_time, 0);
    const auto before = p3.current.expected;
    // One sample for two channels is only half a frame.
    EXPECT_FALSE(AudioPath::prepare_block(p3.current, 48000, 2, {{0.5f}, 48000, 2, 0}).samples);
    EXPECT_EQ(p3.current.expected, before);
}

TEST(AudioPath, ResamplesOnlyOtherRates) {
    AudioPath path(48000, 2);
    path.push_block(block(4410, 0, 44100));
    EXPECT_TRUE(path.current.resampler);
    EXPECT_EQ(path.current.input_rate, 44100u);
    // 4410 frames at 44.1 kHz last 100 ms, or 4800 output frames; about 17 of them are not out yet
    // after this push.
    EXPECT_NEAR(double(path.appended), 4800 - 17, 1);
    // The stamp follows on exactly from the first block's 100 ms, so only the change of rate can
    // cause the second mark.
    path.push_block(block(480, 100000, 48000));
    EXPECT_FALSE(path.current.resampler);
    EXPECT_EQ(path.positions.size(), 2u);  // a rate change is a discontinuity
    EXPECT_EQ(path.positions.back().media_time, 100000);
    // Mono blocks are remixed to the output's two channels.
    path.push_block(block(480, 110000, 48000, 1, 0.5f));
    EXPECT_EQ(path.pending.back(), 0.5f);
    EXPECT_EQ(path.pending.size() % 2, 0u);
}

TEST(AudioPath, KnownLoudnessRampsFastToTheClampedGain) {
    const struct {
        float lufs, want;
    } cases[] = {{-20, 6}, {-40, 12}, {-5, -9}};
    // The wanted gain is -14 minus the loudness, at most +12: -20 gives 6, -40 would give 26 and
    // is held to 12, -5 gives -9.
    for (const auto& c : cases) {
        AudioPath path(48000, 2);
        path.auto_level = true;
        path.set_level(true, c.lufs);
        path.push_block(block(480, 0));  // 10 ms: at most 1.2 dB
        EXPECT_FLOAT_EQ(path.current.gain_db, std::clamp(c.want, -1.2f, 1.2f)) << c.lufs;
        // At 1.2 dB a block even 12 dB takes ten blocks; the rest show that the gain stays there.
        // With a known loudness no meter is made.
        for (int i = 1; i < 200; ++i) path.push_block(block(480, i * 10000));
        EXPECT_FLOAT_EQ(path.current.gain_db, c.want) << c.lufs;
        EXPECT_FALSE(path.current.meter);
    }
}

TEST(AudioPath, LiveMeterWaitsForEightBlocksThenMovesSlowly) {
    AudioPath path(48000, 2);
    path.auto_level = true;
    path.target_lufs = -14;
    std::vector<float> tone(2 * 4800);
    // Carries the sine's phase and the time stamps from one push to the next, so that the blocks
    // join without a jump.
    uint64_t frame = 0;
    auto push_tone = [&](double amplitude) {  // 100 ms blocks
        for (size_t f = 0; f < 4800; ++f)
            tone[2 * f] = tone[2 * f + 1] =
                float(amplitude * std::sin(2 * std::numbers::pi * 1000 * double(frame + f) / 48000));
        path.push_block({tone, 48000, 2, int64_t(frame * 1000000 / 48000)});
        frame += 4800;
    };
    // -20 dBFS sine: about -20 LUFS, so the gain goes toward +6 dB.
    for (int i = 0; i < 10; ++i) push_tone(0.1);
    EXPECT_FALSE(path.current.live_gain);  // the first block is gated after 400 ms: 7 by 1 s
    EXPECT_EQ(path.current.gain_db, 0.0f);
    // At 1.1 s the eighth block is complete, and the gain takes its first step within the same
    // push.
    push_tone(0.1);
    ASSERT_TRUE(path.current.live_gain);
    EXPECT_NEAR(*path.current.live_gain, 6.0, 0.05);
    EXPECT_NEAR(path.current.gain_db, 0.15, 1e-4);  // 1.5 dB/s over 100 ms
    const float live = *path.current.live_gain;
    // Only 0.1 dB louder: the target must stay exactly as it was, while the gain keeps climbing to
    // six steps of 0.15 dB.
    for (int i = 0; i < 5; ++i) push_tone(0.1 * std::pow(10.0, 0.1 / 20));  // estimate drifts by < 0.5 dB
    EXPECT_EQ(*path.current.live_gain, live);
    EXPECT_NEAR(path.current.gain_db, 0.15 * 6, 1e-3);
    // Half amplitude is about -6 LUFS by the same measure, which calls for a gain near -8 dB.
    for (int i = 0; i < 100; ++i) push_tone(0.5);  // much louder: the gain falls at 4 dB/s
    EXPECT_LT(*path.current.live_gain, 0.0f);
    const float g = path.current.gain_db;
    push_tone(0.5);
    // One 100 ms block lowers the gain by 0.4 dB at most, and the maximum covers a gain that has
    // already arrived.
    EXPECT_NEAR(path.current.gain_db, std::max(g - 0.4f, *path.current.live_gain), 1e-4);
}

TEST(AudioPath, LevelOffFadesALeftoverGainAndLeavesUnityAlone) {
    AudioPath path(48000, 2);
    path.current.gain_db = 6;
    path.push_block(block(4800, 0));
    EXPECT_FLOAT_EQ(path.current.gain_db, 0);  // 120 dB/s x 100 ms is more than enough
    const auto before = path.pending.size();
    path.push_block(block(480, 100000));
    // Compared exactly, since at 0 dB the samples must pass unaltered; `before` leaves out the
    // faded block.
    for (size_t i = before; i < path.pending.size(); ++i) ASSERT_EQ(path.pending[i], 0.25f);
}

TEST(AudioPath, SetLevelKeepsOrDropsTheLiveMeter) {
    AudioPath path(48000, 2);
    path.auto_level = true;
    path.push_block(block(4800, 0));
    ASSERT_TRUE(path.current.meter);
    // Without a known loudness the running meter is kept; a known one replaces it.
    path.set_level(false, 0);
    EXPECT_TRUE(path.current.meter);
    path.set_level(true, -18);
    EXPECT_FALSE(path.current.meter);
    // Both are planted by hand, so that their survival shows that a repeated value is ignored and
    // their loss that a new one is not.
    path.current.live_gain = 1;
    path.current.meter.emplace(48000, 2);
    path.set_level(true, -18);  // the same value: nothing changes
    EXPECT_TRUE(path.current.meter);
    path.set_level(true, -19);
    EXPECT_FALSE(path.current.meter);
    EXPECT_FALSE(path.current.live_gain);
    path.set_level(false, 0);
    EXPECT_FALSE(path.current.item_lufs);
}

TEST(AudioPath, SpeedAndTheMediaTimeOfOutputFrames) {
    AudioPath path(48000, 2);
    path.set_speed(20);
    EXPECT_EQ(path.speed, 8.0);
    path.set_speed(0.05);
    EXPECT_EQ(path.speed, 0.1);
    path.set_speed(1.0);
    EXPECT_FALSE(path.stretcher);
    // Without a mark there is nothing to reckon a media time from.
    EXPECT_FALSE(path.media_time_at(0));

    path.push_block(block(4800, 1000000));
    EXPECT_EQ(path.media_time_at(0), 1000000);
    EXPECT_EQ(path.media_time_at(4799), 1000000 + int64_t(4799) * 1000000 / 48000);

    path.set_speed(2.0);
    ASSERT_TRUE(path.stretcher);
    // The next block follows on without a gap, so the test asks for the mark itself; it lands at
    // output frame 4800, where the stretched sound begins.
    path.mark_next = true;
    for (int i = 0; i < 10; ++i) path.push_block(block(4800, 1100000 + i * 100000));
    EXPECT_EQ(path.positions.back().output_frame, 4800u);
    // 480 output frames last 10 ms, which at double speed cover 20 ms of media.
    EXPECT_EQ(path.media_time_at(4800 + 480), 1100000 + 20000);
    // 48,000 frames went in, so about 24,000 are due, give or take 2400.
    EXPECT_NEAR(double(path.appended - 4800), 48000 / 2, 1920 + 480);  // about half as many frames
}

}  // namespace
}  // namespace kwz::player
