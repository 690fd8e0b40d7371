/*
 * Checks that time stretching changes the length of interleaved audio while pitch and level stay.
 * stretch feeds the input in pieces to one TimeStretch, which appends to a single output and keeps
 * input between calls; measured_frequency then reads the pitch back from that output. The later
 * tests fix the sizes, the exact start of the stream and the independence from piece size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kwz-core/src/stretch.h"
#include "kwz-core/tests/audio_signals.h"

namespace kwz::core {
namespace {

std::vector<float> stretch(uint32_t rate, uint64_t channels, double speed, const std::vector<float>& x,
                           size_t piece_frames) {
    TimeStretch ts(rate, channels, speed);
    std::vector<float> y;
    for (size_t at = 0; at < x.size(); at += piece_frames * channels)
        ts.process(std::span(x).subspan(at, std::min(piece_frames * channels, x.size() - at)), y);
    return y;
}

// Frequency of a tone from its rising zero crossings, placed by linear interpolation.
double measured_frequency(const std::vector<float>& x, uint64_t channels, uint32_t rate) {
    // The first crossing only opens the count, so periods starts at -1: n crossings enclose n - 1
    // periods. A negative `first` means that none was seen yet.
    double first = -1, last = 0;
    int periods = -1;
    // Starts well past the fade-in at the beginning of the stream, and reads only channel 0.
    for (size_t f = 4800; f + 1 < x.size() / channels; ++f) {
        const float a = x[f * channels], b = x[(f + 1) * channels];
        if (a < 0 && b >= 0) {
            // The fraction is where the line from a to b meets zero: a = -1 and b = 3 give 0.25 of
            // a frame after f.
            last = double(f) + a / (a - b);
            if (first < 0) first = last;
            ++periods;
        }
    }
    return periods * double(rate) / (last - first);
}

TEST(TimeStretch, SpeedChangesLengthAndKeepsPitch) {
    const auto tone = test::sine(440, 0.5, 48000, 2, 48000 * 10);
    for (double speed : {2.0, 0.5, 1.5, 0.8}) {
        const auto y = stretch(48000, 2, speed, tone, 4096);
        const double seconds = double(y.size() / 2) / 48000;
        // At speed 2, ten seconds become 5, give or take 0.05; the margin leaves room for input
        // still held at the end.
        EXPECT_NEAR(seconds, 10 / speed, 0.01 * 10 / speed) << speed;
        EXPECT_NEAR(measured_frequency(y, 2, 48000), 440, 0.5) << speed;
        // Windows line up at whole periods: the tone keeps its level, with no cancellation.
        EXPECT_NEAR(test::tone_level(y, 2, 1, 440, 48000, 4800), 0.5, 0.02) << speed;
    }
}

TEST(TimeStretch, SizesFollowTheRate) {
    const struct {
        // The window is rate / 25 but at least 64, the hop is half of it and the radius a quarter.
        // 1625 / 25 = 65 comes out as 64, which divides evenly by both.
        uint32_t rate;
        int64_t window, hop, radius;
    } cases[] = {{48000, 1920, 960, 480}, {44100, 1764, 882, 441}, {1000, 64, 32, 16}, {0, 64, 32, 16}, {1625, 64, 32, 16}};
    for (const auto& c : cases) {
        TimeStretch ts(c.rate, 1, 1.5);
        EXPECT_EQ(ts.window_len(), c.window) << c.rate;
        EXPECT_EQ(ts.hop(), c.hop) << c.rate;
        EXPECT_EQ(ts.search_radius(), c.radius) << c.rate;
    }
    // Speeds are clamped to the range 0.1 to 8 and not refused.
    EXPECT_EQ(TimeStretch(48000, 1, 20).speed(), 8.0);
    EXPECT_EQ(TimeStretch(48000, 1, 0.05).speed(), 0.1);
}

TEST(TimeStretch, FirstStepStartsAtFrameZeroAndRisesFromSilence) {
    // The first window is at the very start of the stream, where the search range reaches
    // before frame 0.
    std::vector<float> ramp(3 * 4000);
    for (size_t f = 0; f < 4000; ++f) ramp[3 * f] = ramp[3 * f + 1] = ramp[3 * f + 2] = float(f);
    TimeStretch ts(48000, 3, 2.0);
    std::vector<float> y;
    ts.process(ramp, y);
    ASSERT_GE(y.size(), 3u * 960);
    for (size_t j = 0; j < 960; ++j) {
        // The first hop is the rising half of a sine-squared window with no earlier window to
        // overlap it. As the ramp's value is its frame number, output j must be j times the
        // weight, which also proves that reading began at frame 0.
        const double w = std::pow(std::sin(std::numbers::pi * (j + 0.5) / 1920), 2);
        ASSERT_NEAR(y[3 * j + 2], float(j) * w, 1e-3 * (j + 1)) << j;
    }
}

TEST(TimeStretch, NeedsAWindowAndTheSearchRangeBeforeTheFirstStep) {
    TimeStretch ts(48000, 1, 1.25);
    std::vector<float> y;
    // The first step needs 1920 + 480 = 2400 frames. With 2399 nothing comes out, and one more
    // releases exactly one hop of 960.
    ts.process(std::vector<float>(1920 + 480 - 1, 0.5f), y);
    EXPECT_TRUE(y.empty());
    ts.process(std::vector<float>(1, 0.5f), y);
    EXPECT_EQ(y.size(), 960u);
}

TEST(TimeStretch, ExtraSamplesOfAPartialFrameAreDropped) {
    // 27002 samples in 3 channels are 9000 frames and 2 stray samples. Unlike Resampler, which
    // keeps half a frame for the next call, TimeStretch discards them.
    const auto x = test::noise(3 * 9000 + 2, 0.5f, 8);
    TimeStretch a(48000, 3, 1.3), b(48000, 3, 1.3);
    std::vector<float> ya, yb;
    a.process(x, ya);
    b.process(std::span(x).first(3 * 9000), yb);
    EXPECT_EQ(ya, yb);
}

TEST(TimeStretch, PieceSizeDoesNotChangeTheOutput) {
    const auto x = test::noise(2 * 48000 * 3, 0.5f, 12);
    const auto whole = stretch(48000, 2, 1.7, x, 48000 * 3);
    // 333 frames divide neither the hop of 960 nor the window of 1920, so pieces end at shifting
    // places within a step.
    const auto pieces = stretch(48000, 2, 1.7, x, 333);
    ASSERT_EQ(whole.size(), pieces.size());
    EXPECT_EQ(whole, pieces);
}

}  // namespace
}  // namespace kwz::core
