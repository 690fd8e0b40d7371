/*
 * Checks the conversion of planar YUV and RGBA pictures to tightly packed RGBA bytes. Fixed
 * coefficients and known colours pin down the scalar rule, which then serves as the reference for
 * the vector kernels, for whole frames at awkward sizes and for 10-bit input. Further tests
 * compare work split over an executor with the serial result, and check row access, the handing
 * over of a frame without conversion, and the stops on broken preconditions. Random data comes
 * from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "kwz-core/src/color.h"
#include "kwz-core/src/simd/x86.h"
#include "kwz-core/tests/frames.h"

namespace kwz::core {
namespace {

using testing::RecordingExecutor;
using testing::uniform_frame;

// Sizes the buffer for four bytes per pixel without row padding, multiplying in 64 bits so large
// pictures do not wrap. Without an executor the result is the serial one that the band test
// compares against.
std::vector<uint8_t> convert(const VideoFrame& f, ParallelExecutor* executor = nullptr) {
    std::vector<uint8_t> out(uint64_t{f.width} * f.height * 4);
    to_rgba(f, out, executor);
    return out;
}

// The whole picture through the plain rule alone, row by row.
std::vector<uint8_t> convert_scalar(const VideoFrame& f) {
    std::vector<uint8_t> out(uint64_t{f.width} * f.height * 4);
    for (uint32_t y = 0; y < f.height; ++y) {
        // Passes one luma row at a time, with null for the second row of the pair. Two
        // neighbouring luma rows share a chroma row, hence y / 2.
        const RowPair row{{f.planes[0].data() + y * f.strides[0], nullptr},
                          f.planes[1].data() + (y / 2) * f.strides[1],
                          f.planes[2].data() + (y / 2) * f.strides[2],
                          {out.data() + uint64_t{y} * f.width * 4, nullptr}};
        yuv8_rows_scalar(row, 0, f.width, yuv_coefficients(f.matrix, f.full_range));
    }
    return out;
}

// The values are scaled by 65536, so a full-range luma factor of 65536 is exactly 1. The
// limited-range 76309 is about 1.164, or 255 / 219, which stretches luma 16..235 to 0..255 once
// the offset of 16 is taken off.
TEST(YuvCoefficients, MatchTheFixedPointTable) {
    const struct {
        bool full;
        ColorMatrix matrix;
        int32_t crr, cbb, cbg, crg;
    } cases[] = {
        {true, ColorMatrix::Bt601, 91881, 116129, 22553, 46801},
        {true, ColorMatrix::Bt709, 103206, 121608, 12276, 30678},
        {true, ColorMatrix::Bt2020, 96639, 123299, 10784, 37444},
        {false, ColorMatrix::Bt601, 104597, 132201, 25674, 53278},
        {false, ColorMatrix::Bt709, 117489, 138438, 13975, 34924},
        {false, ColorMatrix::Bt2020, 110013, 140363, 12276, 42626},
    };
    for (const auto& c : cases) {
        const YuvCoefficients k = yuv_coefficients(c.matrix, c.full);
        EXPECT_EQ(k.crr, c.crr);
        EXPECT_EQ(k.cbb, c.cbb);
        EXPECT_EQ(k.cbg, c.cbg);
        EXPECT_EQ(k.crg, c.crg);
        EXPECT_EQ(k.luma_scale, c.full ? 65536 : 76309);
        EXPECT_EQ(k.luma_offset, c.full ? 0 : 16);
    }
}

TEST(ToRgba, ConvertsKnownColours) {
    using enum PixelFormat;
    // Worked example for limited Bt601 {81, 90, 240}: red is (81 - 16) * 76309 + (240 - 128) *
    // 104597 = 16674949, which over 65536 is 254.4 and gives 254. The 10-bit case {324, 360, 960}
    // drops two bits to reach the same three samples, so it must give the same colour.
    const struct {
        PixelFormat format;
        bool full;
        ColorMatrix matrix;
        testing::Yuv in;
        uint8_t r, g, b;
    } cases[] = {
        {Yuv420p8, true, ColorMatrix::Bt601, {128, 128, 128}, 128, 128, 128},
        {Yuv420p8, false, ColorMatrix::Bt709, {16, 128, 128}, 0, 0, 0},
        {Yuv420p8, false, ColorMatrix::Bt709, {235, 128, 128}, 255, 255, 255},
        {Yuv420p8, false, ColorMatrix::Bt601, {81, 90, 240}, 254, 0, 0},
        {Yuv420p8, false, ColorMatrix::Bt709, {63, 102, 240}, 255, 1, 0},
        {Yuv420p10, false, ColorMatrix::Bt601, {324, 360, 960}, 254, 0, 0},  // 10-bit samples drop two bits
        {Yuv420p10, false, ColorMatrix::Bt709, {64, 512, 512}, 0, 0, 0},
        {Yuv420p10, true, ColorMatrix::Bt709, {1023, 512, 512}, 255, 255, 255},
        {Yuv420p10, false, ColorMatrix::Bt709, {0xFFFF, 512, 512}, 255, 255, 255},  // stray high bits ignored
    };
    for (const auto& c : cases) {
        // 37 x 3: vector columns, a scalar tail and a final single row.
        const auto out = convert(uniform_frame(37, 3, c.format, c.full, c.matrix, c.in));
        // The input is one flat colour, so every pixel must match; a difference at one index
        // points to the vector columns, the scalar tail or the last row.
        for (size_t i = 0; i < out.size(); i += 4) {
            ASSERT_EQ(out[i], c.r) << c.in.y << " " << c.in.cb << " " << c.in.cr << " at " << i / 4;
            ASSERT_EQ(out[i + 1], c.g) << c.in.y << " at " << i / 4;
            ASSERT_EQ(out[i + 2], c.b) << c.in.y << " at " << i / 4;
            ASSERT_EQ(out[i + 3], 255);
        }
    }
}

TEST(ToRgba, VectorKernelsMatchTheScalarRule) {
    std::mt19937 rng(7);
    const YuvCoefficients all[] = {
        yuv_coefficients(ColorMatrix::Bt601, false), yuv_coefficients(ColorMatrix::Bt709, true),
        yuv_coefficients(ColorMatrix::Bt2020, false), yuv_coefficients(ColorMatrix::Bt2020, true)};
    using Kernel = void (*)(const RowPair&, size_t, const YuvCoefficients&);
    // Each kernel is paired with the number of columns it takes per step, and is only given whole
    // multiples of it.
    std::vector<std::pair<Kernel, size_t>> kernels{{simd::yuv8_rows_sse2, 16}};
    // Running AVX2 code on a processor without it would crash the test, so that kernel joins only
    // when the processor has it.
    if (simd::cpu_has_avx2()) kernels.push_back({simd::yuv8_rows_avx2, 32});
    for (auto [kernel, step] : kernels) {
        for (const auto& k : all) {
            for (int trial = 0; trial < 50; ++trial) {
                // Covers one to four steps per row.
                const size_t columns = step * (1 + trial % 4);
                std::vector<uint8_t> y(2 * columns), cb(columns / 2), cr(columns / 2);
                // The first two trials fill all planes with 0 and then 255, the extremes where
                // clamping matters; later ones are random.
                for (auto* v : {&y, &cb, &cr})
                    for (auto& b : *v) b = trial < 2 ? static_cast<uint8_t>(trial * 255) : static_cast<uint8_t>(rng());
                // Room for two RGBA rows, both starting as zeros. In a single-row trial the second
                // half must stay zero, so a kernel that writes past its row shows up as a
                // difference.
                std::vector<uint8_t> want(8 * columns), got(8 * columns);
                // Every fifth trial passes null second rows, the form used for the last row of a
                // picture with an odd height.
                const bool single = trial % 5 == 0;
                auto rows = [&](std::vector<uint8_t>& out) {
                    return RowPair{{y.data(), single ? nullptr : y.data() + columns}, cb.data(), cr.data(),
                                   {out.data(), single ? nullptr : out.data() + 4 * columns}};
                };
                yuv8_rows_scalar(rows(want), 0, columns, k);
                kernel(rows(got), columns, k);
                ASSERT_EQ(got, want) << "step " << step << " trial " << trial;
            }
        }
    }
}

TEST(ToRgba, WholeFramesMatchTheScalarRuleAtEdgeSizes) {
    uint32_t seed = 1;
    // The widths lie on and around multiples of 16 and 32, so rows end in scalar tails of
    // different lengths, or in none. Odd heights leave a last row without a partner.
    for (uint32_t width : {1u, 2u, 15u, 16u, 17u, 31u, 33u, 47u, 64u, 65u, 97u})
        for (uint32_t height : {1u, 2u, 3u, 5u, 8u}) {
            // A new seed for each size also alternates the range and steps through three matrix
            // values, so sizes and colour rules are mixed.
            ++seed;
            const VideoFrame f = testing::random_frame(width, height, seed, seed % 2 == 0,
                                                       static_cast<ColorMatrix>(seed % 3));
            ASSERT_EQ(convert(f), convert_scalar(f)) << width << "x" << height;
        }
}

// The frame's samples as 16-bit words: 8-bit ones as they are, or 10-bit ones shifted up two bits
// with random low bits and stray bits above the tenth, which conversion drops.
// The frame as 10-bit words, with random bits below and above the 8-bit value.
VideoFrame widened(const VideoFrame& f, std::mt19937& rng) {
    VideoFrame wide = f;
    wide.format = PixelFormat::Yuv420p10;
    for (int p = 0; p < 3; ++p) {
        // The six extra bytes make the pitch differ from the packed width, so code that ignores
        // the stride reads the wrong samples.
        wide.strides[p] = 2 * f.strides[p] + 6;
        wide.planes[p].assign(wide.strides[p] * plane_rows(f, p), 0);
        for (uint32_t y = 0; y < plane_rows(f, p); ++y)
            for (uint32_t x = 0; x < plane_width(f, p); ++x) {
                uint32_t v = f.planes[p][y * f.strides[p] + x];
                // The 8-bit value lands in bits 2 to 9, with random bits in 0 to 1 and 10 to 15. A
                // sample of 81 becomes 324 to 327 plus stray high bits, and must come back as 81.
                v = v << 2 | (rng() & 3) | (rng() & 0xFC00);
                // Low byte first: the samples are stored as little-endian words.
                wide.planes[p][y * wide.strides[p] + 2 * x] = static_cast<uint8_t>(v);
                wide.planes[p][y * wide.strides[p] + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
    }
    return wide;
}

TEST(ToRgba, WideSamplesConvertAsTheirEightBitValues) {
    std::mt19937 rng(3);
    uint32_t seed = 100;
    for (uint32_t width : {1u, 15u, 16u, 17u, 33u, 97u})
        for (uint32_t height : {1u, 2u, 5u}) {
            ++seed;
            const VideoFrame f = testing::random_frame(width, height, seed, seed % 2 == 0);
            // The reference is the scalar result of the original 8-bit frame, so none of the
            // random extra bits may reach the output.
            ASSERT_EQ(convert(widened(f, rng)), convert_scalar(f)) << width << "x" << height;
        }
}

TEST(NarrowWords, VectorKernelMatchesTheScalarRule) {
    std::mt19937 rng(11);
    for (const int shift : {0, 2})
        for (const size_t n : {16u, 48u, 160u}) {
            // Lengths are multiples of 16 and the words are fully random, so the kernel must also
            // agree with the scalar rule on bits above the sample.
            std::vector<uint8_t> words(2 * n), want(n), got(n);
            for (auto& b : words) b = static_cast<uint8_t>(rng());
            narrow_words_scalar(words.data(), want.data(), n, shift);
            simd::narrow_words_sse2(words.data(), got.data(), n, shift);
            ASSERT_EQ(got, want) << "shift " << shift << " n " << n;
        }
}

TEST(PackedRow, GivesTheBytesOfTheMatchingByteFormat) {
    std::mt19937 rng(5);
    const VideoFrame f = testing::random_frame(7, 3, 9);
    const VideoFrame ten = widened(f, rng);
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < plane_rows(f, p); ++y) {
            const auto want = packed_row(f, p, y);
            const std::vector<uint8_t> bytes(want.begin(), want.end());
            ASSERT_EQ(bytes.size(), plane_width(f, p));
            // The same address proves that the row is a view into the plane, so it must not
            // outlive the frame or a resize of that plane.
            ASSERT_EQ(want.data(), f.planes[p].data() + y * f.strides[p]);
            const auto words = packed_row(ten, p, y);
            ASSERT_EQ(words.data(), ten.planes[p].data() + y * ten.strides[p]);  // the stored words, not a copy
            EXPECT_EQ(words.size(), 2u * plane_width(f, p));
        }
}

TEST(ToRgba, BandsThroughTheExecutorGiveTheSerialBytes) {
    const struct {
        uint32_t width, height;
        uint64_t threads;
        // The band count of each loop the executor is expected to run; an empty list means the
        // work stays on the caller. 512 x 512 is exactly 262144 pixels and is split, while 700 x
        // 400 is larger but has only one thread. With 3 threads, 511 rows over 6 bands is 85.2,
        // taken up to the even 86, which leaves 81 rows for the last band.
        std::vector<uint64_t> loops;
    } cases[] = {
        {512, 512, 4, {8}},    // 64-row bands
        {512, 512, 16, {32}},  // never under 16 rows
        {640, 360, 8, {}},     // under 262144 pixels: on the caller
        {520, 511, 3, {6}},    // 86-row bands, the last one shorter
        {700, 400, 1, {}},
    };
    for (const auto& c : cases) {
        const VideoFrame f = testing::random_frame(c.width, c.height, c.width + c.height);
        RecordingExecutor executor(c.threads);
        EXPECT_EQ(convert(f, &executor), convert(f)) << c.width << "x" << c.height;
        EXPECT_EQ(executor.loops, c.loops) << c.width << "x" << c.height;
    }
}

TEST(ToRgba, CopiesRgbaRowsAtTheirPitch) {
    for (uint64_t stride : {uint64_t{4}, uint64_t{12}, uint64_t{20}}) {  // too small, exact, padded
        VideoFrame f;
        f.format = PixelFormat::Rgba8;
        f.width = 3;
        f.height = 2;
        f.strides[0] = stride;
        // A row of 3 pixels needs 12 bytes, so a stride of 4 is expected to be read as 12, while
        // 20 leaves 8 bytes of padding to skip.
        const uint64_t pitch = std::max<uint64_t>(stride, 12);
        f.planes[0].resize(pitch * 2);
        // Numbering the bytes makes each one distinct, so a row read from the wrong offset cannot
        // match by chance.
        std::iota(f.planes[0].begin(), f.planes[0].end(), uint8_t{0});
        std::vector<uint8_t> want(f.planes[0].begin(), f.planes[0].begin() + 12);
        want.insert(want.end(), f.planes[0].begin() + pitch, f.planes[0].begin() + pitch + 12);
        EXPECT_EQ(convert(f), want) << stride;
    }
}

TEST(ShowFrame, KeepsTheFrameUnconvertedAndBumpsTheSerial) {
    VideoFrame f = testing::random_frame(20, 6, 3);
    f.pts = 40'000;
    // Taken before the move, since f no longer holds the plane afterwards; the same address later
    // proves that the samples were moved.
    const uint8_t* luma = f.planes[0].data();
    RgbaImage image{std::vector<uint8_t>(10000, 7), 0, 4, 1, 1, {}};
    show_frame(std::move(f), image);
    EXPECT_EQ(image.serial, 5u);
    EXPECT_TRUE(image.pixels.empty());  // an RGBA picture it held before is gone
    EXPECT_TRUE(image.holds_frame());
    EXPECT_EQ(image.frame.planes[0].data(), luma);  // no copy of the samples
    EXPECT_EQ(image.pts, 40'000);
    EXPECT_EQ(image.width, 20u);
    EXPECT_EQ(image.height, 6u);
}

TEST(ToRgbaDeathTest, BrokenPreconditionsStop) {
    const VideoFrame f = testing::random_frame(4, 4, 1);
    // A 4 x 4 picture needs 64 bytes, so 63 is one short; 32 bytes hold exactly two rows.
    std::vector<uint8_t> small(63), band(32);
    EXPECT_DEATH(to_rgba(f, small, nullptr), "output buffer too small");
    // Row 1 is the second of a pair sharing chroma, so a band may not start there. The next call
    // runs past row 4, and the one after covers row 0 alone, which needs 16 bytes and not 32.
    EXPECT_DEATH(rows_to_rgba(f, band, 1, 3), "bad row band");
    EXPECT_DEATH(rows_to_rgba(f, band, 2, 6), "bad row band");
    EXPECT_DEATH(rows_to_rgba(f, band, 0, 1), "output band has the wrong size");
    VideoFrame short_plane = f;
    // Two bytes cannot hold the two chroma rows of this picture. The output below has the right
    // size, so the plane check is the one that stops.
    short_plane.planes[2].resize(2);
    std::vector<uint8_t> out(64);
    EXPECT_DEATH(to_rgba(short_plane, out, nullptr), "picture plane too short");
}

}  // namespace
}  // namespace kwz::core
