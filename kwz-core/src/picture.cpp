/*
 * Answers layout and colour questions about decoded frames, and puts a frame into the player's
 * image or takes it out. The row functions derive everything from the frame's format, size and
 * strides, so those must agree with the planes.
 */
#include "kwz-core/src/picture.h"

#include <utility>

#include "kwz-core/src/color.h"

namespace kwz::core {

std::string_view debug_name(PixelFormat format) {
    switch (format) {
        case PixelFormat::Yuv420p8: return "Yuv420p8";
        case PixelFormat::Yuv420p10: return "Yuv420p10";
        case PixelFormat::Rgba8: return "Rgba8";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

uint32_t bytes_per_sample(PixelFormat format) {
    switch (format) {
        case PixelFormat::Yuv420p8: return 1;
        case PixelFormat::Rgba8: return 4;
        case PixelFormat::Yuv420p10: return 2;
    }
    return 1;
}

// Halves round up so that an odd last column keeps its chroma: a width of 5 gives 3 chroma
// samples.
uint32_t plane_width(const VideoFrame& frame, int plane) { return plane == 0 ? frame.width : (frame.width + 1) / 2; }

uint32_t plane_rows(const VideoFrame& frame, int plane) { return plane == 0 ? frame.height : (frame.height + 1) / 2; }

// The span leaves out the stride's padding: a Yuv420p10 row 5 wide is 10 bytes of luma or 6 of
// chroma. Neither plane nor y is checked here.
std::span<const uint8_t> packed_row(const VideoFrame& frame, int plane, uint32_t y) {
    const uint8_t* row = frame.planes[plane].data() + y * frame.strides[plane];
    return {row, size_t{plane_width(frame, plane)} * bytes_per_sample(frame.format)};
}

LumaWeights luma_weights(ColorMatrix matrix) {
    switch (matrix) {
        case ColorMatrix::Bt601: return {0.299, 0.114, 0.587};
        case ColorMatrix::Bt709: return {0.2126, 0.0722, 0.7152};
        case ColorMatrix::Bt2020: return {0.2627, 0.0593, 0.678};
    }
    return {0.2126, 0.0722, 0.7152};
}

ColorMatrix matrix_from_coefficients(uint8_t code) {
    switch (code) {
        case 5:
        case 6: return ColorMatrix::Bt601;
        case 9:
        case 10: return ColorMatrix::Bt2020;
        default: return ColorMatrix::Bt709;
    }
}

void show_frame(VideoFrame frame, RgbaImage& image) {
    image.pixels.clear();
    image.width = frame.width;
    image.height = frame.height;
    image.pts = frame.pts;
    image.frame = std::move(frame);
    image.serial += 1;
}

// The old serial is read before the assignment replaces the image, so the count goes on instead of
// restarting.
void clear_picture(RgbaImage& image) { image = RgbaImage{{}, 0, image.serial + 1, 0, 0, {}}; }

}  // namespace kwz::core
