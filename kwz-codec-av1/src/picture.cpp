/*
 * Turns a decoded dav1d picture into a VideoFrame that owns its samples. frame_from_picture first
 * refuses depths, layouts and sizes the later steps can't handle, then copies the planes through
 * copy_plane, or fills mid-grey chroma for 4:0:0, and last sets the strides, timestamp, format and
 * colour fields. Rows are stored without padding, so the frame's strides follow from its width and
 * not from the source strides.
 */
#include "kwz-codec-av1/src/picture.h"

#include <cstring>
#include <string>

namespace kwz::av1 {
namespace {

using core::ColorMatrix;
using core::DecodeError;

ColorMatrix matrix_of(const Dav1dPicture& p) {
    if (!p.seq_hdr) return ColorMatrix::Bt709;
    switch (p.seq_hdr->mtrx) {
        case DAV1D_MC_BT709: return ColorMatrix::Bt709;
        case DAV1D_MC_BT470BG:
        case DAV1D_MC_BT601: return ColorMatrix::Bt601;
        case DAV1D_MC_BT2020_NCL:
        case DAV1D_MC_BT2020_CL: return ColorMatrix::Bt2020;
        // For other codes the size decides, and one side is enough: 64x720 gives Bt709, 720x576
        // gives Bt601.
        default: return p.p.w >= 1280 || p.p.h >= 720 ? ColorMatrix::Bt709 : ColorMatrix::Bt601;
    }
}

// Chroma of a monochrome picture: every sample the middle of the range.
std::vector<uint8_t> neutral_plane(uint32_t bytes_per_sample, uint64_t samples) {
    if (bytes_per_sample == 1) return std::vector<uint8_t>(samples, 128);
    std::vector<uint8_t> out(samples * 2);
    // The middle of the 10-bit range is 512, or 0x200, stored low byte first as 0x00, 0x02.
    for (uint64_t i = 0; i < samples; ++i) {
        out[2 * i] = 512 & 0xFF;
        out[2 * i + 1] = 512 >> 8;
    }
    return out;
}

}  // namespace

std::expected<std::vector<uint8_t>, DecodeError> copy_plane(const Dav1dPicture& picture, int plane,
                                                            uint32_t bytes_per_sample, uint32_t row_width,
                                                            uint32_t rows) {
    const auto* base = static_cast<const uint8_t*>(picture.data[plane]);
    if (!base) return std::unexpected(DecodeError::invalid("AV1 picture without data"));
    // dav1d keeps two strides: one for luma and one shared by both chroma planes.
    const ptrdiff_t stride = picture.stride[plane == 0 ? 0 : 1];
    const uint64_t row_bytes = uint64_t{row_width} * bytes_per_sample;
    std::vector<uint8_t> out(row_bytes * rows);
    // The row offset is signed, so a negative stride steps backwards from base.
    for (uint32_t r = 0; r < rows; ++r) std::memcpy(out.data() + r * row_bytes, base + static_cast<ptrdiff_t>(r) * stride, row_bytes);
    return out;
}

std::expected<core::VideoFrame, DecodeError> frame_from_picture(const Dav1dPicture& picture) {
    const Dav1dPictureParameters& p = picture.p;
    if (p.bpc != 8 && p.bpc != 10) return std::unexpected(DecodeError::unsupported("AV1 bit depth " + std::to_string(p.bpc)));
    if (p.layout != DAV1D_PIXEL_LAYOUT_I420 && p.layout != DAV1D_PIXEL_LAYOUT_I400)
        return std::unexpected(DecodeError::unsupported("AV1 4:2:2 / 4:4:4"));
    // Must come before the casts to unsigned, which would turn a negative size into a huge one.
    if (p.w <= 0 || p.h <= 0) return std::unexpected(DecodeError::invalid("AV1 picture without data"));
    const uint32_t b = p.bpc == 8 ? 1 : 2;
    const uint32_t w = static_cast<uint32_t>(p.w), h = static_cast<uint32_t>(p.h);
    // Chroma sizes round up, so an odd edge keeps its sample: 5x3 luma has 3x2 chroma.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    core::VideoFrame frame;
    auto luma = copy_plane(picture, 0, b, w, h);
    if (!luma) return std::unexpected(std::move(luma.error()));
    frame.planes[0] = std::move(*luma);
    for (int plane = 1; plane < 3; ++plane) {
        if (p.layout == DAV1D_PIXEL_LAYOUT_I400) {
            frame.planes[plane] = neutral_plane(b, uint64_t{cw} * ch);
            continue;
        }
        auto chroma = copy_plane(picture, plane, b, cw, ch);
        if (!chroma) return std::unexpected(std::move(chroma.error()));
        frame.planes[plane] = std::move(*chroma);
    }
    frame.strides = {uint64_t{w} * b, uint64_t{cw} * b, uint64_t{cw} * b};
    frame.pts = picture.m.timestamp;
    frame.width = w;
    frame.height = h;
    // Without a sequence header the range is taken as limited.
    frame.full_range = picture.seq_hdr && picture.seq_hdr->color_range;
    frame.format = b == 1 ? core::PixelFormat::Yuv420p8 : core::PixelFormat::Yuv420p10;
    frame.matrix = matrix_of(picture);
    return frame;
}

}  // namespace kwz::av1
