/*
 * Tests the conversion of pictures built by hand, without running a decoder. FakePicture supplies
 * the sizes, strides, plane pointers and sequence header that frame_from_picture reads, and each
 * test changes the fields it is about. The cases cover row copying, neutral chroma, packed
 * strides, the choice of matrix and range, and the order and text of the refusals.
 */
#include <gtest/gtest.h>

#include "kwz-codec-av1/src/picture.h"

namespace kwz::av1 {
namespace {

using core::ColorMatrix;
using core::DecodeError;

// A picture whose planes all read the rows of one buffer (stride 0 repeats the first row).
struct FakePicture {
    // The planes start at bytes 0, 2048 and 4096 of this buffer. pic points into samples and seq
    // of the same object, so a plain copy would still point at the original's members.
    std::vector<uint8_t> samples = std::vector<uint8_t>(8192);
    Dav1dSequenceHeader seq{};
    Dav1dPicture pic{};

    FakePicture(int w, int h, int bpc, Dav1dPixelLayout layout, ptrdiff_t luma_stride = 0, ptrdiff_t chroma_stride = 0) {
        // Since 13 is odd, 256 bytes in a row all differ, so a row read from a wrong offset shows
        // up.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13 + 1);
        pic.p.w = w;
        pic.p.h = h;
        pic.p.bpc = bpc;
        pic.p.layout = layout;
        pic.stride[0] = luma_stride;
        pic.stride[1] = chroma_stride;
        for (int p = 0; p < 3; ++p) pic.data[p] = samples.data() + p * 2048;
        pic.m.timestamp = 1234;
        seq.mtrx = DAV1D_MC_UNKNOWN;
        pic.seq_hdr = &seq;
    }
};

TEST(Av1Picture, CopiesPlanesAndFillsMonochromeChroma) {
    // A stride of 7 for 5 pixels leaves two padding bytes a row, which the copy must drop: source
    // row 1 starts at byte 7, output row 1 at byte 5.
    FakePicture mono(5, 3, 8, DAV1D_PIXEL_LAYOUT_I400, 7);
    // Null chroma pointers must not matter for 4:0:0, as its chroma is made and not read.
    mono.pic.data[1] = mono.pic.data[2] = nullptr;
    auto f = frame_from_picture(mono.pic);
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(f->strides, (std::array<uint64_t, 3>{5, 3, 3}));
    ASSERT_EQ(f->planes[0].size(), 15u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(f->planes[0][y * 5 + x], mono.samples[y * 7 + x]);
    EXPECT_EQ(f->planes[1], std::vector<uint8_t>(6, 128));
    EXPECT_EQ(f->planes[2], std::vector<uint8_t>(6, 128));
    EXPECT_EQ(f->pts, 1234);
    EXPECT_EQ(f->format, core::PixelFormat::Yuv420p8);

    // A 3x1 picture has 2x1 chroma, so two samples of two bytes make the four bytes expected
    // below.
    FakePicture mono10(3, 1, 10, DAV1D_PIXEL_LAYOUT_I400);
    f = frame_from_picture(mono10.pic);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->planes[1], (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(f->format, core::PixelFormat::Yuv420p10);

    FakePicture yuv(3, 3, 8, DAV1D_PIXEL_LAYOUT_I420, 16, 9);
    f = frame_from_picture(yuv.pic);
    ASSERT_TRUE(f);
    for (int p = 1; p < 3; ++p) {
        ASSERT_EQ(f->planes[p].size(), 4u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(f->planes[p][y * 2 + x], yuv.samples[p * 2048 + y * 9 + x]);
    }
}

TEST(Av1Picture, StridesOfA10BitPicture) {
    // With stride 0 each row is read from the same 3840 luma or 1920 chroma bytes, so a full HD
    // picture fits the small buffer.
    FakePicture hd(1920, 1080, 10, DAV1D_PIXEL_LAYOUT_I420);
    auto f = frame_from_picture(hd.pic);
    ASSERT_TRUE(f);
    // Strides count bytes: 1920 * 2 for luma and 960 * 2 for chroma.
    EXPECT_EQ(f->strides, (std::array<uint64_t, 3>{3840, 1920, 1920}));
    EXPECT_EQ(f->planes[0].size(), 3840u * 1080);
    EXPECT_EQ(f->planes[2].size(), 1920u * 540);
}

TEST(Av1Picture, MatrixAndRangeFromTheSequenceHeader) {
    const struct {
        std::optional<Dav1dMatrixCoefficients> mtrx;  // none: no sequence header
        int w, h;
        ColorMatrix matrix;
    } cases[] = {
        {DAV1D_MC_BT709, 640, 480, ColorMatrix::Bt709},
        {DAV1D_MC_BT470BG, 1920, 1080, ColorMatrix::Bt601},
        {DAV1D_MC_BT601, 1920, 1080, ColorMatrix::Bt601},
        {DAV1D_MC_BT2020_NCL, 64, 64, ColorMatrix::Bt2020},
        {DAV1D_MC_BT2020_CL, 64, 64, ColorMatrix::Bt2020},
        {DAV1D_MC_UNKNOWN, 1280, 536, ColorMatrix::Bt709},
        {DAV1D_MC_UNKNOWN, 720, 576, ColorMatrix::Bt601},
        {DAV1D_MC_UNKNOWN, 64, 720, ColorMatrix::Bt709},
        {DAV1D_MC_IDENTITY, 720, 576, ColorMatrix::Bt601},
        {DAV1D_MC_FCC, 1920, 1080, ColorMatrix::Bt709},
        {std::nullopt, 64, 64, ColorMatrix::Bt709},
    };
    for (const auto& c : cases) {
        FakePicture p(c.w, c.h, 8, DAV1D_PIXEL_LAYOUT_I420);
        if (c.mtrx) {
            p.seq.mtrx = *c.mtrx;
            // The range flag is set just when there is a header, so full_range must equal
            // c.mtrx.has_value().
            p.seq.color_range = 1;
        } else {
            p.pic.seq_hdr = nullptr;
        }
        auto f = frame_from_picture(p.pic);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->matrix, c.matrix) << (c.mtrx ? int(*c.mtrx) : -1) << " " << c.w << "x" << c.h;
        EXPECT_EQ(f->full_range, c.mtrx.has_value());
    }
}

TEST(Av1Picture, Refusals) {
    // Both depth and layout are refused here; the expected error shows that depth is checked
    // first.
    FakePicture twelve(8, 8, 12, DAV1D_PIXEL_LAYOUT_I444);
    FakePicture i444(8, 8, 8, DAV1D_PIXEL_LAYOUT_I444);
    FakePicture i422(8, 8, 10, DAV1D_PIXEL_LAYOUT_I422);
    FakePicture no_luma(8, 8, 8, DAV1D_PIXEL_LAYOUT_I420);
    no_luma.pic.data[0] = nullptr;
    FakePicture no_cr(8, 8, 8, DAV1D_PIXEL_LAYOUT_I420);
    // Luma and the first chroma plane copy well before this one fails, and the result must still
    // be an error, not a partial frame.
    no_cr.pic.data[2] = nullptr;
    const std::pair<FakePicture*, DecodeError> cases[] = {
        {&twelve, DecodeError::unsupported("AV1 bit depth 12")},
        {&i444, DecodeError::unsupported("AV1 4:2:2 / 4:4:4")},
        {&i422, DecodeError::unsupported("AV1 4:2:2 / 4:4:4")},
        {&no_luma, DecodeError::invalid("AV1 picture without data")},
        {&no_cr, DecodeError::invalid("AV1 picture without data")},
    };
    for (const auto& [p, error] : cases) EXPECT_EQ(frame_from_picture(p->pic).error(), error);
}

}  // namespace
}  // namespace kwz::av1
