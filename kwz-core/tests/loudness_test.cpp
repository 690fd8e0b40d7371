/*
 * Measures integrated loudness, sample peak and true peak on synthetic signals, first against
 * values worked out by hand and then against libebur128. A meter takes interleaved samples through
 * push and carries its state across calls, so several tests cut a signal at a chosen frame to see
 * exactly when a block completes. The loudness is empty until a block has passed the gate.
 * True-peak metering is switched on before any samples are pushed.
 */
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "kwz-core/src/loudness.h"
#include "kwz-core/tests/audio_signals.h"

namespace kwz::core {
namespace {

using test::sine;

TEST(LoudnessMeter, SineAtMinus20DbfsReadsMinus19_99) {
    LoudnessMeter meter(48000, 2);
    meter.push(sine(1000, 0.1, 48000, 2, 48000 * 5));
    ASSERT_TRUE(meter.integrated_lufs());
    // Each channel has a mean square of 0.1 * 0.1 / 2 = 0.005; the two add up to 0.01, which is
    // -20 dB. At 1 kHz the frequency weighting and the constant offset of the loudness formula
    // nearly cancel.
    EXPECT_NEAR(*meter.integrated_lufs(), -19.99, 0.01);
    EXPECT_NEAR(meter.sample_peak(), 0.1, 1e-6);
}

TEST(LoudnessMeter, MonoCountsAsTwoChannels) {
    const auto tone = sine(1000, 0.1, 48000, 1, 48000 * 3);
    std::vector<float> left_only(tone.size() * 2, 0.0f);
    for (size_t f = 0; f < tone.size(); ++f) left_only[2 * f] = tone[f];
    LoudnessMeter mono(48000, 1), stereo(48000, 2);
    mono.push(tone);
    stereo.push(left_only);
    // Counting the one channel twice doubles the power, and 10 * log10(2) is 3.01.
    EXPECT_NEAR(*mono.integrated_lufs() - *stereo.integrated_lufs(), 3.01, 0.01);
}

// The first 400 ms block is formed when the fourth sub-block ends, at the rounded multiples
// of 100 ms of the total frame count.
TEST(LoudnessMeter, FirstBlockEndsAtFourSubBlocks) {
    const struct {
        uint32_t rate;
        uint64_t first_block_frames;
    } cases[] = {{48000, 19200}, {44100, 17640}, {11025, 4410}, {8000, 3200}, {500, 400}};
    for (const auto& c : cases) {
        // The meter treats a rate of 500 as 1000, so its sub-blocks are 100 frames and the first
        // block ends at 400. The tone has to be made at that same rate.
        const uint32_t rate = std::max<uint32_t>(c.rate, 1000);
        LoudnessMeter meter(c.rate, 2);
        const auto tone = sine(100, 0.5, rate, 2, c.first_block_frames);
        // Two samples are one stereo frame. Holding it back shows that the block appears on that
        // very frame and not earlier.
        meter.push(std::span(tone).first(tone.size() - 2));
        EXPECT_EQ(meter.gated_blocks(), 0u) << c.rate;
        EXPECT_FALSE(meter.integrated_lufs()) << c.rate;
        meter.push(std::span(tone).last(2));
        EXPECT_EQ(meter.gated_blocks(), 1u) << c.rate;
        // Far below 8 kHz the shelf lies above Nyquist and the reading is meaningless.
        if (c.rate >= 8000) {
            EXPECT_TRUE(meter.integrated_lufs()) << c.rate;
        }
    }
}

TEST(LoudnessMeter, SubBlocksAlternateAt11025) {
    // Boundaries at 1103, 2205, 3308, 4410: the blocks after the first one end every 1102
    // or 1103 frames.
    LoudnessMeter meter(11025, 1);
    // The next boundaries are 5512.5, rounded up to 5513, and 6615, so the steps are 1103 and
    // 1102. The first push stops at 5512, one frame short of the second block.
    const auto tone = sine(440, 0.5, 11025, 1, 4410 + 1103 + 1102);
    meter.push(std::span(tone).first(4410 + 1102));
    EXPECT_EQ(meter.gated_blocks(), 1u);
    meter.push(std::span(tone).subspan(4410 + 1102, 1));
    EXPECT_EQ(meter.gated_blocks(), 2u);
    meter.push(std::span(tone).last(1102));
    EXPECT_EQ(meter.gated_blocks(), 3u);
}

TEST(LoudnessMeter, AbsoluteGateDropsQuietBlocks) {
    LoudnessMeter meter(48000, 2);
    // About -75 LUFS.
    meter.push(sine(1000, 0.1 * std::pow(10.0, -55.0 / 20), 48000, 2, 48000 * 2));
    // Lowering the -20 LUFS tone by 55 dB puts it 5 dB under the absolute gate of -70 LUFS. Blocks
    // that fail the gate are not counted, while frames() still counts all input.
    EXPECT_EQ(meter.gated_blocks(), 0u);
    EXPECT_FALSE(meter.integrated_lufs());
    EXPECT_EQ(meter.frames(), 96000u);
}

TEST(LoudnessMeter, LowFrequencyChannelOfSurroundIsIgnored) {
    auto quiet = sine(1000, 0.1, 48000, 6, 48000);
    auto loud_lfe = quiet;
    for (size_t f = 0; f < 48000; ++f) loud_lfe[f * 6 + 3] = (f % 2) ? 0.9f : -0.9f;
    LoudnessMeter a(48000, 6), b(48000, 6);
    a.push(quiet);
    b.push(loud_lfe);
    // Compared exactly, because the channel at index 3 must add nothing at all to the sum, not
    // merely little.
    EXPECT_EQ(*a.integrated_lufs(), *b.integrated_lufs());
    EXPECT_EQ(b.sample_peak(), 0.9f);  // still counted in the sample peak
}

TEST(LoudnessMeter, PartialFrameIsIgnored) {
    LoudnessMeter meter(48000, 2);
    // Two stereo frames and one stray sample; the 0.9 would show up as the peak if it were read.
    const float five[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f};
    meter.push(five);
    EXPECT_EQ(meter.frames(), 2u);
    EXPECT_EQ(meter.sample_peak(), 0.4f);
}

TEST(TruePeakMeter, FindsInterSamplePeaksOfSquareWave) {
    // A full-scale square wave at a quarter of the rate: 1, 1, -1, -1, ...
    std::vector<float> square(4800);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 ? -1.0f : 1.0f;
    LoudnessMeter meter(48000, 1);
    meter.with_true_peak().push(square);
    EXPECT_EQ(meter.sample_peak(), 1.0f);
    // The samples fit a sine at a quarter of the rate taken 45 degrees off its crests, whose real
    // peak is the square root of 2, about 1.41.
    EXPECT_GT(meter.true_peak()->peak(), 1.3f);
}

TEST(TruePeakMeter, PiecewiseFeedingMatchesWhole) {
    const auto x = test::noise(2 * 5000, 0.8f, 7);
    TruePeakMeter whole(2), pieces(2);
    whole.push(x, 5000);
    // Piece lengths run 1, 4, 13, 6, 2 and so on, never above 17, with the last one cut to fit.
    // The peaks match exactly only if the filter history survives from one push to the next.
    for (size_t at = 0, len = 1; at < 5000; at += len, len = len * 3 % 17 + 1) {
        len = std::min<size_t>(len, 5000 - at);
        pieces.push(std::span(x).subspan(at * 2, len * 2), len);
    }
    EXPECT_EQ(whole.peak(), pieces.peak());
}

// Agreement with libebur128 (a mono signal is compared as dual mono, since the meter
// counts one channel twice).
struct ReferenceCase {
    const char* name;
    uint32_t rate;
    unsigned channels;
    double seconds;
    // Called frame by frame and, within a frame, channel by channel. The noise case draws from a
    // shared generator, so each call gives a new value.
    std::function<float(double t, unsigned ch)> signal;
};

TEST(LoudnessMeter, AgreesWithLibebur128) {
    const double pi = std::numbers::pi;
    auto tone = [pi](double f, double a) { return [=](double t) { return float(a * std::sin(2 * pi * f * t)); }; };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> white(-1, 1);
    // In the relative gate case the last two seconds are 34 dB below the first two: at about -40
    // LUFS they pass the absolute gate, and only the relative one drops them.
    const ReferenceCase cases[] = {
        {"44k stereo noise", 44100, 2, 4, [&](double, unsigned) { return 0.3f * white(rng); }},
        {"48k mono tone", 48000, 1, 3, [&](double t, unsigned) { return tone(440, 0.4)(t); }},
        {"96k 5.1 tones", 96000, 6, 3, [&](double t, unsigned c) { return tone(200 + 300 * c, 0.2)(t); }},
        {"44k mono low tone", 44100, 1, 3, [&](double t, unsigned) { return tone(60, 0.7)(t); }},
        {"48k stereo relative gate", 48000, 2, 6,
         [&](double t, unsigned) { return tone(1000, t < 2 ? 0.5 : t < 4 ? 0.0 : 0.01)(t); }},
        {"48k stereo bursts", 48000, 2, 5,
         [&](double t, unsigned c) { return std::fmod(t, 0.5) < 0.1 ? tone(3000 + c * 10, 0.9)(t) : 0.0f; }},
        {"96k stereo near-Nyquist peaks", 96000, 2, 2, [&](double t, unsigned) { return tone(11999, 0.95)(t); }},
    };
    for (const auto& c : cases) {
        const auto frames = uint64_t(c.seconds * c.rate);
        std::vector<float> x(frames * c.channels);
        for (uint64_t f = 0; f < frames; ++f)
            for (unsigned ch = 0; ch < c.channels; ++ch) x[f * c.channels + ch] = c.signal(double(f) / c.rate, ch);

        LoudnessMeter meter(c.rate, c.channels);
        meter.with_true_peak().push(x);

        // ebur128_destroy takes the address of the pointer and clears it, so the deleter hands
        // over its own copy.
        std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> ref(
            ebur128_init(c.channels, c.rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
            [](ebur128_state* s) { ebur128_destroy(&s); });
        // Has to come before the frames are added, since the library applies channel weights as it
        // forms blocks.
        if (c.channels == 1) ebur128_set_channel(ref.get(), 0, EBUR128_DUAL_MONO);
        ebur128_add_frames_float(ref.get(), x.data(), frames);
        double ref_lufs = 0, ref_peak = 0;
        ebur128_loudness_global(ref.get(), &ref_lufs);
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            double p = 0;
            ebur128_true_peak(ref.get(), ch, &p);
            ref_peak = std::max(ref_peak, p);
        }
        ASSERT_TRUE(meter.integrated_lufs()) << c.name;
        EXPECT_NEAR(*meter.integrated_lufs(), ref_lufs, 0.1) << c.name;
        // The library's true peak is never below its sample peak, and it is given per channel. The
        // larger of the meter's two peaks is therefore compared with the largest channel.
        const float peak = std::max(meter.sample_peak(), meter.true_peak()->peak());
        EXPECT_NEAR(20 * std::log10(peak), 20 * std::log10(ref_peak), 0.2) << c.name;
    }
}

TEST(LoudnessMeter, SilenceHasNoLoudness) {
    LoudnessMeter meter(44100, 1);
    meter.push(std::vector<float>(44100 * 2));
    // Zero power has no logarithm to report, so the result is empty rather than minus infinity.
    EXPECT_FALSE(meter.integrated_lufs());
    EXPECT_EQ(meter.gated_blocks(), 0u);
}

}  // namespace
}  // namespace kwz::core
