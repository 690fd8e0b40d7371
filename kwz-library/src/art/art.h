#pragma once
// Cover, folder and poster pictures: JPEG or PNG bytes, or a decoded video picture, turned
// into small RGB thumbnails. Every refusal (unknown format, hostile size, broken data) is none.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-core/src/picture.h"

namespace kwz::library {

inline constexpr uint32_t kCoverBound = 144;
inline constexpr uint32_t kPosterBound = 320;

// 4 bytes per pixel (red, green, blue, alpha), rows packed top to bottom.
struct RgbaPicture {
    std::vector<uint8_t> pixels{};
    uint32_t width = 0;
    uint32_t height = 0;
};

// 3 bytes per pixel (red, green, blue), rows packed; what the thumbnail records store.
struct Thumbnail {
    std::vector<uint8_t> rgb{};
    uint16_t width = 0;
    uint16_t height = 0;
};

// Decodes a JPEG or PNG (told by its first bytes) onto black, shrunk so its longer side
// fits bound (0: never shrunk). Alpha is 255 in every pixel of the result.
std::optional<RgbaPicture> decode_cover_image(std::span<const uint8_t> bytes, uint32_t bound);

// Box-filters interleaved 8-bit samples (channels 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) so the
// longer side becomes bound, colours premultiplied by their alpha.
RgbaPicture downscale_box(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                          uint32_t channels, uint32_t bound);

// A picture shrunk to fit bound with its colours as they are, or an unchanged copy.
RgbaPicture fit_rgba(const RgbaPicture& picture, uint32_t bound);

std::optional<Thumbnail> cover_thumbnail(std::span<const uint8_t> bytes);
Thumbnail poster_from_frame(const core::VideoFrame& frame);

}  // namespace kwz::library
