/*
 * Tone maps 10-bit 4:2:0 pictures to RGBA bytes. The entry point checks the format and buffer
 * sizes, builds two lookup tables for the call, and lets bands of rows share one read-only Mapper.
 * Each pixel goes from YCbCr to an RGB signal, through a table to linear light, through gain, knee
 * and primaries, and through the second table to bytes. The size checks must come first, because
 * the pixel code reads the planes without bounds checks.
 */
#include "kwz-core/src/hdr.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kwz-core/src/fatal.h"

namespace kwz::core {
namespace {

constexpr uint32_t band_rows = 16;

using LinearTable = std::array<float, 1024>;  // signal level -> linear light, 1.0 = reference white
using SrgbTable = std::array<uint8_t, 4096>;  // linear light 0..1 in 12 bits -> sRGB byte

float pq_to_linear(float e) {
    const float n = std::pow(e, 0.012683313f);
    // The max keeps the base of the power from going negative near black. Signal 0 gives 0 and
    // signal 1 gives 10000 / 203, about 49.3 times reference white.
    const float v = std::pow(std::max(n - 0.8359375f, 0.0f) / (18.8515625f - 18.6875f * n), 6.2773948f);
    return v * 10000.0f / 203.0f;
}

float hlg_to_linear(float e) {
    // Both branches meet at 1/12 for a signal of 0.5, and a signal of 1 gives 1. This is still
    // scene light; Mapper::pixel applies the gain that brings it to the reference white scale.
    if (e <= 0.5f) return e * e / 3.0f;
    return (std::exp((e - 0.55991073f) / 0.17883277f) + 0.28466892f) / 12.0f;
}

LinearTable linear_table(bool hlg) {
    LinearTable table;
    for (size_t i = 0; i < table.size(); ++i) {
        const float e = std::clamp(static_cast<float>(i) / 1023.0f, 0.0f, 1.0f);
        table[i] = hlg ? hlg_to_linear(e) : pq_to_linear(e);
    }
    return table;
}

SrgbTable srgb_table() {
    SrgbTable table;
    for (size_t j = 0; j < table.size(); ++j) {
        float v = std::min(static_cast<float>(j) / 4095.0f, 1.0f);
        v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        table[j] = static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
    }
    return table;
}

size_t quantise(float value, size_t top) {
    // Clamps before the cast, since converting a negative or too large float to size_t is
    // undefined. A value of 0.5 with top 1023 gives 512.
    return std::min(static_cast<size_t>(std::clamp(value, 0.0f, 1.0f) * static_cast<float>(top) + 0.5f), top);
}

float luminance(float r, float g, float b) { return 0.2627f * r + 0.678f * g + 0.0593f * b; }

struct Mapper {
    const VideoFrame& frame;
    bool hlg;
    LinearTable linear;
    SrgbTable srgb;

    uint32_t sample(int plane, uint64_t row, uint64_t column) const {
        // Strides count bytes and samples are little-endian words, hence twice the column.
        const uint8_t* p = frame.planes[plane].data() + row * frame.strides[plane] + 2 * column;
        return (p[0] | p[1] << 8) & 0x3FF;
    }

    void pixel(uint32_t x, uint32_t y, uint8_t* out) const {
        const float luma = static_cast<float>(sample(0, y, x));
        const float cb = static_cast<float>(sample(1, y / 2, x / 2)) - 512.0f;
        const float cr = static_cast<float>(sample(2, y / 2, x / 2)) - 512.0f;
        // Limited range maps luma 64 to 0 and 940 to 1; levels beyond these are clamped later by
        // quantise.
        const float yp = frame.full_range ? luma / 1023.0f : (luma - 64.0f) / 876.0f;
        const float s = frame.full_range ? 1023.0f : 896.0f;
        const float rp = yp + 1.4746f * cr / s;
        const float bp = yp + 1.8814f * cb / s;
        // Green is not coded, so it is solved from the luma equation using the red and blue just
        // found.
        const float gp = (yp - 0.2627f * rp - 0.0593f * bp) / 0.678f;
        float r = linear[quantise(rp, 1023)], g = linear[quantise(gp, 1023)], b = linear[quantise(bp, 1023)];
        if (hlg) {
            const float ys = luminance(r, g, b);
            // The gain comes from luminance and is shared by the three channels, which keeps their
            // ratios. Full white gets 4.93, and black gets 0.
            const float gain = ys > 0.0f ? 4.9261084f * std::pow(ys, 0.2f) : 0.0f;
            r *= gain, g *= gain, b *= gain;
        }
        const float l = luminance(r, g, b);
        // Up to 0.7 nothing changes; above it luminance bends towards 1 without reaching it by the
        // formula. For l = 1 the result is 0.7 + 0.3 x 0.632, about 0.89.
        const float k = l > 0.000001f && l > 0.7f ? (0.7f + 0.3f * (1.0f - std::exp(-(l - 0.7f) / 0.3f))) / l : 1.0f;
        r *= k, g *= k, b *= k;
        // Colours outside BT.709 come out negative or above 1 here, and quantise clips them.
        out[0] = srgb[quantise(1.6605f * r - 0.5876f * g - 0.0728f * b, 4095)];
        out[1] = srgb[quantise(-0.1246f * r + 1.1329f * g - 0.0083f * b, 4095)];
        out[2] = srgb[quantise(-0.0182f * r - 0.1006f * g + 1.1187f * b, 4095)];
        out[3] = 255;
    }
};

void check_planes(const VideoFrame& frame) {
    // Chroma sizes round up, so a width of 5 needs 3 chroma samples, matching x / 2 for the last
    // column.
    const uint64_t rows[3] = {frame.height, (uint64_t{frame.height} + 1) / 2, (uint64_t{frame.height} + 1) / 2};
    const uint64_t widths[3] = {frame.width, (uint64_t{frame.width} + 1) / 2, (uint64_t{frame.width} + 1) / 2};
    for (int p = 0; p < 3; ++p)
        if (rows[p] && widths[p] && frame.planes[p].size() < (rows[p] - 1) * frame.strides[p] + 2 * widths[p])
            fatal("picture plane too short");
}

}  // namespace

void tone_map_to_rgba(const VideoFrame& frame, uint8_t transfer, std::span<uint8_t> out, ParallelExecutor* executor) {
    if (frame.format != PixelFormat::Yuv420p10) fatal("tone mapping takes 10-bit frames");
    const uint64_t row_bytes = uint64_t{frame.width} * 4;
    if (out.size() < row_bytes * frame.height) fatal("output buffer too small");
    check_planes(frame);
    const bool hlg = transfer == transfer_hlg;
    const Mapper mapper{frame, hlg, linear_table(hlg), srgb_table()};
    par::split_bands(out.first(row_bytes * frame.height), band_rows * row_bytes, [&](uint64_t band, std::span<uint8_t> bytes) {
        const uint64_t first = band * band_rows;
        // Bounded by the bytes received, not by band_rows, since a height such as 1080 leaves 8
        // rows after 67 full bands.
        for (uint64_t row = 0; row * row_bytes < bytes.size(); ++row)
            for (uint32_t x = 0; x < frame.width; ++x)
                mapper.pixel(x, static_cast<uint32_t>(first + row), bytes.data() + row * row_bytes + 4 * x);
    }, executor);
}

}  // namespace kwz::core
