#pragma once
// Decoded pictures as every video decoder hands them out, and the RGBA picture the player shows.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-core/src/plane.h"

namespace kwz::core {

enum class PixelFormat : uint8_t {
    Yuv420p8 = 0,     // one byte per sample
    Yuv420p10 = 1,    // little-endian 16-bit words holding 0..1023, not shifted up
    Rgba8 = 2,        // packed RGBA rows in the first plane
};
std::string_view debug_name(PixelFormat format);
// Bytes per stored sample (per pixel for Rgba8).
uint32_t bytes_per_sample(PixelFormat format);

enum class ColorMatrix : uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };

// Luma weights of each matrix: Kg = 1 - Kr - Kb.
struct LumaWeights {
    double kr, kb, kg;
};
LumaWeights luma_weights(ColorMatrix matrix);

// The matrix named by a stream's matrix_coefficients code (ITU-T H.273); unknown codes are BT.709.
ColorMatrix matrix_from_coefficients(uint8_t code);

// One decoded picture, handed over by value. Chroma planes of the 4:2:0 formats have
// half the width and height, rounded up. Producers size every plane to hold all its rows:
// at least (rows - 1) * stride + row bytes. A plane may view a decoder's picture buffer.
struct VideoFrame {
    std::array<Plane, 3> planes;                 // Y, Cb, Cr
    std::array<uint64_t, 3> strides{};           // bytes per row
    int64_t pts = 0;                             // microseconds
    uint32_t width = 0;
    uint32_t height = 0;
    bool full_range = false;
    PixelFormat format = PixelFormat::Yuv420p8;
    ColorMatrix matrix = ColorMatrix::Bt709;
};

// The picture the player shows. A decoded video picture is kept as its frame (views of the
// decoder's planes, which the decoder then leaves alone) and converted to RGBA only where it
// is drawn, at the size it is shown; other pictures (covers, icons) are RGBA pixels, width x
// height x 4 bytes, with an empty frame. serial goes up by one at every fill so a drawer can
// tell a new picture from an old one.
struct RgbaImage {
    std::vector<uint8_t> pixels;
    int64_t pts = 0;
    uint64_t serial = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    VideoFrame frame;  // the decoded picture, when the image is one

    bool holds_frame() const { return frame.width != 0; }
};

// Row y of a plane as the matching byte format stores it (yuv420p, yuv420p10le): a view of the
// stored bytes. Width and rows are the plane's own.
uint32_t plane_width(const VideoFrame& frame, int plane);
uint32_t plane_rows(const VideoFrame& frame, int plane);
std::span<const uint8_t> packed_row(const VideoFrame& frame, int plane, uint32_t y);

// Makes the decoded frame the image's picture and bumps its serial.
void show_frame(VideoFrame frame, RgbaImage& image);
// Leaves the image without a picture and bumps its serial.
void clear_picture(RgbaImage& image);

}  // namespace kwz::core
