// Effect 9: a drifting formation of lights and sweeping red columns over a dark sky, a craft
// sliding with the bass, and on beats green stripes, an orange sun and a contracting ring;
// a vignette, a beat gain and a soft-knee curve finish the frame.
#include "kwz-viz/src/effects/sunship/sunship.h"

#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

// Smoothstep: 0, 0.5 and 1 map to themselves and the slope is zero at both ends, so fades start
// and stop softly. The cubic leaves 0..1 quickly outside that range (s = 2 gives -4), hence the
// clamp each caller applies first.
float smooth(float s) { return s * s * (3.0f - 2.0f * s); }

Colour pal(const Visualizer& v, float n) { return v.palette_colour(wrap256(n)); }

// Moves the clock, the flash and the three phases by one step. It runs only for a running frame,
// and the drawing functions only read these values, so a paused picture holds still.
void advance(Visualizer& v, const FrameStep& frame) {
    v.sunship_clock += frame.dt * frame.motion;
    // The decay comes before the refills, so a fresh beat is drawn at exactly 1. At 1.8 per second
    // a full flash is gone in about 0.56 s, whatever the motion factor.
    v.sunship_flash = std::fmax(0.0f, v.sunship_flash - 1.8f * frame.dt);
    if (!frame.reduce_motion) {
        if (v.fresh_beat(0.95f)) v.sunship_flash = 1;
        // Bass holds the flash up between beats: 0.8 keeps it at 0.2 or more, enough for
        // beat_display to go on drawing. With reduced motion neither refill happens and the flash
        // only fades.
        v.sunship_flash = std::fmax(v.sunship_flash, 0.25f * v.bass);
    }
    const float g = 0.6f * frame.dt * frame.motion;
    // Held below 1000 so that the small additions of each frame are not lost to float rounding.
    v.sunship_phase_a = std::fmod(v.sunship_phase_a + v.mid * g, 1000.0f);
    v.sunship_phase_b = std::fmod(v.sunship_phase_b + v.treble * g, 1000.0f);
    v.sunship_phase_c = std::fmod(v.sunship_phase_c + v.sunship_flash * g, 1000.0f);
}

void sky(Visualizer& v) {
    for (size_t i = 0; i < v.pixels.size(); i += 4) {
        v.pixels[i] = 1;
        v.pixels[i + 1] = 3;
        v.pixels[i + 2] = 6;
        v.pixels[i + 3] = 255;
    }
}

void formation(Visualizer& v, float a, float b, float k) {
    const float w = float(v.width), h = float(v.height);
    for (int l = 0; l < 24; ++l) {
        // Integer division gives four rows of six: light 13 is row 2, column 1. Its resting place
        // is h/3 left of the centre, since 1/6 - 0.5 is -0.333; offsets scale with h alone, so the
        // formation keeps its shape at any window width.
        const float u = float(l / 6), col = float(l % 6);
        const float x = w / 2 + h * (col / 6.0f - 0.5f + (0.2f * v.mid + 0.15f) * std::sin(0.5f * u + a));
        const float y = h / 2 - h * (0.4f - 0.08f * u + (0.1f * v.mid + 0.05f) * std::cos(0.2f * float(l) + 0.7f * a));
        v.add_glow_disc(x, y, 0.04f * h, pal(v, 255.0f * std::fmod(0.1f * float(l) + b, 1.0f)), (1.2f * v.mid + 0.7f) * k);
        v.add_glow_disc(x, y, 0.022f * h, rgb(255, 255, 255), (0.7f * v.treble + 0.35f) * k);
    }
}

void light_columns(Visualizer& v, float k) {
    const float w = float(v.width), h = float(v.height);
    for (int m = 0; m < 16; ++m) {
        const float t = 0.3f * v.sunship_clock + 1.2f * v.sunship_phase_a + 0.1f * float(m);
        // Each column flares and then rests: s falls from 1 to 0 over the first half of its cycle
        // and the clamp holds it at 0 for the second. A fraction of 0.25 gives 0.5, one of 0.7
        // gives 0. Neighbours are a tenth of a cycle apart, which makes the sweep.
        const float s = std::clamp(1.0f - 2.0f * (t - std::floor(t)), 0.0f, 1.0f);
        const float alpha = 0.55f * (v.mid + 0.6f) * (0.7f * v.treble + 0.7f) * k * smooth(s);
        if (alpha > 0.02f)
            v.add_beam(w / 2 + 0.3f * h * std::cos(0.4f * float(m)), std::fmax(1.0f, 0.006f * h), rgb(255, 26, 77), alpha);
    }
}

// The sun: a disc walked in 3 x 3 blocks, each lit by its centre's distance.
void sun(Visualizer& v, float flash, float k) {
    const float w = float(v.width), h = float(v.height);
    const float r = h * (0.5f + 0.6f * flash);
    // At full flash the radius is 1.1 h, larger than the picture, so the box is cut to the buffer.
    // The extra 1 on the far sides makes up for the fraction the cast drops.
    const int64_t y0 = std::max<int64_t>(0, core::sat_cast<int32_t>(h / 2 - r));
    const int64_t y1 = std::min<int64_t>(int64_t(v.height) - 1, int64_t(core::sat_cast<int32_t>(h / 2 + r)) + 1);
    const int64_t x0 = std::max<int64_t>(0, core::sat_cast<int32_t>(w / 2 - r));
    const int64_t x1 = std::min<int64_t>(int64_t(v.width) - 1, int64_t(core::sat_cast<int32_t>(w / 2 + r)) + 1);
    for (int64_t by = y0; by <= y1; by += 3) {
        for (int64_t bx = x0; bx <= x1; bx += 3) {
            const float ex = float(bx) + 1.5f - w / 2, ey = float(by) + 1.5f - h / 2;
            const float e = 1.0f - (ex * ex + ey * ey) / (r * r);
            // Written as a negated test so that a NaN is skipped too. e runs from 1 at the centre
            // to 0 at the rim, and squaring it softens the edge.
            if (!(e > 0)) continue;
            const float weight = e * e * 0.22f * flash * k;
            for (int64_t y = by; y < by + 3; ++y)
                for (int64_t x = bx; x < bx + 3; ++x) v.add_pixel(x, y, 255, 153, 26, weight);
        }
    }
}

// Draws what depends on the flash. The stripes take the craft's offset and move with it, while the
// sun and the ring stay at the centre.
void beat_display(Visualizer& v, float offset, float k) {
    const float w = float(v.width), h = float(v.height), flash = v.sunship_flash;
    const float f = std::fmin(flash, 1.0f);
    const float p = 0.9f * v.sunship_clock + 2.0f * v.sunship_phase_c;
    for (int j = 0; j < 8; ++j) {
        const float q = p - 0.08f * float(j);
        // The reverse of the columns' shape: a stripe brightens over the first half of its cycle,
        // stays full for the second and then drops out. A fraction of 0.25 gives 0.5, one of 0.7
        // gives 1.
        const float s = std::clamp(2.0f * (q - std::floor(q)), 0.0f, 1.0f);
        v.add_beam(w / 2 + h * (offset - 0.08f + 0.02f * float(j)), std::fmax(1.0f, 0.004f * h), rgb(51, 255, 102),
                   0.6f * f * (0.7f * v.treble + 0.7f) * k * smooth(s));
    }
    sun(v, flash, k);
    v.add_ring(w / 2, h / 2, sunship::ring_radius(h, flash), 1.5f,
               rgb(to_byte(255.0f * flash * k), to_byte(204.0f * flash * k), to_byte(51.0f * flash * k)));
}

}  // namespace

namespace sunship {

float ring_radius(float h, float flash) { return h * (0.05f + 0.55f * (1.0f - flash)); }

std::vector<uint16_t> build_vignette(uint64_t w, uint64_t h) {
    std::vector<uint16_t> out;
    out.reserve(size_t(w * h));
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            const float dx = float(x) / float(w) - 0.5f, dy = float(y) / float(h) - 0.5f;
            // Distances are fractions of each side, so the shading is elliptical in a wide buffer.
            // Up to 0.25 from the centre the gain is the full 256; at the corner, 0.707 away, t is
            // about 0.40 and the gain about 198.
            const float t = std::clamp((std::sqrt(dx * dx + dy * dy) - 0.25f) / 1.15f, 0.0f, 1.0f);
            out.push_back(uint16_t(std::fmin(65535.0f, 256.0f * (0.35f + 0.65f * (1.0f - smooth(t))))));
        }
    }
    return out;
}

std::vector<uint8_t> build_curve() {
    std::vector<uint8_t> out(512);
    for (size_t i = 0; i < out.size(); ++i) {
        const float x = float(i) / 256.0f;
        // Entry 256 stands for an input of 1.0 and gives 170, and entry 511 gives 254, so sums
        // beyond full brightness still have room to differ.
        out[i] = uint8_t(std::fmin(255.0f, 255.0f * x / (1.0f + 0.5f * x)));
    }
    return out;
}

// The curve must hold 512 entries, as the index below reaches 511. Taking the smaller of the two
// sizes keeps a mismatched vignette from running past either array.
void finish(std::span<uint8_t> pixels, std::span<const uint16_t> vignette, std::span<const uint8_t> curve, uint32_t gain) {
    const size_t n = std::min(vignette.size(), pixels.size() / 4);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t g = uint64_t(gain) * vignette[i];
        for (size_t c = 0; c < 3; ++c) {
            // Gain and vignette are both in 1/256 units, so p is the colour times 65536. At
            // neutral gain 255 becomes index 256 and leaves as 170. The limit is 510 x 65536,
            // where the formula would first give 512, one past the table.
            const uint64_t p = g * pixels[i * 4 + c];
            pixels[i * 4 + c] = curve[p >= 0x1FE0000 ? 511 : ((p >> 16) * 256) / 255];
        }
    }
}

}  // namespace sunship

void Visualizer::draw_sunship(const FrameStep& frame) {
    // Drawn on every frame although only the first one uses it, so the generator moves on one step
    // per frame either way.
    const uint32_t drawn = xorshift(rng);
    if (!sunship_seeded) {
        sunship_seeded = true;
        sunship_seed = 1.0f + 100.0f * random_unit(drawn);
        sunship_phase_a = 0.37f * sunship_seed;
        sunship_phase_b = 0.61f * sunship_seed;
    }
    if (frame.running) advance(*this, frame);
    const float k = 1.0f + 0.12f * beat, c = sunship_clock, h = float(height), w = float(width);
    // The sky overwrites every pixel, so it must come first. The lights add on top of it, and
    // finish comes last because it works in place on the completed sum.
    sky(*this);
    formation(*this, 0.18f * c + 0.5f * sunship_phase_a, std::fmod(0.06f * c + 0.2f * sunship_phase_b + 0.07f * sunship_seed, 1.0f), k);
    light_columns(*this, k);

    // Bass moves the craft between -0.15 h and +0.15 h as it goes from 0 to 1, on top of a slow
    // sway of 0.1 h.
    const float offset = 0.1f * std::sin(0.06f * c) + 0.3f * (bass - 0.5f);
    const float x = w / 2 + offset * h, y = 0.92f * h;
    add_rect(core::sat_cast<int32_t>(x - 0.035f * h), core::sat_cast<int32_t>(y - 0.07f * h),
             core::sat_cast<int32_t>(x + 0.035f * h), core::sat_cast<int32_t>(y + 0.07f * h), rgb(51, 255, 230), 0.9f * k);
    add_glow_disc(x, y, 0.126f * h, rgb(77, 204, 255), 0.5f * k);
    if (sunship_flash > 0.01f) beat_display(*this, offset, k);

    if (sunship_vignette.size() != width * height) sunship_vignette = sunship::build_vignette(width, height);
    // The curve depends on neither size nor sound, so it is built once and kept.
    if (sunship_curve.empty()) sunship_curve = sunship::build_curve();
    sunship::finish(pixels, sunship_vignette, sunship_curve, core::sat_cast<uint32_t>(256.0f * k));
}

}  // namespace kwz::viz
