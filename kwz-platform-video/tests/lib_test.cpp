/*
 * Feeds hand-made decoder buffers to frame_from_buffer and checks the cropped frame it returns:
 * size, strides, plane contents, time and colour. Buffer values are computed from their positions,
 * so that reading from a wrong row or column shows up as a wrong value. Size failures are tested
 * with zeroed buffers, since only the lengths matter there. Tone-mapped frames are compared with
 * core's own mapping of the same picture read as plain YUV, so no expected pixel values are
 * written down.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/hdr.h"
#include "kwz-platform-video/src/lib.h"

namespace kwz::platform_video {
namespace {

using core::ColorMatrix;
using core::DecodeError;
using core::PixelFormat;

// A buffer whose every byte tells its position: row r, byte x holds (r * 7 + x) & 0xFF.
std::vector<uint8_t> pattern(uint64_t stride, uint64_t rows) {
    std::vector<uint8_t> b(stride * rows);
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t x = 0; x < stride; ++x) b[r * stride + x] = static_cast<uint8_t>(r * 7 + x);
    return b;
}
// The value that pattern puts at a position. Both wrap modulo 256, so at(1088, 0) is 7616 & 0xFF =
// 192.
uint8_t at(uint64_t row, uint64_t x) { return static_cast<uint8_t>(row * 7 + x); }
// Sample i of a 10-bit plane, whose bytes are little-endian.
uint16_t word(std::span<const uint8_t> plane, size_t i) { return static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8); }

PictureDescription description(uint32_t w, uint32_t h) {
    PictureDescription d;
    d.width = w;
    d.height = h;
    return d;
}

TEST(HardwarePicture, CropsNv12AtTheChromaRowTheBufferLengthGives) {
    // 1920 x 1088 coded, 8 rows cropped at the bottom: the chroma plane starts at row 1088.
    PictureDescription d = description(1920, 1088);
    d.bottom = 8;
    // 1088 luma rows and 544 chroma rows make 1632, and 2 x 3133440 / (3 x 1920) leads back to
    // 1088. A chroma start at the cropped height of 1080 would give 136 instead of 192 as the
    // first Cb byte.
    const std::vector<uint8_t> buffer = pattern(1920, 1632);
    ASSERT_EQ(buffer.size(), 3133440u);
    auto f = frame_from_buffer(buffer, 1920, false, d, 12345);
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(std::pair(f->width, f->height), std::pair(1920u, 1080u));
    EXPECT_EQ(f->strides, (std::array<uint64_t, 3>{1920, 960, 960}));
    EXPECT_EQ(f->planes[0][1079 * 1920 + 5], at(1079, 5));
    EXPECT_EQ(f->planes[1][0], at(1088, 0));
    EXPECT_EQ(f->planes[2][0], at(1088, 1));
    // The last chroma pair of the frame: sample 959 of a row sits at byte 2 x 959 = 1918, with Cb
    // first.
    EXPECT_EQ(f->planes[1][539 * 960 + 959], at(1088 + 539, 1918));
    // 12345 units of 100 ns are 1234.5 microseconds, and the fraction is dropped.
    EXPECT_EQ(f->pts, 1234);
    EXPECT_EQ(f->format, PixelFormat::Yuv420p8);
}

TEST(HardwarePicture, CropsEveryEdgeOfAP010Picture) {
    // 12 x 8 coded, window left 3 (chroma from the even column 2), right 2, top 2, bottom 0:
    // 6 x 6 remain. Stride 32 bytes holds 16 words per row; 12 rows of buffer.
    PictureDescription d = description(12, 8);
    // The window is 12 - 3 - 2 = 7 samples wide, which is rounded down to 6 so that the chroma
    // halves evenly.
    d.left = 3;
    d.right = 2;
    d.top = 2;
    std::vector<uint8_t> buffer(32 * 12);
    // Word i holds i above the six noise bits. The buffer has 192 words, fewer than 1024, so no
    // two share a value.
    for (size_t i = 0; i < buffer.size() / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>((i % 1024) << 6 | 0x15);  // low bits are noise
        buffer[2 * i] = static_cast<uint8_t>(v);
        buffer[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    auto f = frame_from_buffer(buffer, 32, true, d, std::nullopt);
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(std::pair(f->width, f->height), std::pair(6u, 6u));
    EXPECT_EQ(f->strides, (std::array<uint64_t, 3>{12, 6, 6}));
    EXPECT_EQ(f->format, PixelFormat::Yuv420p10);
    // A sample without a time gives pts 0.
    EXPECT_EQ(f->pts, 0);
    // Luma row r is buffer row 2 + r from word 3; chroma row k is buffer row 1 + 8 + k
    // (top / 2 + 2 x 384 / (3 x 32)), pairs from word 2.
    for (size_t r = 0; r < 6; ++r)
        for (size_t x = 0; x < 6; ++x) EXPECT_EQ(word(f->planes[0], r * 6 + x), (2 + r) * 16 + 3 + x);
    // Cb takes the even words and Cr the odd ones: for k = 0 and i = 1 they hold 9 x 16 + 4 = 148
    // and 149.
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(word(f->planes[1], k * 3 + i), (9 + k) * 16 + 2 + 2 * i);
            EXPECT_EQ(word(f->planes[2], k * 3 + i), (9 + k) * 16 + 3 + 2 * i);
        }
}

TEST(HardwarePicture, RefusesBuffersSmallerThanThePicture) {
    PictureDescription odd = description(1279, 720);
    auto f = frame_from_buffer(pattern(1280, 1080), 1280, false, odd, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 1278u);
    // One sample wide: nothing is left once rounded down to even.
    f = frame_from_buffer(pattern(4, 6), 4, false, description(1, 4), 0);
    ASSERT_TRUE(f);
    // An empty picture counts as a success here, not as a buffer that is too small.
    EXPECT_EQ(std::pair(f->width, f->planes[0].size()), std::pair(0u, size_t{0}));

    // The window is 60 samples by 28 rows and starts at row 2, column 4. Luma needs 30 rows, or
    // 1920 bytes at stride 64. With 42 rows in the buffer the chroma starts at row 28, plus 1 for
    // the top crop, and its 14 rows would end at 43.
    PictureDescription d = description(64, 32);
    d.top = 2;
    d.bottom = 2;
    d.left = 4;
    const struct {
        const char* name;
        uint64_t stride, length;
        bool ten_bit;
        bool ok;
    } cases[] = {
        {"exact", 64, 64 * 48, false, true},
        {"luma rows one byte short", 64, (28 + 2) * 64 - 1, false, false},
        {"chroma rows short", 64, 64 * 42, false, false},
        {"row too narrow for the window", 63, 63 * 48, false, false},
        {"p010 row holds the window", 2 * 64, 128 * 48, true, true},
        {"p010 row too narrow", 2 * 64 - 2, 126 * 48, true, false},
        {"stride 0 counts as 1", 0, 64 * 48, false, false},
    };
    for (const auto& c : cases) {
        auto r = frame_from_buffer(std::vector<uint8_t>(c.length), c.stride, c.ten_bit, d, 0);
        if (c.ok) {
            EXPECT_TRUE(r) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), DecodeError::invalid("the decoder's picture is smaller than expected")) << c.name;
        }
    }
}

TEST(HardwarePicture, ColourDescriptionAndToneMapping) {
    // In these rows a picture is tone mapped when three things come together: ten bits, transfer
    // 16 or 18, and matrix 9 or 10. Three of the rows break just one of these conditions and keep
    // their YUV format.
    const struct {
        bool ten_bit;
        uint8_t transfer, matrix;
        bool full_range;
        PixelFormat format;
        ColorMatrix color;
    } cases[] = {
        {true, 16, 1, false, PixelFormat::Yuv420p10, ColorMatrix::Bt709},
        {true, 16, 9, true, PixelFormat::Rgba8, ColorMatrix::Bt2020},
        {true, 18, 9, false, PixelFormat::Rgba8, ColorMatrix::Bt2020},
        {true, 18, 10, false, PixelFormat::Rgba8, ColorMatrix::Bt2020},
        {true, 1, 9, false, PixelFormat::Yuv420p10, ColorMatrix::Bt2020},
        {false, 16, 9, false, PixelFormat::Yuv420p8, ColorMatrix::Bt2020},
        {false, 1, 5, false, PixelFormat::Yuv420p8, ColorMatrix::Bt601},
        {false, 1, 6, false, PixelFormat::Yuv420p8, ColorMatrix::Bt601},
        {false, 1, 7, false, PixelFormat::Yuv420p8, ColorMatrix::Bt709},
        {false, 1, 8, false, PixelFormat::Yuv420p8, ColorMatrix::Bt709},
        {false, 2, 2, false, PixelFormat::Yuv420p8, ColorMatrix::Bt709},
    };
    // 64 bytes by 24 rows serve both formats: 16 luma and 8 chroma rows, each of 64 NV12 samples
    // or 32 P010 samples.
    const std::vector<uint8_t> buffer = pattern(64, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.transfer) << "/" << int(c.matrix) << (c.ten_bit ? " p010" : " nv12"));
        PictureDescription d = description(c.ten_bit ? 32 : 64, 16);
        d.transfer = c.transfer;
        d.matrix = c.matrix;
        d.full_range = c.full_range;
        auto f = frame_from_buffer(buffer, 64, c.ten_bit, d, 10);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->format, c.format);
        EXPECT_EQ(f->matrix, c.color);
        EXPECT_EQ(f->full_range, c.full_range);
        if (c.format != PixelFormat::Rgba8) continue;
        // The RGBA bytes are the tone mapping of the 10-bit picture the same buffer gives.
        PictureDescription sdr = d;
        // Transfer 1 keeps the picture in 10-bit YUV while matrix and range stay as they were, so
        // the mapping below starts from the same input.
        sdr.transfer = 1;
        auto plain = frame_from_buffer(buffer, 64, true, sdr, 10);
        ASSERT_TRUE(plain);
        std::vector<uint8_t> expected(32 * 16 * 4);
        core::tone_map_to_rgba(*plain, c.transfer, expected);
        EXPECT_EQ(f->planes[0], expected);
        EXPECT_TRUE(f->planes[1].empty() && f->planes[2].empty());
        // RGBA is packed into the first plane, 32 pixels x 4 bytes a row.
        EXPECT_EQ(f->strides, (std::array<uint64_t, 3>{128, 0, 0}));
    }
}

}  // namespace
}  // namespace kwz::platform_video
