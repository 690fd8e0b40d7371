// The analyser against the float64 model, its block bookkeeping, onsets, tempo and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kwz-viz/tests/model.h"

namespace kwz::viz {
namespace {

TEST(Analyser, BandLayout) {
    struct Case {
        uint32_t rate;
        size_t band;
        std::pair<uint64_t, uint64_t> bins;
    };
    for (const Case& c : std::vector<Case>{{48000, 0, {1, 1}},
                                           {48000, 1, {1, 1}},
                                           {48000, 31, {561, 682}},
                                           {44100, 0, {1, 1}},
                                           {44100, 31, {610, 743}},
                                           {8000, 0, {7, 8}},
                                           {8000, 31, {810, 942}}})
        EXPECT_EQ(Analyser(c.rate).bands()[c.band], c.bins) << c.rate << " band " << c.band;
    EXPECT_EQ(Analyser(4000).bands(), Analyser(8000).bands());
}

// Sines on and between bin centres and silence, at four rates, against the model.
TEST(Analyser, MatchesModel) {
    for (const uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
        const double bin = rate / 2048.0;
        std::vector<float> signal;
        for (const auto& [hz, db] : std::vector<std::pair<double, double>>{
                 {40 * bin, 0}, {40.5 * bin, 0}, {300 * bin, -20}, {301.5 * bin, -6}, {3 * bin, -40}}) {
            const auto part = sine(rate, hz, db, 8 * 512);
            signal.insert(signal.end(), part.begin(), part.end());
        }
        signal.resize(signal.size() + 6 * 512);  // silence
        const auto got = analyse(rate, signal);
        const auto want = model_records(rate, signal);
        ASSERT_EQ(got.size(), want.size()) << rate;
        for (size_t b = 0; b < got.size(); ++b) {
            const auto& w = want[b];
            const auto& g = got[b];
            EXPECT_EQ(g.time, int64_t(w[0])) << rate << " block " << b;
            for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(g.bands[i], w[1 + i], 1e-4) << rate << " block " << b << " band " << i;
            const float got_rest[] = {g.rms, g.peak, g.bass, g.mid, g.treble};
            for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(got_rest[i], w[33 + i], 1e-4) << rate << " block " << b << " field " << i;
        }
    }
}

TEST(Analyser, SineLevels) {
    // 0 dBFS on a bin centre reaches level 1; -20 dBFS is 20 dB down the 70 dB scale.
    for (const auto& [db, level] : std::vector<std::pair<double, float>>{{0, 1.0f}, {-20, 0.714f}}) {
        const auto r = analyse(48000, sine(48000, 100 * 48000 / 2048.0, db, 8 * 512));
        const float top = *std::ranges::max_element(r.back().bands);
        EXPECT_NEAR(top, level, 1e-3) << db;
    }
}

TEST(Analyser, BlocksStraddleCalls) {
    Analyser a(44100);
    std::vector<VizFeatures> out;
    a.push_samples(std::vector<float>(511, 0.1f), 1, 5'000, out);
    EXPECT_TRUE(out.empty());
    a.push_samples(std::vector<float>(1, 0.1f), 1, 99'999, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].time, 5'000);

    Analyser b(44100);
    out.clear();
    for (int i = 0; i < 4; ++i) b.push_samples(std::vector<float>(256, 0.1f), 1, 1'000 + i, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].time, 1'000 + 512 * 1'000'000 / 44100);

    // A rate below 8000 is analysed as 8000, record times included.
    Analyser slow(4000);
    out.clear();
    slow.push_samples(std::vector<float>(1024), 1, 0, out);
    EXPECT_EQ(out[1].time, 64'000);
}

TEST(Analyser, ChannelsAndRaggedCalls) {
    Analyser a(48000);
    std::vector<VizFeatures> out;
    // Stereo frames (0.5, -0.5) mix to silence but peak at 0.5; a trailing half frame is dropped.
    std::vector<float> stereo;
    for (int i = 0; i < 512; ++i) stereo.insert(stereo.end(), {0.5f, -0.5f});
    stereo.push_back(0.9f);
    a.push_samples(stereo, 2, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rms, 0.0f);
    EXPECT_EQ(out[0].peak, 0.5f);
    // Zero channels count as one; values beyond full scale are capped.
    a.push_samples(std::vector<float>(512, 3.0f), 0, 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].peak, 1.0f);
    EXPECT_EQ(out[1].rms, 1.0f);
}

TEST(Analyser, SilenceGivesNothing) {
    for (const auto& r : analyse(48000, std::vector<float>(400 * 512))) {
        EXPECT_EQ(r.rms, 0);
        EXPECT_EQ(r.peak, 0);
        EXPECT_FALSE(r.onset);
        EXPECT_EQ(r.tempo, 0);
        for (const float b : r.bands) ASSERT_EQ(b, 0);
    }
}

// A click at the start of a block shows in that block's first flux window.
TEST(Analyser, OnsetsAtClicks) {
    const std::vector<size_t> blocks{2, 10, 13, 20, 40, 46};
    std::vector<size_t> at;
    for (const size_t b : blocks) at.push_back(b * 512);
    const auto r = analyse(44100, clicks(60 * 512, at));
    std::vector<size_t> onsets;
    for (size_t b = 0; b < r.size(); ++b)
        if (r[b].onset) {
            onsets.push_back(b);
            EXPECT_GT(r[b].onset_strength, 1.0f);
        } else {
            EXPECT_EQ(r[b].onset_strength, 0.0f);
        }
    // Block 2 is among the first 8, 13 is within 5 blocks of 10.
    EXPECT_EQ(onsets, (std::vector<size_t>{10, 20, 40, 46}));
}

// The first estimate comes with the 300th block (at 96 kHz with the 396th, once the flux
// history covers two of the longest periods). The bounds hold for clicks starting 0.2 s in;
// the block-quantised lags with their parabolic refinement can miss by up to about 1 BPM at
// other starting phases, in the float64 model too.
TEST(Analyser, TempoOfClickTracks) {
    struct Case {
        uint32_t rate;
        double tolerance;
    };
    for (const Case c : {Case{8000, 2.5}, Case{44100, 0.5}, Case{48000, 0.5}, Case{96000, 0.5}}) {
        for (const double bpm : {60.0, 95.0, 120.0, 150.0, 180.0}) {
            const size_t frames = 420 * 512;
            std::vector<size_t> at;
            for (double t = 0.2; t * c.rate < double(frames); t += 60.0 / bpm) at.push_back(size_t(t * c.rate));
            const auto r = analyse(c.rate, clicks(frames, at));
            const size_t first = c.rate == 96000 ? 395 : 299;
            for (size_t b = 0; b < r.size(); ++b) {
                if (b < first) ASSERT_EQ(r[b].tempo, 0) << c.rate << " " << bpm << " block " << b;
                else ASSERT_NEAR(r[b].tempo, bpm, c.tolerance) << c.rate << " " << bpm << " block " << b;
            }
        }
    }
}

TEST(Analyser, NoTempoFrom153600Hz) {
    const uint32_t rate = 153'600;
    std::vector<size_t> at;
    for (size_t t = 100; t < 700 * 512; t += rate / 2) at.push_back(t);
    const auto r = analyse(rate, clicks(700 * 512, at));
    EXPECT_TRUE(std::ranges::any_of(r, [](const VizFeatures& f) { return f.onset; }));
    EXPECT_EQ(r.back().tempo, 0);
}

TEST(Analyser, ResetStartsAfresh) {
    Analyser a(48000);
    std::vector<VizFeatures> first, again;
    const auto signal = clicks(40 * 512, {10 * 512, 20 * 512});
    a.push_samples(signal, 1, 7, first);
    a.push_samples(std::vector<float>(300, 0.4f), 1, 8, first);  // left pending
    a.reset();
    a.push_samples(signal, 1, 7, again);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].time, first[i].time);
        EXPECT_EQ(again[i].onset, first[i].onset);
        EXPECT_EQ(again[i].bands, first[i].bands);
    }
}

// One NaN block must not leave the loudness NaN; NaN and infinite bursts never break the run.
TEST(Analyser, BadSamples) {
    Analyser a(48000);
    std::vector<VizFeatures> out;
    auto signal = sine(48000, 440, -6, 12 * 512);
    for (size_t i = 512; i < 1024; ++i) signal[i] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 3000; i < 3100; ++i) signal[i] = i % 2 ? std::numeric_limits<float>::infinity() : -1e38f;
    a.push_samples(signal, 1, 0, out);
    ASSERT_EQ(out.size(), 12u);
    for (const auto& r : out) {
        EXPECT_FALSE(std::isnan(r.rms));
        EXPECT_FALSE(std::isnan(r.peak));
        for (const float b : r.bands) EXPECT_FALSE(std::isnan(b));
    }
    EXPECT_NEAR(out[1].rms, 0.0f, 1e-6);  // the NaN block
    EXPECT_EQ(out.back().rms, analyse(48000, sine(48000, 440, -6, 12 * 512)).back().rms);
    a.push_samples({}, 3, 0, out);
    EXPECT_EQ(out.size(), 12u);
}

TEST(Analyser, Maker) {
    const auto made = analyser_maker()(44100);
    EXPECT_EQ(made->rate(), 44100u);
}

}  // namespace
}  // namespace kwz::viz
