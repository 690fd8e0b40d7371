/*
 * Compares the conversion of 10-bit PQ and HLG frames to 8-bit RGBA with fixed output values, then
 * checks that splitting the rows over an executor changes no byte. The tests that compare pixels
 * share one helper, which sizes the output at four bytes per pixel and runs without an executor
 * unless given one.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/hdr.h"
#include "kwz-core/tests/frames.h"

namespace kwz::core {
namespace {

using testing::RecordingExecutor;

constexpr uint8_t pq = 16;

std::vector<uint8_t> tone_map(const VideoFrame& f, uint8_t transfer, ParallelExecutor* executor = nullptr) {
    // Widening the first factor keeps the whole product in 64 bits.
    std::vector<uint8_t> out(uint64_t{f.width} * f.height * 4);
    tone_map_to_rgba(f, transfer, out, executor);
    return out;
}

VideoFrame grey(bool full_range, uint16_t y, uint32_t width = 3, uint32_t height = 3) {
    // 512 is neutral chroma at 10 bits, so the three colour channels must come out equal. The odd
    // default size also needs chroma planes rounded up, to 2 by 2.
    return testing::uniform_frame(width, height, PixelFormat::Yuv420p10, full_range, ColorMatrix::Bt2020, {y, 512, 512});
}

TEST(ToneMap, NeutralGreysFollowTheCurve) {
    // In the last row 0x0190 is 400, so with the upper six bits set it must still give the 106 of
    // plain 400.
    const struct {
        bool full;
        uint8_t transfer;
        uint16_t y;
        uint8_t value;
    } cases[] = {
        {false, pq, 64, 0},           {false, transfer_hlg, 64, 0},  // black
        {true, pq, 594, 242},         {true, pq, 200, 27},          {true, pq, 400, 106},
        {true, pq, 500, 171},         {true, pq, 700, 255},         {true, pq, 1023, 255},
        {true, transfer_hlg, 200, 45}, {true, transfer_hlg, 400, 104}, {true, transfer_hlg, 594, 165},
        {true, transfer_hlg, 700, 214}, {false, pq, 400, 102},       {false, transfer_hlg, 721, 242},
        {true, 1, 400, 106},          // every code but 18 is PQ
        {true, pq, 0x0190 | 0xFC00, 106},  // the upper six bits are ignored
    };
    for (const auto& c : cases) {
        const auto out = tone_map(grey(c.full, c.y), c.transfer);
        for (size_t i = 0; i < out.size(); i += 4) {
            ASSERT_EQ(out[i], c.value) << "y " << c.y << " transfer " << int(c.transfer) << " full " << c.full;
            ASSERT_EQ(out[i + 1], c.value) << "y " << c.y;
            ASSERT_EQ(out[i + 2], c.value) << "y " << c.y;
            ASSERT_EQ(out[i + 3], 255);
        }
    }
}

TEST(ToneMap, ColoursKeepTheirHueAndHlgBlackStaysBlack) {
    // Strong red in PQ: red dominates and the gamut matrix keeps the other channels low.
    const auto red = tone_map(testing::uniform_frame(2, 2, PixelFormat::Yuv420p10, false, ColorMatrix::Bt2020,
                                                     {300, 400, 900}), pq);
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], red[0] / 2);
    EXPECT_LT(red[2], red[0] / 2);
    // Limited-range HLG below black: every linear value is 0, so the gain is 0.
    const auto black = tone_map(grey(false, 10), transfer_hlg);
    EXPECT_EQ(std::vector<uint8_t>(black.begin(), black.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(ToneMap, SixteenRowBandsGiveTheSerialBytes) {
    VideoFrame f = testing::uniform_frame(9, 40, PixelFormat::Yuv420p10, true, ColorMatrix::Bt2020, {0, 0, 0});
    // Stepping by two writes only the low byte of each sample, so values vary from 0 to 255 and
    // stay valid 10-bit codes.
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < f.planes[p].size(); i += 2) f.planes[p][i] = static_cast<uint8_t>(i * 37 + p);
    for (uint8_t transfer : {pq, transfer_hlg}) {
        RecordingExecutor four(4);
        EXPECT_EQ(tone_map(f, transfer, &four), tone_map(f, transfer));
        // Forty rows make bands of 16, 16 and 8, hence one loop of three jobs. The executor runs
        // them in reverse, so the equality above also shows that no band depends on an earlier
        // one.
        EXPECT_EQ(four.loops, std::vector<uint64_t>{3});
    }
    RecordingExecutor four(4);
    tone_map(grey(true, 400, 5, 16), pq, &four);  // 16 rows: one band on the caller
    EXPECT_TRUE(four.loops.empty());
}

TEST(ToneMapDeathTest, TakesOnlyTenBitFrames) {
    const VideoFrame f = testing::uniform_frame(2, 2, PixelFormat::Yuv420p8, true, ColorMatrix::Bt2020, {0, 0, 0});
    // Sixteen bytes is the right size for 2 by 2 pixels, which leaves the 8-bit format as the
    // reason for the abort.
    std::vector<uint8_t> out(16);
    EXPECT_DEATH(tone_map_to_rgba(f, pq, out, nullptr), "tone mapping takes 10-bit frames");
}

}  // namespace
}  // namespace kwz::core
