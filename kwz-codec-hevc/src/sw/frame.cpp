#include "kwz-codec-hevc/src/sw/frame.h"

#include <algorithm>

namespace kwz::hevc::frame {

core::VideoFrame to_video_frame(const HevcPicture& picture, const Sps& sps, std::shared_ptr<const void> owner) {
    core::VideoFrame f;
    const Plane& luma = picture.planes[0];
    // The window comes from the picture's own SPS; clamp anyway so no row is read past a plane.
    const uint32_t left = std::min(sps.conf_win_left, luma.width), top = std::min(sps.conf_win_top, luma.height);
    const uint32_t w = (luma.width - left - std::min(sps.conf_win_right, luma.width - left)) & ~1u;
    const uint32_t h = (luma.height - top - std::min(sps.conf_win_bottom, luma.height - top)) & ~1u;
    f.width = w;
    f.height = h;
    f.full_range = sps.colour.video_full_range_flag != 0;
    f.matrix = core::matrix_from_coefficients(sps.colour.matrix_coeffs);
    // The samples are bytes or little-endian 16-bit words already: the frame views the picture's rows.
    const bool bytes = picture.bit_depth == 8;
    f.format = bytes ? core::PixelFormat::Yuv420p8 : core::PixelFormat::Yuv420p10;
    const size_t sample = bytes ? 1 : 2;
    for (int c = 0; c < 3; ++c) {
        const Plane& p = picture.planes[c];
        const uint32_t cw = c ? w / 2 : w, ch = c ? h / 2 : h;
        const uint32_t x0 = c ? left / 2 : left, y0 = c ? top / 2 : top;
        f.strides[c] = uint64_t(p.stride) * sample;
        const size_t size = ch == 0 ? 0 : (ch - 1) * f.strides[c] + cw * sample;
        const uint8_t* first = p.row<uint8_t>(0) + (size_t(y0) * p.stride + x0) * sample;
        f.planes[c] = core::Plane::view(first, size, owner);
    }
    return f;
}

}  // namespace kwz::hevc::frame
