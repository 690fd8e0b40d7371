#pragma once
// What the VP9 adapter reads of a packet before the library sees it: the frames of a
// superframe and the start of each frame's uncompressed header.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kwz-core/src/error.h"

namespace kwz::vp9 {

struct FrameSlice {
    size_t offset = 0;
    size_t length = 0;
    friend bool operator==(const FrameSlice&, const FrameSlice&) = default;
};

// The frames of a packet by its superframe index; the whole packet is one frame when it has
// no usable index. Frames whose bytes run past the packet are left out.
std::vector<FrameSlice> split_superframe(std::span<const uint8_t> packet);

struct ColourConfig {
    uint8_t colour_space = 0;  // 0 unspecified ... 7 RGB
    uint8_t colour_range = 0;  // 1 full range
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct FrameHeader {
    bool show_existing_frame = false;
    bool key_frame = false;
    bool unsupported_format = false;   // profile 1 or 3, 12-bit or RGB
    std::optional<ColourConfig> colour;  // key frames, and intra-only frames above profile 0
    std::optional<FrameSize> size;       // absent when the frame takes its size from a reference
};

// Reads the uncompressed header as far as the frame size.
std::expected<FrameHeader, core::DecodeError> peek_frame_header(std::span<const uint8_t> frame);

}  // namespace kwz::vp9
