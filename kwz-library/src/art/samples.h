#pragma once
// What the picture decoders hand to the shrinking step: interleaved 8-bit samples.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-library/src/art/art.h"

namespace kwz::library::art {

struct Samples {
    std::vector<uint8_t> bytes{};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
};

inline constexpr uint32_t kMaxSide = 16'384;
inline constexpr uint64_t kMaxPixels = 36'000'000;

// Checked on the headers, before any pixel memory exists.
inline bool size_allowed(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           uint64_t{width} * height <= kMaxPixels;
}

std::optional<Samples> decode_jpeg(std::span<const uint8_t> bytes);
std::optional<Samples> decode_png(std::span<const uint8_t> bytes);

// The full-size picture, colours premultiplied onto black and alpha made opaque.
RgbaPicture opaque_rgba(std::span<const uint8_t> samples, uint32_t width, uint32_t height, uint32_t channels);

}  // namespace kwz::library::art
