/*
 * Checks sample-rate conversion of interleaved float audio, first through Resampler and then at
 * the level of its kernels. run_whole feeds a signal in a single call and is the reference for
 * chunked feeding, output counts and tone levels. The resampler appends to the output and carries
 * unused input from call to call, so the output ends a little short of what the rates alone would
 * give. The kernel test calls the kernels directly with random tables and positions and compares
 * them with the scalar one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kwz-core/src/resample.h"
#include "kwz-core/tests/audio_signals.h"

namespace kwz::core {
namespace {

using test::noise;
using test::sine;

// There is no flush at the end, so the frames still held by the resampler are missing from the
// result.
std::vector<float> run_whole(uint32_t in, uint32_t out, uint64_t channels, const std::vector<float>& x) {
    Resampler r(in, out, channels);
    std::vector<float> y;
    r.process(x, y);
    return y;
}

TEST(Resampler, ChunkedFeedingMatchesWholeFeeding) {
    const struct {
        uint32_t in, out;
        uint64_t channels;
        float tolerance;  // 0: bit-identical
    } cases[] = {
        {48000, 48000, 2, 0}, {96000, 48000, 2, 0}, {96000, 48000, 6, 0},   {44100, 48000, 2, 1e-5f},
        {48000, 44100, 1, 1e-5f}, {22050, 48000, 3, 1e-5f}, {8000, 48000, 2, 1e-5f},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const auto x = noise(c.channels * 30011, 0.9f, 5);
        const auto whole = run_whole(c.in, c.out, c.channels, x);
        for (int round = 0; round < 3; ++round) {
            // Each round starts a fresh resampler while the generator runs on, so the three rounds
            // cut the same signal at different places.
            Resampler r(c.in, c.out, c.channels);
            std::vector<float> pieces;
            for (size_t at = 0; at < x.size();) {
                // Any sample count, so partial frames wait in the history too.
                const size_t len = std::min<size_t>(std::uniform_int_distribution<size_t>(0, 3000)(rng), x.size() - at);
                r.process(std::span(x).subspan(at, len), pieces);
                at += len;
            }
            // Where the step is inexact the read position rounds differently, and the last
            // frame may or may not be ready yet.
            const size_t slack = c.tolerance == 0 ? 0 : c.channels;
            // Only the shared length is compared. The longer result may exceed it by one frame,
            // which is c.channels samples, and by nothing where the match must be exact.
            const size_t common = std::min(pieces.size(), whole.size());
            ASSERT_LE(std::max(pieces.size(), whole.size()) - common, slack) << c.in << "->" << c.out;
            float worst = 0;
            for (size_t i = 0; i < common; ++i) worst = std::max(worst, std::fabs(pieces[i] - whole[i]));
            EXPECT_LE(worst, c.tolerance) << c.in << "->" << c.out << " x" << c.channels;
        }
    }
}

TEST(Resampler, EqualRatesPassInputThroughLessHeldFrames) {
    const auto x = noise(2 * 1000, 1.0f, 9);
    const auto y = run_whole(48000, 48000, 2, x);
    // Of 1000 frames the last 16 stay held, so 984 frames or 1968 samples come out. There is no
    // leading delay: y[i] lines up with x[i].
    ASSERT_EQ(y.size(), x.size() - 2 * 16);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f) << i;
}

TEST(Resampler, OutputCountFollowsTheRatio) {
    // The counts fit a read position that must stay below frames_in - 16. For 96000 to 48000,
    // output frame k reads at 2k, and 2k < 95984 gives 47992 frames, which is 48000 - 8.
    const struct {
        uint32_t in, out;
        uint64_t frames_in, frames_out;
    } cases[] = {
        {44100, 48000, 44100, 48000 - 17},  // the last 16 input frames wait, 17 output frames with them
        {96000, 48000, 96000, 48000 - 8},
        {48000, 48000, 48000, 48000 - 16},
        {1, 0, 100, 84},  // an output rate of 0 is taken as 1
        {0, 1, 100, 84},  // so is an input rate of 0, which would never advance
    };
    for (const auto& c : cases) {
        const auto y = run_whole(c.in, c.out, 1, std::vector<float>(c.frames_in, 0.25f));
        EXPECT_EQ(y.size(), c.frames_out) << c.in << "->" << c.out;
    }
}

TEST(Resampler, DownsamplingRemovesTonesAboveTheNewNyquist) {
    const auto high = run_whole(96000, 48000, 2, sine(30000, 0.5, 96000, 2, 96000));
    const auto low = run_whole(96000, 48000, 2, sine(1000, 0.5, 96000, 2, 96000));
    // A 30 kHz tone folds to 18 kHz at 48 kHz.
    const double alias = test::tone_level(high, 2, 0, 18000, 48000, 100);
    // -38 dB against the input level of 0.5 means the folded tone must stay below about 0.0063.
    EXPECT_LT(20 * std::log10(alias / 0.5), -38.0);
    // The low tone shows that the filter does not simply mute everything: its level may be off by
    // at most 0.2 percent.
    EXPECT_NEAR(test::tone_level(low, 2, 1, 1000, 48000, 100), 0.5, 0.5 * 0.002);
}

TEST(Resampler, UpsamplingKeepsATone) {
    const auto y = run_whole(44100, 48000, 1, sine(1000, 0.5, 44100, 1, 44100));
    EXPECT_NEAR(test::tone_level(y, 1, 0, 1000, 48000, 100), 0.5, 0.5 * 0.002);
}

TEST(Resampler, HalfFrameWaitsForItsPartner) {
    // 82 samples are 41 stereo frames. The first call ends on the left sample of the last frame,
    // and the second call brings only the right one.
    const auto x = noise(2 * 40 + 2, 1.0f, 4);
    Resampler r(44100, 48000, 2);
    std::vector<float> y;
    r.process(std::span(x).first(2 * 40 + 1), y);
    r.process(std::span(x).last(1), y);
    EXPECT_EQ(y, run_whole(44100, 48000, 2, x));
}

// The vector kernels must give exactly the plain kernel's bits.
TEST(ResampleKernels, VectorTwinsMatchThePlainKernel) {
    using namespace resample_detail;
    std::mt19937 rng(2);
    // The table has one row more than there are phases, so a row still follows the highest phase
    // drawn below.
    const auto table = noise(size_t(kResamplePhases + 1) * kResampleTaps, 0.2f, 1);
    std::vector<std::pair<const char*, Kernel>> twins = {{"sse2", kernel_sse2}};
    // On a processor without AVX2 these instructions would fault, so that kernel joins only after
    // the check.
    if (cpu_has_avx2()) twins.push_back({"avx2", kernel_avx2});
    for (uint64_t channels = 1; channels <= 8; ++channels) {
        // Counts on and around multiples of 4, 8 and 16 exercise full vector steps as well as the
        // leftovers, and 0 must write nothing.
        for (size_t count : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63}) {
            // Positions are drawn up to plane_len - kResampleTaps, so that many samples from any
            // position still lie inside the plane.
            const size_t plane_len = count * 3 + kResampleTaps;
            const auto planes = noise(plane_len * channels, 1.0f, uint32_t(count * 10 + channels));
            std::vector<TapPoint> points(count);
            for (auto& p : points)
                p = {std::uniform_int_distribution<uint64_t>(0, plane_len - kResampleTaps)(rng),
                     std::uniform_int_distribution<uint32_t>(0, kResamplePhases - 1)(rng),
                     std::uniform_real_distribution<float>(0, 1)(rng)};
            std::vector<float> want(count * channels), got(count * channels);
            kernel_scalar(table.data(), planes.data(), plane_len, channels, points.data(), count, want.data());
            for (const auto& [name, kernel] : twins) {
                // Reset the buffer for each kernel, or samples that one kernel skips could pass
                // with the values left by the one before.
                std::fill(got.begin(), got.end(), -7.0f);
                kernel(table.data(), planes.data(), plane_len, channels, points.data(), count, got.data());
                // Bit patterns are compared because == on floats would accept 0.0 for -0.0.
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
                        << name << " channels " << channels << " count " << count << " sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace kwz::core
