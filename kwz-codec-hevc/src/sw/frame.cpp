#include "kwz-codec-hevc/src/sw/frame.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::frame {

core::VideoFrame to_video_frame(const HevcPicture& picture, const Sps& sps) {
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
    const int bytes = eight ? 1 : 2;
    for (int c = 0; c < 3; ++c) {
        const Plane& p = picture.planes[c];
        const uint32_t cw = c ? w / 2 : w, ch = c ? h / 2 : h;
        const uint32_t x0 = c ? left / 2 : left, y0 = c ? top / 2 : top;
        f.strides[c] = uint64_t(cw) * bytes;
        // Rows are appended to reserved storage: filling the plane with zeros first would
        // cost as much as the copy itself.
        auto& out = f.planes[c].owned();
        out.reserve(size_t(f.strides[c]) * ch);
        uint8_t row[16384];  // the widest picture the SPS parser accepts
        for (uint32_t y = 0; y < ch; ++y) {
            const uint16_t* src = p.row(y0 + y) + x0;
            if (eight) {
                dsp::table().narrow_row(row, src, cw);
                out.insert(out.end(), row, row + cw);
            } else {
                const auto* bytes = reinterpret_cast<const uint8_t*>(src);  // little-endian host
                out.insert(out.end(), bytes, bytes + size_t(cw) * 2);
            }
        }
    }
    return f;
}

}  // namespace kwz::hevc::frame
