#pragma once
// Pictures of the platform's hardware decoder: one NV12 or P010 output buffer cropped and
// copied into a VideoFrame, or tone-mapped to RGBA for PQ and HLG pictures.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kwz-core/src/error.h"
#include "kwz-core/src/picture.h"

namespace kwz::platform_video {

// What the stream's sequence parameter set says of its pictures.
struct PictureDescription {
    uint32_t width = 0;   // coded size in luma samples
    uint32_t height = 0;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;  // conformance window in luma samples
    bool full_range = false;
    uint8_t transfer = 2;  // transfer_characteristics; 2 is unspecified
    uint8_t matrix = 2;    // matrix_coeffs
};

// The output buffer layout: luma rows, then interleaved chroma rows, both `stride` bytes
// apart. time is the sample's time in 100-nanosecond units.
std::expected<core::VideoFrame, core::DecodeError> frame_from_buffer(std::span<const uint8_t> buffer, uint64_t stride,
                                                                     bool ten_bit, const PictureDescription& description,
                                                                     std::optional<int64_t> time);

}  // namespace kwz::platform_video
