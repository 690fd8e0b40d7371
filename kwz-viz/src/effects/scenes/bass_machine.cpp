// Effect 5: three hardware scenes taking turns (a loudspeaker wall, a boombox, a turntable),
// each fading through black into the next.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "kwz-viz/src/effects/kernels.h"
#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

constexpr Colour white = rgb(255, 255, 255);

Colour pal(const Visualizer& v, float x) { return v.palette_colour(wrap256_positive(x)); }

// Both ends are included, so (0, 3) adds four bands; last must be a valid index.
float band_sum(const Visualizer& v, size_t first, size_t last) {
    return std::accumulate(v.bands.begin() + first, v.bands.begin() + last + 1, 0.0f);
}

// Draws a rectangle inset by d pixels on every side.
void frame_outline(Visualizer& v, float d, Colour c) {
    const float w = float(v.width), h = float(v.height);
    v.add_glow_line(d, d, w - d, d, c, 1, 0);
    v.add_glow_line(d, h - d, w - d, h - d, c, 1, 0);
    v.add_glow_line(d, d, d, h - d, c, 1, 0);
    v.add_glow_line(w - d, d, w - d, h - d, c, 1, 0);
}

// Draws each piece as a fading tail and a bright head. Kind 2 trails back against its velocity;
// the others trail straight up by their size.
void draw_pieces(Visualizer& v, float k) {
    for (const ScenePiece& p : v.scenes.pieces) {
        const Colour c = pal(v, 14.0f * v.phase + float(p.colour));
        // At least two points, so small pieces keep a tail. Size 4 gives weights 0.55, 0.41, 0.28
        // and 0.14, each times k.
        const int64_t n = std::max<int64_t>(2, core::sat_cast<int32_t>(p.size));
        for (int64_t i = 0; i < n; ++i) {
            const float u = float(i) / float(n);
            if (p.kind == 2)
                plot(v, p.x - u * 0.04f * p.vx, p.y - u * 0.04f * p.vy, c, 0.55f * (1.0f - u) * k);
            else
                plot(v, p.x, p.y - u * p.size, c, 0.55f * (1.0f - u) * k);
        }
        v.add_glow_disc(p.x, p.y, 1.8f, c, 0.9f * k);
    }
}

// Sparkles twinkling along the border, each a white point with coloured arms.
void border_sparkles(Visualizer& v, float treble_drive, float k) {
    const float w = float(v.width), h = float(v.height);
    for (uint32_t i = 0; i < 110; ++i) {
        const uint32_t s = i * 0x9E3779B1u;
        const float a = unit(fin(s ^ 0x85EBCA6Bu)), b = unit(fin(s ^ 0x0BD794D6u));
        const float c = unit(fin(s ^ 0x91C35F41u)), e = unit(fin(s ^ 0x17AF29ACu));
        // p is a distance along the border, which the branches below turn into a point; the
        // starting values serve the left side. With w = 200 and h = 100, p = 250 lies on the right
        // side at y = 50. g is the inset from the edge.
        const float p = a * 2.0f * (w + h), g = 2.0f + 0.03f * h * b;
        float x = g, y = 2.0f * w + 2.0f * h - p;
        if (p < w) {
            x = p;
            y = g;
        } else if (p < w + h) {
            x = w - g;
            y = p - w;
        } else if (p < 2.0f * w + h) {
            x = 2.0f * w + h - p;
            y = h - g;
        }
        // The negative half of the sine counts as dark, and the cube below narrows the flash: tw =
        // 0.5 leaves 0.125.
        const float tw = std::fmax(0.0f, std::sin((1.5f + 3.5f * c) * 4.0f * v.phase + 40.0f * e));
        const float sigma = std::fmin(1.4f, 0.9f * treble_drive + 0.25f + 0.4f * v.level) * tw * tw * tw * k;
        // Written as a negated test so that NaN is skipped as well as faint sparkles.
        if (!(sigma >= 0.05f)) continue;
        const Colour arm = v.palette_colour(wrap256(255.0f * unit(fin(s ^ 0x9D9AF417u))) +
                                            size_t(wrap256_positive(20.0f * v.phase)));
        plot(v, x, y, white, sigma);
        // The arms grow with the flash: at height 1000 and tw = 1 they are 21 pixels long.
        const int64_t len = core::sat_cast<int32_t>((tw + 0.5f) * std::fmax(2.0f, 0.014f * h));
        plot_star(v, core::sat_cast<int32_t>(x), core::sat_cast<int32_t>(y), len, arm, sigma);
    }
}

// Layers frames, screws, speakers, rings, pieces and sparkles. Positions are shares of the
// buffer's width and height, so the wall follows any size.
void speaker_wall(Visualizer& v) {
    const float w = float(v.width), h = float(v.height);
    const float k = 1.0f + 0.12f * v.beat;
    const Colour c0 = pal(v, 6.0f * v.phase);
    const std::pair<float, float> frames[] = {{1.5f, 0.34f}, {3.1f, 0.27f}, {4.7f, 0.2f}, {6.3f, 0.13f}};
    for (const auto& [d, share] : frames) frame_outline(v, d, scaled(c0, share));
    const float screw = std::fmax(2.0f, 0.018f * h);
    for (const auto& [x, y] : {std::pair{0.025f, 0.045f}, {0.975f, 0.045f}, {0.025f, 0.955f}, {0.975f, 0.955f}})
        v.add_glow_disc(x * w, y * h, screw, rgb(150, 146, 170), 0.7f);

    // Limited by both sides so the woofers fit wide and tall buffers: 1000 x 500 gives min(200,
    // 180) = 180.
    const float r = std::fmin(0.2f * w, 0.36f * h);
    const float woofers[2] = {0.235f * w, 0.765f * w};
    // The two woofers sum overlapping bands, 0..3 and 2..5, so they move alike but not
    // identically.
    v.draw_speaker(woofers[0], 0.58f * h, r, std::fmin(1.2f, 0.6f * v.bass + 0.25f * band_sum(v, 0, 3)), c0, k, 0.09f);
    v.draw_speaker(woofers[1], 0.58f * h, r, std::fmin(1.2f, 0.6f * v.bass + 0.25f * band_sum(v, 2, 5)), c0, k, 0.09f);

    // The divisors are the band counts: 8..19 is 12 bands and 22..31 is 10. The larger of that
    // mean and 0.8 of the overall level drives the cones.
    const float mid_drive = std::fmax(band_sum(v, 8, 19) / 12.0f, 0.8f * v.mid);
    const float treble_drive = std::fmax(band_sum(v, 22, 31) / 10.0f, 0.8f * v.treble);
    // Fits the middle speakers into the gap between the woofers. At 500 x 500, r is 100 and the
    // gap gives (132.5 - 100 - 4) * 0.95 = 27.1, less than 0.115 h = 57.5; the floor of 6 takes
    // over when the gap closes.
    const float mr = std::fmax(6.0f, std::fmin(0.115f * h, ((0.765f * w - 0.235f * w) / 2.0f - r - 4.0f) * 0.95f));
    const Colour mc = pal(v, 6.0f * v.phase + 50.0f);
    v.draw_speaker(0.5f * w, 0.43f * h, mr, mid_drive, mc, k, 0.07f);
    v.draw_speaker(0.5f * w, 0.76f * h, mr, std::fmin(1.2f, 0.9f * mid_drive), mc, k, 0.07f);

    const float tr = std::fmax(3.0f, 0.045f * h);
    const Colour tc = pal(v, 6.0f * v.phase + 110.0f);
    const float tx[6] = {0.13f, 0.278f, 0.426f, 0.574f, 0.722f, 0.87f};
    for (int i = 0; i < 6; ++i) {
        const float kick =
            std::clamp(treble_drive * (0.7f + 0.3f * std::sin(9.0f * v.phase + 1.7f * float(i))), 0.0f, 1.2f);
        v.draw_speaker(tx[i] * w, 0.14f * h, tr, kick, tc, k, 0.12f);
    }

    for (const float x : woofers) {
        for (const SceneRing& ring : v.scenes.rings) {
            // A ring starts at half the woofer's radius and is at 2.1 times it when ring.radius is
            // 1.
            const float rho = (1.6f * ring.radius + 0.5f) * r;
            if (rho >= 1.0f) v.add_ring(x, 0.58f * h, rho, 1, scaled(c0, 0.5f * ring.alpha * k));
        }
    }
    draw_pieces(v, k);
    border_sparkles(v, treble_drive, k);
}

// A one-pixel spoke from a reel's centre.
void spoke(Visualizer& v, float x, float y, float dx, float dy) {
    // At least one step, so t never divides by zero.
    const int64_t n = std::max<int64_t>(1, core::sat_cast<int32_t>(std::fmax(std::fabs(dx), std::fabs(dy))));
    for (int64_t i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        v.add_pixel(core::sat_cast<int32_t>(x + dx * t), core::sat_cast<int32_t>(y + dy * t), 189, 185.4f, 207, 1);
    }
}

void level_meter(Visualizer& v, float left, float bw, float bh, float k) {
    const float h = float(v.height);
    // Sixteen columns of 0.025 bw take up 0.4 bw, so starting at 0.3 bw centres the meter in the
    // body.
    const float x0 = left + 0.3f * bw, pitch = 0.025f * bw, yb = 0.52f * h + 0.3f * bh, seg = 0.035f * bh;
    const Colour colours[10] = {rgb(77, 255, 140), rgb(77, 255, 140), rgb(77, 255, 140), rgb(77, 255, 140),
                                rgb(77, 255, 140), rgb(77, 255, 140), rgb(255, 214, 90), rgb(255, 214, 90),
                                rgb(255, 90, 110), rgb(255, 90, 110)};
    for (int c = 0; c < 16; ++c) {
        // Each column averages two neighbouring bands, so v.bands must hold at least 32.
        const float value = std::clamp((v.bands[size_t(2 * c)] + v.bands[size_t(2 * c + 1)]) / 2.0f, 0.0f, 1.0f);
        // Rounded up, so any sound lights a segment: 0.5 gives 10 * 0.536 = 5.4, so 6 are lit, and
        // 0 lights none. Unlit segments are still drawn, at 0.08.
        const float lit = std::ceil(10.0f * std::pow(value, 0.9f));
        for (int s = 0; s < 10; ++s) {
            const float t = yb - float(s + 1) * seg;
            const float share = float(s) < lit ? 0.9f * k : 0.08f;
            const Colour col = colours[s];
            // The pixels taken off leave dark gaps between columns and segments; when a column is
            // too narrow the rectangle comes out empty.
            fill_rect(v, x0 + float(c) * pitch + 1.0f, t, x0 + float(c + 1) * pitch - 1.0f, t + seg - 1.5f,
                      float(col & 255) * share, float((col >> 8) & 255) * share, float((col >> 16) & 255) * share);
        }
    }
}

// Lays out everything as shares of the body's width and height, centred at 0.52 h, with the body
// filled first and the parts added over it.
void boombox(Visualizer& v) {
    const float w = float(v.width), h = float(v.height);
    const float k = 1.0f + 0.12f * v.beat;
    const Colour q = pal(v, 5.0f * v.phase);
    const float bw = 0.82f * w, bh = 0.62f * h;
    const float left = 0.5f * w - 0.5f * bw, top = 0.52f * h - 0.5f * bh;
    fill_rect(v, left, top, left + bw, top + bh, 16, 14, 26);
    v.add_glow_line(left, top, left + bw, top, scaled(q, 0.4f), 1, 1);
    v.add_glow_line(left + 0.2f * bw, top - 6, left + 0.8f * bw, top - 6, rgb(70, 66, 90), 1, 1);

    const float big = 0.3f * bh * (1.0f + 0.05f * v.bass);
    for (const float x : {left + 0.16f * bw, left + 0.84f * bw}) {
        const float y = 0.52f * h + 0.04f * bh;
        v.add_glow_disc(x, y, 1.06f * big, rgb(48, 44, 66), 0.9f);
        for (int j = 0; j < 6; ++j) {
            const float u = float(j) / 6.0f;
            const float radius = (1.0f - 0.8f * u) * big;
            // Bass mostly lights the outer rings: the outermost gets 0.14 + 0.3 bass, the
            // innermost 0.29 + 0.05 bass.
            if (radius >= 1.0f)
                v.add_ring(x, y, radius, 1, scaled(q, (0.14f + 0.18f * u + (1.0f - u) * 0.3f * v.bass) * k));
        }
        v.add_glow_disc(x, y, 0.18f * big, rgb(200, 196, 220), 0.8f);
    }
    level_meter(v, left, bw, bh, k);

    const float pivot = 0.52f * h - 0.12f * bh;
    for (const auto& [x, value] : {std::pair{left + 0.4f * bw, v.bass}, {left + 0.6f * bw, v.mid}}) {
        fill_rect(v, x - 18, pivot - 22, x + 18, pivot, 30, 26, 40);
        // Maps 0..1 to -0.9..0.9 radians from upright, so 0.5 points straight up and silence leans
        // about 52 degrees left.
        const float a = std::clamp(value, 0.0f, 1.0f) * 1.8f - 0.9f;
        v.add_glow_line(x, pivot, x + 20.0f * std::sin(a), pivot - 20.0f * std::cos(a), rgb(255, 200, 120), 0.9f, 0);
    }
    for (const float x : {left + 0.42f * bw, left + 0.58f * bw}) {
        const float y = 0.52f * h + 0.38f * bh;
        v.add_glow_disc(x, y, 8, rgb(60, 56, 80), 0.8f);
        // Three spokes a third of a turn apart, all turned by the shared spin.
        for (const float a : {v.scenes.spin, v.scenes.spin + 2.0943952f, v.scenes.spin + 4.1887903f})
            spoke(v, x, y, 7.0f * std::cos(a), 7.0f * std::sin(a));
    }
}

void turntable(Visualizer& v) {
    const float w = float(v.width), h = float(v.height);
    const float cx = 0.46f * w, cy = 0.54f * h, r = 0.42f * h;
    const float k = 1.0f + 0.12f * v.beat;
    v.add_glow_disc(cx, cy, 1.12f * r, rgb(30, 28, 42), 1);
    v.add_glow_disc(cx, cy, r, rgb(10, 9, 14), 1);
    for (int j = 0; j < 28; ++j) {
        const float u = float(j) / 28.0f;
        // The rings read bands from low at the centre to high at the rim; the last, j = 27, gives
        // 31 * 27 / 28 = 29.9 and reads band 29.
        const float band = v.bands[std::min<size_t>(31, size_t(31.0f * u))];
        const Colour c = v.palette_colour(size_t(wrap256_positive(20.0f * v.phase)) + size_t(200.0f * u));
        // The grooves run from 0.34 r to about 0.96 r, which leaves the label's 0.3 r free.
        v.add_ring(cx, cy, (0.34f + 0.64f * u) * r, 1.0f + 1.4f * band, scaled(c, k * (0.12f + 0.75f * band)));
    }
    v.add_glow_disc(cx, cy, 0.3f * r, scaled(pal(v, 5.0f * v.phase), 0.8f), 0.9f);
    for (int i = 0; i < 4; ++i) {
        // Four lines a quarter turn apart, turning at half the spin.
        const float a = 0.5f * v.scenes.spin + float(i) * 1.5707964f;
        v.add_glow_line(cx, cy, cx + 0.27f * r * std::cos(a), cy + 0.27f * r * std::sin(a), rgb(255, 240, 250), 0.7f, 0);
    }
    const float px = cx + 1.28f * r, py = cy - 0.9f * r;
    v.add_glow_disc(px, py, 6, rgb(90, 86, 110), 0.9f);
    const float drift = v.scenes.drift;
    // The drift carries the needle inwards: at 0 it is (0.76 r, -0.35 r) from the centre, at 1 it
    // is (0.32 r, 0.2 r), still outside the label.
    const float tx = cx + 0.8f * r * (0.95f - 0.55f * drift), ty = cy - 0.35f * r + 0.55f * r * drift;
    v.add_glow_line(px, py, tx, ty, rgb(190, 186, 210), 0.95f, 1);
    v.add_glow_disc(tx, ty, 2.5f, white, 0.8f);
}

}  // namespace

// The scene state must be updated first, since the fade, the choice of scene and the drawing all
// read it. The backdrop then replaces the last frame, and the darkening comes last so that it
// covers everything drawn.
void Visualizer::draw_bass_machine(const FrameStep& frame) {
    update_scenes(frame.dt, frame.running, frame.motion);
    const float fade = std::fmax(0.0f, scenes.scene_fade);
    paint_backdrop(0.35f * bass + 0.25f);
    switch (scenes.scene_index) {
    case 1: boombox(*this); break;
    case 2: turntable(*this); break;
    default: speaker_wall(*this); break;
    }
    const float s = std::fmin(fade, 1.0f);
    // Eases the fade at both ends: s = 0.25 gives 0.156, so k = 40, and s = 0.5 gives k = 128.
    // Holding s within 0..1 keeps k in the 0..256 that scale accepts.
    const float o = s * s * (3.0f - 2.0f * s);
    // Near full brightness the pass is skipped, as it would cost a walk over the buffer for almost
    // no change.
    if (o < 0.999f) kernels::active().scale(pixels.data(), pixels.size() / 4, uint32_t(o * 256.0f));
}

}  // namespace kwz::viz
