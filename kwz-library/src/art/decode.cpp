/*
 * Turns encoded cover bytes or a decoded video frame into small RGB thumbnails. The leading bytes
 * pick the JPEG or PNG decoder, and the samples it returns must fill their stated size before they
 * are shrunk or widened to opaque RGBA. Covers and posters then both lose their alpha channel on
 * the way to a thumbnail.
 */
#include <algorithm>
#include <cstring>

#include "kwz-core/src/color.h"
#include "kwz-library/src/art/samples.h"

namespace kwz::library {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::optional<art::Samples> decode_samples(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) return std::nullopt;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return art::decode_jpeg(bytes);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return art::decode_png(bytes);
    return std::nullopt;
}

Thumbnail without_alpha(const RgbaPicture& picture) {
    // Both callers pass pictures already fitted to 144 or 320, so the sides fit 16 bits.
    Thumbnail out{.width = static_cast<uint16_t>(picture.width), .height = static_cast<uint16_t>(picture.height)};
    out.rgb.reserve(picture.pixels.size() / 4 * 3);
    for (size_t i = 0; i + 4 <= picture.pixels.size(); i += 4)
        out.rgb.insert(out.rgb.end(), picture.pixels.begin() + i, picture.pixels.begin() + i + 3);
    return out;
}

}  // namespace

std::optional<RgbaPicture> decode_cover_image(std::span<const uint8_t> bytes, uint32_t bound) {
    const std::optional<art::Samples> s = decode_samples(bytes);
    // The product is taken in size_t so it can't wrap at 32 bits; a shorter buffer would be read
    // past its end.
    if (!s || s->channels < 1 || s->channels > 4 ||
        s->bytes.size() < size_t{s->width} * s->height * s->channels)
        return std::nullopt;
    // Only shrinks: with bound 144 a 300 by 200 picture is filtered down, while 100 by 80 keeps
    // its size.
    if (bound != 0 && bound < std::max(s->width, s->height))
        return downscale_box(s->bytes, s->width, s->height, s->channels, bound);
    return art::opaque_rgba(s->bytes, s->width, s->height, s->channels);
}

std::optional<Thumbnail> cover_thumbnail(std::span<const uint8_t> bytes) {
    const std::optional<RgbaPicture> picture = decode_cover_image(bytes, kCoverBound);
    if (!picture) return std::nullopt;
    return without_alpha(*picture);
}

Thumbnail poster_from_frame(const core::VideoFrame& frame) {
    RgbaPicture full{.width = frame.width, .height = frame.height};
    full.pixels.resize(size_t{frame.width} * frame.height * 4);
    core::to_rgba(frame, full.pixels);
    return without_alpha(fit_rgba(full, kPosterBound));
}

}  // namespace kwz::library
