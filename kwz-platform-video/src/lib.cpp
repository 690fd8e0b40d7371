/*
 * Cuts the visible window out of a decoder buffer and packs it into planes without row padding.
 * frame_from_buffer first derives the window and the chroma start, then checks all of it against
 * the buffer, and only then copies rows. Ten-bit pictures that hdr_picture accepts are tone-mapped
 * afterwards, and one RGBA plane replaces the three.
 */
#include "kwz-platform-video/src/lib.h"

#include <algorithm>
#include <cstring>

#include "kwz-core/src/hdr.h"
#include "kwz-platform-video/src/deinterleave.h"

namespace kwz::platform_video {
namespace {

using core::DecodeError;

constexpr uint8_t transfer_pq = 16;

// rows x stride <= length, without overflow.
bool rows_fit(uint64_t rows, uint64_t stride, uint64_t length) {
    uint64_t bytes = 0;
    return !__builtin_mul_overflow(rows, stride, &bytes) && bytes <= length;
}

// The cuts are added in 64 bits so they cannot wrap. 1088 with cuts 0 and 8 gives 1080, an odd 521
// gives 520, and cuts that reach the size give 0.
uint32_t even_span(uint32_t size, uint32_t cut_a, uint32_t cut_b) {
    const uint64_t cut = uint64_t{cut_a} + cut_b;
    return cut >= size ? 0 : static_cast<uint32_t>(size - cut) & ~1u;
}

bool hdr_picture(const PictureDescription& d) {
    return (d.transfer == transfer_pq || d.transfer == core::transfer_hlg) && (d.matrix == 9 || d.matrix == 10);
}

}  // namespace

std::expected<core::VideoFrame, DecodeError> frame_from_buffer(std::span<const uint8_t> buffer, uint64_t stride,
                                                               bool ten_bit, const PictureDescription& d,
                                                               std::optional<int64_t> time) {
    // A zero stride would divide by zero below; as 1 it fails the row width check for any window
    // that is not empty.
    const uint64_t s = std::max<uint64_t>(stride, 1);
    const uint64_t length = buffer.size();
    const uint32_t w = even_span(d.width, d.left, d.right);
    const uint32_t h = even_span(d.height, d.top, d.bottom);
    // Chroma takes a third of the buffer, so two thirds of its rows are luma, including any
    // padding rows below the picture. With stride 1920 and 3133440 bytes that is row 1088; a top
    // cut of 8 moves the start to 1092.
    const uint64_t chroma_start = d.top / 2 + 2 * length / (3 * s);
    const uint64_t shift = ten_bit ? 1 : 0;
    // Rows are bounded by the buffer and row bytes by the stride. The copy loops rely on this and
    // check nothing themselves. A chroma pair holds two samples, hence the extra shift.
    if (!rows_fit(uint64_t{h} + d.top, s, length) || !rows_fit(chroma_start + h / 2, s, length) ||
        ((uint64_t{w} + d.left) << shift) > s || ((uint64_t{d.left} / 2 + w / 2) << (shift + 1)) > s)
        return std::unexpected(DecodeError::invalid("the decoder's picture is smaller than expected"));

    const uint64_t b = ten_bit ? 2 : 1;
    const uint64_t cw = w / 2, ch = w == 0 ? 0 : h / 2;
    const uint64_t rows = w == 0 ? 0 : h;  // a window one sample wide leaves nothing to copy
    core::VideoFrame f;
    f.planes[0].resize(uint64_t{w} * h * b);
    f.planes[1].resize(cw * ch * b);
    f.planes[2].resize(cw * ch * b);
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* row = buffer.data() + (d.top + r) * s + uint64_t{d.left} * b;
        uint8_t* out = f.planes[0].data() + r * w * b;
        if (ten_bit)
            shift_p010_sse2(row, out, w);
        else
            std::memcpy(out, row, w);
    }
    for (uint64_t k = 0; k < ch; ++k) {
        // Halving before doubling keeps the offset on a whole pair: a left cut of 5 skips 2 pairs,
        // 4 bytes at 8 bits.
        const uint8_t* row = buffer.data() + (chroma_start + k) * s + uint64_t{d.left / 2} * 2 * b;
        uint8_t* cb = f.planes[1].data() + k * cw * b;
        uint8_t* cr = f.planes[2].data() + k * cw * b;
        if (ten_bit)
            split_p010_sse2(row, cb, cr, cw);
        else
            split_nv12_sse2(row, cb, cr, cw);
    }
    f.strides = {w * b, cw * b, cw * b};
    // From 100-nanosecond units back to microseconds; a missing time becomes 0.
    f.pts = time ? *time / 10 : 0;
    f.width = w;
    f.height = h;
    f.full_range = d.full_range;
    f.format = ten_bit ? core::PixelFormat::Yuv420p10 : core::PixelFormat::Yuv420p8;
    f.matrix = core::matrix_from_coefficients(d.matrix);
    if (ten_bit && hdr_picture(d)) {
        std::vector<uint8_t> rgba(uint64_t{w} * h * 4);
        // Tone mapping reads the planes, strides and matrix set above, so they may be replaced
        // only after it.
        core::tone_map_to_rgba(f, d.transfer, rgba);
        f.planes = {std::move(rgba), {}, {}};
        f.strides = {uint64_t{w} * 4, 0, 0};
        f.format = core::PixelFormat::Rgba8;
    }
    return f;
}

}  // namespace kwz::platform_video
