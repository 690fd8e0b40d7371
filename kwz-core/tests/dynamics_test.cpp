#include <gtest/gtest.h>

#include <cmath>

#include "kwz-core/src/dynamics.h"
#include "kwz-core/tests/audio_signals.h"

namespace kwz::core {
namespace {

TEST(GainRamp, MovesAtMostTheAllowedSpeed) {
    std::vector<float> x(2 * 4800, 1.0f);
    float gain = 0;
    apply_gain_ramp(gain, x, 2, 48000, -6, 4);
    EXPECT_FLOAT_EQ(gain, -0.4f);
    const float end = std::pow(10.0f, -0.4f / 20);
    EXPECT_EQ(x[2 * 4799], end);  // ends exactly on the new gain
    EXPECT_EQ(x[2 * 4799 + 1], end);
    EXPECT_NEAR(x[0], 1 - (1 - end) / 4800, 1e-7);
    for (size_t f = 1; f < 4800; ++f) ASSERT_LT(x[2 * f], x[2 * (f - 1)]);
}

TEST(GainRamp, Cases) {
    const struct {
        const char* name;
        float gain, target, speed;
        uint32_t rate;
        float new_gain, first, last;  // factors applied to the first and last frames
    } cases[] = {
        {"reaches a near target", 0, 1, 120, 48000, 1, 1.0002542f, 1.1220185f},
        {"constant gain", -6, -6, 4, 48000, -6, 0.5011872f, 0.5011872f},
        {"rising, slow", -10, 0, 1.5f, 48000, -9.985f, 0.3162289f, 0.3167743f},
        {"rate 0 taken as 1", 0, -3, 1, 0, -3, 0.9993916f, 0.7079458f},
    };
    for (const auto& c : cases) {
        std::vector<float> x(480, 1.0f);
        float gain = c.gain;
        apply_gain_ramp(gain, x, 1, c.rate, c.target, c.speed);
        EXPECT_NEAR(gain, c.new_gain, 1e-5) << c.name;
        EXPECT_NEAR(x.front(), c.first, 1e-5) << c.name;
        EXPECT_NEAR(x.back(), c.last, 1e-6) << c.name;
    }
}

TEST(GainRamp, UnityLeavesSamplesUntouchedAndPartialFramesAlone) {
    auto x = test::noise(2 * 100, 1.0f, 3);
    x.push_back(0.75f);  // a partial frame
    const auto before = x;
    float gain = 0;
    apply_gain_ramp(gain, x, 2, 48000, 0, 4);
    EXPECT_EQ(x, before);
    apply_gain_ramp(gain, x, 2, 48000, -1, 4);
    EXPECT_EQ(x.back(), 0.75f);
    std::vector<float> short_block = {0.5f};
    apply_gain_ramp(gain, short_block, 2, 48000, -10, 100);
    EXPECT_EQ(short_block[0], 0.5f);
}

struct LimiterRun {
    std::vector<float> out;
};

// Feeds the limiter the way the playback pump does: every call releases all but the
// look-ahead + 8 newest frames, and the rest is passed again with the next piece.
LimiterRun run_limiter(Limiter& lim, uint64_t channels, const std::vector<float>& x, size_t piece) {
    LimiterRun run;
    std::vector<float> pending;
    const uint64_t keep = lim.lookahead() + 8;
    for (size_t at = 0;;) {
        const size_t take = std::min(piece * channels, x.size() - at);
        pending.insert(pending.end(), x.begin() + std::ptrdiff_t(at), x.begin() + std::ptrdiff_t(at + take));
        at += take;
        const bool last = at == x.size();
        const uint64_t frames = pending.size() / channels;
        const uint64_t release = last ? frames : frames > keep ? frames - keep : 0;
        lim.process(pending, release);
        run.out.insert(run.out.end(), pending.begin(), pending.begin() + std::ptrdiff_t(release * channels));
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(release * channels));
        if (last) return run;
    }
}

TEST(Limiter, Construction) {
    EXPECT_EQ(Limiter(2, 48000, -1).lookahead(), 96u);
    EXPECT_EQ(Limiter(2, 44100, -1).lookahead(), 88u);
    EXPECT_EQ(Limiter(2, 4499, -1).lookahead(), 8u);
    EXPECT_FLOAT_EQ(Limiter(2, 48000, -1).ceiling(), 0.8912509f);
    EXPECT_EQ(Limiter(2, 48000, 3).ceiling(), 1.0f);
}

TEST(Limiter, QuietMaterialPassesUnchanged) {
    Limiter lim(2, 48000, -1);
    const auto x = test::noise(2 * 20000, 0.35f, 5);
    EXPECT_EQ(run_limiter(lim, 2, x, 1024).out, x);
    EXPECT_EQ(lim.gain(), 1.0f);
}

TEST(Limiter, ImpulseIsApproachedAheadAndReleasedAfter) {
    Limiter lim(1, 48000, -1);
    const size_t peak = 10000;
    // Gains seen through a constant signal that stays below the ceiling.
    std::vector<float> probe(48000, 0.3f);
    probe[peak] = 1.0f;
    const auto out = run_limiter(lim, 1, probe, 512).out;
    ASSERT_EQ(out.size(), probe.size());
    EXPECT_LE(out[peak], 0.8912509f);
    EXPECT_GT(out[peak], 0.85f);
    // Untouched until the look-ahead reaches the peak, then a gain falling no faster than
    // 0.9 / 96 per frame.
    for (size_t f = 0; f < peak - 96; ++f) ASSERT_EQ(out[f], 0.3f) << f;
    EXPECT_LT(out[peak - 1], 0.3f);
    for (size_t f = peak - 96; f < peak; ++f) {
        ASSERT_LE(out[f], out[f - 1]) << f;
        ASSERT_LE(out[f - 1] / 0.3f - out[f] / 0.3f, 0.9f / 96 + 1e-6f) << f;
    }
    // Release with a 60 ms time constant: after 2880 frames about 63 % of the way back.
    const float at_peak = out[peak] / 1.0f;
    const float expected = 1 - (1 - at_peak) * std::exp(-1.0f);
    EXPECT_NEAR(out[peak + 2880] / 0.3f, expected, 0.01);
    EXPECT_NEAR(out[47000] / 0.3f, 1.0f, 1e-4);
}

TEST(Limiter, HugePeakMeetsTheGainFloorThenTheClip) {
    Limiter lim(2, 48000, -1);
    std::vector<float> x(2 * 1000, 0.0f);
    x[2 * 500] = 20.0f;
    x[2 * 500 + 1] = -20.0f;
    lim.process(x, 1000);
    EXPECT_EQ(x[2 * 500], 0.8912509f);
    EXPECT_EQ(x[2 * 500 + 1], -0.8912509f);
}

TEST(Limiter, ReleasedFramesAlreadySeeLaterPeaks) {
    Limiter lim(1, 48000, -1);
    std::vector<float> x(200, 0.01f);
    x[100] = 20.0f;
    lim.process(x, 10);
    // Gain floor 0.1 from the frame before the peak (whose successor is the peak), rising
    // by 0.9 / 96 per frame before it.
    EXPECT_NEAR(lim.gain(), 0.1f + 90 * 0.9f / 96, 1e-4);
    EXPECT_NEAR(x[9], 0.01f * lim.gain(), 1e-7);
    EXPECT_EQ(x[10], 0.01f);  // not released, not changed
}

// Loud programme-like material: random tones below 12 kHz summing to peaks of about +9 dB,
// with quiet stretches so that the gain moves both ways.
std::vector<float> loud_tones(uint64_t channels, uint64_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> freq(40, 12000), phase(0, 6.283), amp(0.1, 0.5);
    std::vector<float> x(frames * channels, 0.0f);
    for (uint64_t c = 0; c < channels; ++c)
        for (int t = 0; t < 8; ++t) {
            const double f = freq(rng), p = phase(rng), a = amp(rng);
            for (uint64_t i = 0; i < frames; ++i)
                x[i * channels + c] += float(a * std::sin(2 * std::numbers::pi * f * double(i) / 48000 + p));
        }
    for (uint64_t i = 0; i < frames; ++i)
        if ((i / 4000) % 3 == 1)
            for (uint64_t c = 0; c < channels; ++c) x[i * channels + c] *= 0.1f;
    return x;
}

TEST(Limiter, LoudSignalsStayBelowTheCeiling) {
    for (const uint64_t channels : {1, 2, 6}) {
        for (const bool white : {false, true}) {
            Limiter lim(channels, 48000, -1);
            const auto x = white ? test::noise(channels * 48000, 3.0f, uint32_t(channels)) : loud_tones(channels, 48000, 4);
            const auto out = run_limiter(lim, channels, x, 480).out;
            ASSERT_EQ(out.size(), x.size());
            float sample_peak = 0;
            for (float s : out) sample_peak = std::max(sample_peak, std::fabs(s));
            EXPECT_LE(sample_peak, 0.8912509f);
            TruePeakMeter tp(channels);
            tp.push(out, out.size() / channels);
            // The gain changes themselves add a little inter-sample overshoot that the estimate
            // of the input cannot see: within 0.01 dB on programme material, and up to about
            // 0.15 dB on full-scale white noise, whose gain changes at almost every frame.
            EXPECT_LE(20 * std::log10(tp.peak()), white ? -0.8 : -0.99) << channels;
        }
    }
}

}  // namespace
}  // namespace kwz::core
