// Effect 8: a flight down an endless vaulted nave, computed per pixel from the geometry
// table, tone-mapped through a curve and held to a steady mean brightness.
#include "kwz-viz/src/effects/cathedral/cathedral.h"

#include <array>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

using cathedral::smooth_step;

// What every pixel of one frame shares.
struct Frame {
    // The members are filled by position in draw_cathedral, so their order here must match the
    // initialiser there.
    float zoom, twist, window, ripple_phase;
    std::array<float, 3> spread;
    float mid_light, arch, glow, lights, ripple;
    std::array<float, 3> lift;
    std::array<float, 3> k1, k2;
    float clock;
};

std::array<float, 3> unit_colour(const std::array<uint8_t, 3>& c) {
    return {float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f};
}

struct Painter {
    const Visualizer& v;
    const Frame& f;

    // Turns a sine table entry from -1024..1024 into 0..1. The angle n counts 256 steps to a full
    // turn.
    float wave(float n) const { return (float(v.sine[wrap256(n)]) + 1024.0f) / 2048.0f; }

    void pixel(const CathedralCell& cell, uint8_t* out) const {
        constexpr std::array<float, 3> weights{1.0f, 0.9f, 0.8f};
        const float a = cell.angle + f.twist;
        const float ribs_around = wave(24.0f * a);
        const float d0 = 1.2f * cell.depth * f.zoom - 2.2f * f.clock;
        const auto c1 = unit_colour(v.palette[wrap256(12.8f * d0 + 0.5f * a)]);
        const auto c2 = unit_colour(v.palette[wrap256(256.0f * (0.05f * d0 + 0.3f))]);
        const float w6 = wave(16.0f * a + f.window);
        // The sixth power narrows the wave to thin beams: a half-height value of 0.5 drops to
        // about 0.016.
        const float lights = w6 * w6 * w6 * w6 * w6 * w6 * cell.halo * f.lights;
        const float ripple = at_least(2.0f * wave(cell.radial - f.ripple_phase) - 1.0f, 0.0f) * f.ripple * cell.core;
        for (size_t k = 0; k < 3; ++k) {
            // Each colour channel looks at a slightly different depth, by -e, 0 and e, which puts
            // coloured fringes on the ribs.
            const float d = d0 + 1.2f * cell.depth * f.zoom * f.spread[k];
            const float frac = d / 2.0f - std::floor(d / 2.0f);
            // Ribs repeat every 2 units of depth, centred where frac is 0.5. Within 0.02 of the
            // centre the rib is at full strength, and from 0.14 outwards it is gone.
            const float rib = smooth_step((0.14f - std::fabs(frac - 0.5f)) / 0.12f);
            const float along = wave(256.0f * 3.0f * d / tau);
            const float value =
                1.3f * (cell.glow_b * weights[k] * f.glow +
                        cell.glow_a * (f.mid_light * c1[k] * ribs_around * along + c2[k] * rib * cell.nave * f.arch) +
                        lights * f.k1[k] + ripple * f.k2[k] + f.lift[k]);
            // Values above 0.6 get an extra boost that grows with the square: 1.1 becomes 1.1 +
            // 1.2 * 0.25 = 1.4.
            const float over = at_least(value - 0.6f, 0.0f);
            // The saturating cast comes before the clamp because a plain cast of a float outside
            // the int32 range is undefined.
            const int32_t index = core::sat_cast<int32_t>(256.0f * cell.vignette * (value + 1.2f * over * over));
            out[k] = v.cathedral_curve[size_t(std::clamp(index, 0, 1023))];
        }
        out[3] = 255;
    }
};

}  // namespace

namespace cathedral {

float hold_exposure(std::span<uint8_t> pixels, float previous) {
    const size_t n = pixels.size() / 4;
    if (n == 0) return previous;
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) sum += uint64_t(pixels[i]) + pixels[i + 1] + pixels[i + 2];
    const float mean = float(sum) / float(n) / 3.0f;
    // With no usable previous mean, or a nearly black picture, the picture is left as it is and
    // its own mean becomes the reference. This also keeps the division below away from a mean near
    // zero.
    if (!(previous >= 1.0f && mean >= 0.5f)) return mean;
    const float target = std::clamp(mean, 0.88f * previous, 1.12f * previous);
    if (std::fabs(target - mean) > 0.05f) {
        // The gain is in 256ths and at most 512, a doubling. With a previous mean of 100 and a
        // mean of 150, the target is 112 and the gain 191, which takes a channel of 150 to 111.
        const uint32_t gain = std::min<uint32_t>(512, core::sat_cast<uint32_t>(256.0f * target / mean));
        for (size_t i = 0; i < pixels.size(); i += 4)
            for (size_t c = 0; c < 3; ++c) pixels[i + c] = uint8_t(std::min<uint32_t>(255, (pixels[i + c] * gain) >> 8));
    }
    return target;
}

}  // namespace cathedral

void Visualizer::draw_cathedral(const FrameStep& frame) {
    // While paused, the clock and the flash stand still, but the picture is drawn all the same.
    if (frame.running) {
        cathedral_clock += frame.dt * frame.motion;
        // A full flash fades out in about 0.28 s (1 / 3.6).
        cathedral_flash = std::fmax(0.0f, cathedral_flash - 3.6f * frame.dt);
        if (!frame.reduce_motion && fresh_beat(0.95f)) cathedral_flash = 1;
    }
    if (cathedral_cells.size() != width * height) cathedral_cells = cathedral::build_cells(width, height);
    if (cathedral_curve.empty()) cathedral_curve = cathedral::build_curve();

    const float c = cathedral_clock, h = float(height);
    // Reduced motion sets both to zero, which removes shake, flash and ripple; the slower response
    // to bass, mid and treble stays.
    const float a = frame.reduce_motion ? 0.0f : std::fmax(cathedral_flash, 0.35f * bass);
    const float b = frame.reduce_motion ? 0.0f : beat;
    // The shake reaches 3 % of the height, so 18 pixels at a height of 600, and its limit is never
    // below one pixel.
    const float shake = std::fmax(1.0f, 0.03f * h);
    const int64_t dx = core::sat_cast<int32_t>(shake * a * std::sin(63.0f * c));
    const int64_t dy = core::sat_cast<int32_t>(shake * a * std::cos(57.0f * c));
    const float e = 1.2f * (0.02f * a + 0.004f);
    // The factor 256 / tau converts radians into steps of the sine table.
    const Frame f{
        1.0f / (1.0f - (0.1f * bass + 0.09f * a)),
        256.0f * 0.35f * std::sin(0.2f * c) / tau,
        256.0f * 2.0f * c / tau,
        256.0f * 10.0f * b / tau,
        {-e, 0.0f, e},
        0.9f * mid + 0.6f,
        1.8f * bass + 0.8f,
        3.2f * bass + 1.4f,
        0.7f * treble + 0.15f,
        0.9f * b,
        {0.09f * b, 0.07f * b, 0.1f * b},
        unit_colour(palette[153]),
        unit_colour(palette[38]),
        c,
    };
    const Painter painter{*this, f};
    const int64_t w = int64_t(width), last_x = w - 1, last_y = int64_t(height) - 1;
    for (int64_t y = 0; y <= last_y; ++y) {
        // Where the shake points outside the table, the nearest edge cell is repeated.
        const int64_t row = std::clamp(y + dy, int64_t(0), last_y) * w;
        for (int64_t x = 0; x < w; ++x)
            painter.pixel(cathedral_cells[size_t(row + std::clamp(x + dx, int64_t(0), last_x))],
                          &pixels[size_t((y * w + x) * 4)]);
    }
    // This has to come after the loops, since it measures the mean of the finished picture and
    // then rescales it in place.
    cathedral_exposure = cathedral::hold_exposure(pixels, cathedral_exposure);
}

}  // namespace kwz::viz
