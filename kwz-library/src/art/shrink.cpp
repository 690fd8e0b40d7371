/*
 * Averages boxes of source pixels into a smaller, fully opaque RGBA picture. Both downscale_box
 * and fit_rgba run through shrink and differ only in the reader they pass: one premultiplies raw
 * samples, the other takes the stored colours as they stand. opaque_rgba uses the same
 * premultiplying at full size, with no averaging. No state is kept between calls.
 */
#include <algorithm>
#include <array>

#include "kwz-library/src/art/samples.h"

namespace kwz::library {

namespace {

using Rgb = std::array<uint32_t, 3>;

// One pixel of interleaved samples as colours premultiplied onto black.
Rgb premultiplied(const uint8_t* p, uint32_t channels) {
    const uint32_t grey = channels < 3;
    const uint32_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
    const uint32_t a = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
    // Adding 127 rounds to the nearest value: 200 at alpha 130 gives 26127 / 255 = 102, where
    // plain division gives 101. Alpha 255 leaves a colour unchanged.
    return {(r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255};
}

struct Range {
    uint64_t begin;
    uint64_t end;
};

// Source rows (or columns) [begin, end) of destination row i; neighbours may share one.
Range box_range(uint64_t i, uint64_t src, uint64_t dst) {
    const uint64_t begin = i * src / dst;
    // The end is rounded up so that no source row is skipped: 5 rows into 2 give [0, 3) and [2,
    // 5), sharing row 2. The lower limit of begin + 1 keeps a box from being empty.
    const uint64_t end = std::clamp(((i + 1) * src + dst - 1) / dst, begin + 1, src);
    return {begin, end};
}

uint32_t scaled_side(uint64_t side, uint64_t longer, uint32_t bound) {
    // 4000 by 3000 with bound 256 gives 256 by 192. A very thin side would round down to 0, so it
    // is held at 1; longer must not be 0.
    return static_cast<uint32_t>(std::max<uint64_t>(side * bound / longer, 1));
}

// Averages each box of the source through read (pixel pointer to red, green, blue).
template <typename Read>
RgbaPicture shrink(const uint8_t* src, uint32_t width, uint32_t height, uint32_t channels, uint32_t bound, Read read) {
    const uint64_t longer = std::max(width, height);
    RgbaPicture out{.width = scaled_side(width, longer, bound), .height = scaled_side(height, longer, bound)};
    out.pixels.resize(size_t{out.width} * out.height * 4);
    uint8_t* dst = out.pixels.data();
    for (uint32_t y = 0; y < out.height; ++y) {
        const Range rows = box_range(y, height, out.height);
        for (uint32_t x = 0; x < out.width; ++x) {
            const Range cols = box_range(x, width, out.width);
            // 64-bit sums: a box can hold millions of pixels when the bound is tiny.
            std::array<uint64_t, 3> sum{};
            for (uint64_t sy = rows.begin; sy < rows.end; ++sy) {
                const uint8_t* p = src + (sy * width + cols.begin) * channels;
                for (uint64_t sx = cols.begin; sx < cols.end; ++sx, p += channels) {
                    const Rgb c = read(p);
                    for (int k = 0; k < 3; ++k) sum[k] += c[k];
                }
            }
            // Never 0 for a non-empty source, since box_range gives at least one row and one
            // column.
            const uint64_t n = (rows.end - rows.begin) * (cols.end - cols.begin);
            for (int k = 0; k < 3; ++k) *dst++ = static_cast<uint8_t>(sum[k] / n);
            *dst++ = 255;
        }
    }
    return out;
}

}  // namespace

RgbaPicture downscale_box(std::span<const uint8_t> samples, uint32_t width, uint32_t height, uint32_t channels,
                          uint32_t bound) {
    return shrink(samples.data(), width, height, channels, bound,
                  [channels](const uint8_t* p) { return premultiplied(p, channels); });
}

RgbaPicture fit_rgba(const RgbaPicture& picture, uint32_t bound) {
    const uint32_t longer = std::max({picture.width, picture.height, 1u});
    // A bound of 0 means no limit, and a picture is never enlarged. The 1u lets an empty 0 by 0
    // picture return here, before shrink would divide by its longer side.
    if (bound == 0 || bound >= longer) return picture;
    return shrink(picture.pixels.data(), picture.width, picture.height, 4, bound,
                  [](const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; });
}

namespace art {

RgbaPicture opaque_rgba(std::span<const uint8_t> samples, uint32_t width, uint32_t height, uint32_t channels) {
    RgbaPicture out{.width = width, .height = height};
    const size_t count = size_t{width} * height;
    out.pixels.resize(count * 4);
    uint8_t* dst = out.pixels.data();
    // The loop stops only on exact equality, so samples must hold at least width * height *
    // channels bytes.
    for (const uint8_t* p = samples.data(); p != samples.data() + count * channels; p += channels) {
        for (const uint32_t c : premultiplied(p, channels)) *dst++ = static_cast<uint8_t>(c);
        *dst++ = 255;
    }
    return out;
}

}  // namespace art

}  // namespace kwz::library
