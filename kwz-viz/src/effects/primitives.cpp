// The shapes every effect draws with, straight on the visualizer's buffer.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-viz/src/effects/kernels.h"
#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

struct Channels {
    float r, g, b;
};

Channels channels(Colour c) { return {float(c & 255), float((c >> 8) & 255), float((c >> 16) & 255)}; }

// Saturates to 32 bits but returns 64, so callers can add 1 or a half width without overflow.
int64_t sat(float v) { return core::sat_cast<int32_t>(v); }

struct StepRange {
    int64_t first, last;  // empty when first > last
};

// The steps 0..steps at which a coordinate running from a0 to a1 may lie in [lo, hi], with
// margins wide enough for the single-precision steps, so a line of millions of steps off the
// buffer costs only its visible part; each step is still tested on its own.
StepRange steps_within(float a0, float a1, double lo, double hi, int64_t steps) {
    const double d = double(a1) - double(a0);
    if (std::isnan(d)) return {0, steps};  // every step lands on column or row 0
    const double slack = 2.0 + 1e-5 * (std::fabs(double(a0)) + std::fabs(double(a1)));
    lo -= slack;
    hi += slack;
    if (std::isinf(d)) return {0, 0};  // beyond the first step the coordinate is infinite
    // A coordinate that doesn't change is inside for all steps or for none; handling it here also
    // avoids dividing by zero below.
    if (d == 0) return a0 >= lo && a0 <= hi ? StepRange{0, steps} : StepRange{1, 0};
    double t0 = (lo - a0) / d * double(steps), t1 = (hi - a0) / d * double(steps);
    // A line running towards smaller coordinates crosses hi before lo.
    if (t0 > t1) std::swap(t0, t1);
    const double margin = 2.0 + 1e-6 * double(steps);
    // Clamping is done in double, before the casts. From -1000 to 1000 in 2000 steps with bounds 0
    // and 100, this keeps steps 995 to 1105 instead of all 2001.
    const double first = std::max(std::floor(t0 - margin), 0.0), last = std::min(std::ceil(t1 + margin), double(steps));
    return first > last ? StepRange{1, 0} : StepRange{int64_t(first), int64_t(last)};
}

}  // namespace

// k is the share kept, out of 256. Without a base of the same size the picture fades to black
// instead, because the fade reads one base byte for each pixel byte.
void Visualizer::fade_trail(uint32_t k) {
    const size_t n = pixels.size() / 4;
    if (base.size() == pixels.size())
        kernels::active().fade_towards(pixels.data(), base.data(), n, k);
    else
        kernels::active().scale(pixels.data(), n, k);
}

void fill_rect(Visualizer& v, float x0, float y0, float x1, float y1, float r, float g, float b) {
    const int64_t c0 = std::max<int64_t>(sat(x0), 0), c1 = std::min<int64_t>(sat(x1), int64_t(v.width));
    const int64_t r0 = std::max<int64_t>(sat(y0), 0), r1 = std::min<int64_t>(sat(y1), int64_t(v.height));
    for (int64_t y = r0; y < r1; ++y)
        for (int64_t x = c0; x < c1; ++x) v.add_pixel(x, y, r, g, b, 1.0f);
}

// Overwrites the whole buffer with an opaque glow centred at 62% of the height, so it must run
// before anything that adds light.
void Visualizer::paint_backdrop(float strength) {
    for (uint64_t y = 0; y < height; ++y) {
        const float dy = float(int64_t(y)) / float(int64_t(height)) - 0.62f;
        for (uint64_t x = 0; x < width; ++x) {
            const float dx = (float(int64_t(x)) / float(int64_t(width)) - 0.5f) * 1.6f;
            float g = 1.0f - 2.6f * (dx * dx + dy * dy);
            // Cut at 0 before squaring, or the far corners would turn bright again.
            g = g > 0 ? g : 0.0f;
            g = g * g * strength;
            uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 4];
            p[0] = to_byte(9.0f + 26.0f * g);
            p[1] = to_byte(7.0f + 8.0f * g);
            p[2] = to_byte(16.0f + 46.0f * g);
            p[3] = 255;
        }
    }
}

void Visualizer::add_glow_disc(float x, float y, float radius, Colour colour, float alpha) {
    // The bounds are inclusive; the + 1 covers the fraction that truncation drops, and a box off
    // the buffer leaves an empty loop.
    const int64_t c0 = std::max<int64_t>(sat(x - radius), 0), c1 = std::min<int64_t>(sat(x + radius) + 1, int64_t(width) - 1);
    const int64_t r0 = std::max<int64_t>(sat(y - radius), 0), r1 = std::min<int64_t>(sat(y + radius) + 1, int64_t(height) - 1);
    // At least half a pixel, so a tiny disc still lights something: radius 0 at (10.2, 5) gives
    // pixel (10, 5) d = 0.4 and weight 0.36 alpha.
    const float r = std::fmax(radius, 0.5f);
    const Channels c = channels(colour);
    for (int64_t py = r0; py <= r1; ++py) {
        for (int64_t px = c0; px <= c1; ++px) {
            const float ex = float(px) - x, ey = float(py) - y;
            const float d = std::sqrt(ex * ex + ey * ey) / r;
            if (d < 1.0f) add_pixel(px, py, c.r, c.g, c.b, alpha * ((1.0f - d) * (1.0f - d)));
        }
    }
}

void Visualizer::add_soft_disc(float x, float y, float radius, Colour colour, float alpha) {
    const float r = std::fmax(radius, 0.5f);
    const int64_t c0 = std::max<int64_t>(sat(x - r), 0), c1 = std::min<int64_t>(sat(x + r) + 1, int64_t(width) - 1);
    const int64_t r0 = std::max<int64_t>(sat(y - r), 0), r1 = std::min<int64_t>(sat(y + r) + 1, int64_t(height) - 1);
    const Channels c = channels(colour);
    for (int64_t py = r0; py <= r1; ++py) {
        for (int64_t px = c0; px <= c1; ++px) {
            const float ex = float(px) - x, ey = float(py) - y;
            // The falloff works on the squared distance, so it needs no root and is fuller than
            // the glow disc: halfway out it gives 0.75 squared = 0.56, against 0.25 there.
            const float q = 1.0f - (ex * ex + ey * ey) / (r * r);
            if (q > 0) add_pixel(px, py, c.r, c.g, c.b, alpha * (q * q));
        }
    }
}

// Takes one step per pixel along the longer axis and spreads each point up and down only. On a
// vertical line neighbouring steps therefore overlap and add up: with half_width 1 an inner pixel
// gets 1 + 1/2 + 1/2 = 2 times alpha.
void Visualizer::add_glow_line(float x0, float y0, float x1, float y1, Colour colour, float alpha, int32_t half_width) {
    // At least one step, so a line of zero length doesn't divide by zero.
    const int64_t steps = std::max<int64_t>(sat(std::fmax(std::fabs(x1 - x0), std::fabs(y1 - y0))), 1);
    const Channels c = channels(colour);
    const StepRange across = steps_within(x0, x1, 0, double(width), steps);
    // Widened by half_width, since a point just above or below the buffer can still spread into
    // it.
    const StepRange down = steps_within(y0, y1, -double(half_width), double(height) + half_width, steps);
    // Only steps inside both ranges are walked; an empty range, 1 to 0, ends the loop at once.
    for (int64_t i = std::max(across.first, down.first); i <= std::min(across.last, down.last); ++i) {
        const float t = float(i) / float(steps);
        const int64_t px = sat(x0 + (x1 - x0) * t), py = sat(y0 + (y1 - y0) * t);
        if (px < 0 || uint64_t(px) >= width) continue;
        for (int64_t k = -int64_t(half_width); k <= half_width; ++k)
            add_pixel(px, py + k, c.r, c.g, c.b, alpha / float(std::abs(k) + 1));
    }
}

void Visualizer::add_ring(float x, float y, float radius, float thickness, Colour colour) {
    if (radius < 1.0f) return;
    // About one point per pixel of circumference: radius 10 gives 62. Beyond a radius of about 111
    // the cap of 700 leaves gaps between the points.
    const int64_t n = std::min<int64_t>(std::max<int64_t>(sat(tau * radius), 12), 700);
    // Truncated, and the rows run from 0 to t downwards from the circle, so a thickness of 1.4
    // gives two rows.
    const int64_t t = sat(thickness);
    if (t < 0) return;
    const Channels c = channels(colour);
    for (int64_t i = 0; i < n; ++i) {
        const float a = float(i) / float(n) * tau;
        const int64_t px = sat(std::cos(a) * radius + x), py = sat(std::sin(a) * radius + y);
        if (px < 0 || uint64_t(px) >= width) continue;
        // The rows are clipped up front, so a huge thickness costs no more than the buffer's
        // height.
        const int64_t k_end = std::min<int64_t>(t, int64_t(height) - py);
        for (int64_t k = std::max<int64_t>(0, -py); k <= k_end; ++k) add_pixel(px, py + k, c.r, c.g, c.b, 1.0f);
    }
}

void Visualizer::add_beam(float x, float width_px, Colour colour, float alpha) {
    const int64_t hw = sat(width_px * 0.5f);
    // hw + 2 is a divisor below, so hw must be at least -1.
    if (hw < -1 || height == 0) return;
    const int64_t cx = sat(x);
    const int64_t i0 = std::max(-(hw + 1), -cx), i1 = std::min(hw + 1, int64_t(width) - 1 - cx);
    const Channels c = channels(colour);
    for (int64_t i = i0; i <= i1; ++i) {
        // Falls linearly from the centre: width 6 gives hw = 3 and nine columns, with weight 1 in
        // the middle and 0.2 at the edges.
        const float w = (1.0f - float(std::abs(i)) / float(hw + 2)) * alpha;
        for (uint64_t y = 0; y < height; ++y) add_pixel(cx + i, int64_t(y), c.r, c.g, c.b, w);
    }
}

// The right and bottom edges are left out, so rectangles that share an edge don't light it twice.
void Visualizer::add_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour, float alpha) {
    const int64_t r0 = std::max(y0, 0), r1 = std::min<int64_t>(y1, int64_t(height));
    const int64_t c0 = std::max(x0, 0), c1 = std::min<int64_t>(x1, int64_t(width));
    const Channels c = channels(colour);
    for (int64_t y = r0; y < r1; ++y)
        for (int64_t x = c0; x < c1; ++x) add_pixel(x, y, c.r, c.g, c.b, alpha);
}

void Visualizer::draw_speaker(float x, float y, float radius, float kick, Colour colour, float brightness,
                              float excursion) {
    const float e = excursion * kick * 0.9f;
    add_soft_disc(x, y, 1.08f * radius, rgb(54, 50, 70), 1.6f);
    // One ring per 5 pixels of radius, kept within 3..9: radius 40 gives 8.
    const uint32_t n = std::min<uint32_t>(std::max<uint32_t>(core::sat_cast<uint32_t>(radius / 5.0f), 3), 9);
    const Channels c = channels(colour);
    for (uint32_t i = 0; i < n; ++i) {
        const float f = float(i) / float(n);
        const float b = ((1.0f - f) * 0.22f * kick + 0.2f * f + 0.1f) * brightness;
        const Colour ring = rgb(to_byte(c.r * b), to_byte(c.g * b), to_byte(c.b * b));
        // The kick moves the outer ring most and the inner ones less. With kick 1 and excursion
        // 0.09, e is 0.081 and the outer ring grows to 1.081 times the radius.
        add_ring(x, y, ((1.0f - f) * e + 1.0f) * (1.0f - 0.78f * f) * radius, 1.4f, ring);
    }
    const float cap = (1.6f * e + 1.0f) * 0.24f * radius;
    add_glow_disc(x, y, cap, rgb(190, 186, 210), 0.9f);
    const float a = 0.4f * scenes.spin;
    // The highlight circles the cap's centre at 0.35 of its radius; sine is subtracted because
    // rows count downwards.
    add_glow_disc(x + std::cos(a) * cap * 0.35f, y - std::sin(a) * cap * 0.35f, 0.4f * cap, rgb(255, 255, 255),
                  0.4f * kick + 0.5f);
    add_soft_disc(x, y, 1.3f * radius, colour, 0.22f * kick + 0.08f);
}

}  // namespace kwz::viz
