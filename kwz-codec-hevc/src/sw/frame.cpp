#include "kwz-codec-hevc/src/sw/frame.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::frame {

namespace {

// Narrows 8-bit samples from their 16-bit words into owned rows. Rows are appended to reserved
// storage: filling the plane with zeros first would cost as much as the copy itself.
void narrow_rows(core::Plane& out, const Plane& p, uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows) {
    auto& bytes = out.owned();
    bytes.reserve(size_t(width) * rows);
    uint8_t row[16384];  // the widest picture the SPS parser accepts
    for (uint32_t y = 0; y < rows; ++y) {
        dsp::table().narrow_row(row, p.row(y0 + y) + x0, width);
        bytes.insert(bytes.end(), row, row + width);
    }
}

}  // namespace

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
    const bool eight = sps.bit_depth_luma == 8;
    f.format = eight ? core::PixelFormat::Yuv420p8 : core::PixelFormat::Yuv420p10;
    for (int c = 0; c < 3; ++c) {
        const Plane& p = picture.planes[c];
        const uint32_t cw = c ? w / 2 : w, ch = c ? h / 2 : h;
        const uint32_t x0 = c ? left / 2 : left, y0 = c ? top / 2 : top;
        if (eight) {
            f.strides[c] = cw;
            narrow_rows(f.planes[c], p, x0, y0, cw, ch);
            continue;
        }
        // The samples are little-endian 16-bit words already: the frame views the picture's rows.
        f.strides[c] = uint64_t(p.stride) * 2;
        const size_t bytes = ch == 0 ? 0 : (ch - 1) * f.strides[c] + size_t(cw) * 2;
        f.planes[c] = core::Plane::view(reinterpret_cast<const uint8_t*>(p.row(y0) + x0), bytes, owner);
    }
    return f;
}

}  // namespace kwz::hevc::frame
