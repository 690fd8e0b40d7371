// Effect 7: a mirror ball over a lit dance floor, with sweeping beams, light spots thrown by
// its facets and sparkles; bass swells the ball, treble brightens, beats flash.
#include <algorithm>
#include <array>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"
#include "kwz-viz/src/effects/scenes/disco.h"

namespace kwz::viz {
namespace {

// Colours pack channel 0 in the low byte; add and ball_pixel unpack them in that order.
constexpr Colour white = rgb(255, 255, 255);
constexpr int facet_columns = 28, facet_rows = 14;
constexpr float pi = 3.1415927f;

// Values every part of a frame shares.
struct Room {
    // k is the beat gain that scales most of the light added in a frame: 1 at rest, 1.12 when beat
    // is 1.
    float w, h, k;
    uint32_t base;  // the palette base, already modulo 256
    float cx, cy, radius;
};

// The mask wraps the index, so callers can add any offset to room.base without checking its range.
Colour pal(const Visualizer& v, uint32_t n) { return v.palette_colour(n & 255); }

void add(Visualizer& v, int64_t x, int64_t y, Colour c, float weight) {
    v.add_pixel(x, y, float(c & 255), float((c >> 8) & 255), float((c >> 16) & 255), weight);
}

// Row 0 is the far row with 4 tiles and row 6 the near one with 16. flash_recover drops to 0 on a
// beat, which darkens the spot term everywhere; as it climbs back to 1 the light returns first at
// the near centre, where d and the sideways distance are smallest, and spreads outwards.
void dance_floor(Visualizer& v, const Room& room) {
    for (int i = 0; i < 7; ++i) {
        const float o = float(i) / 7.0f;
        const float d = 0.5f * (1.0f - o);
        const int n = 2 * i + 4;
        for (int j = 0; j < n; ++j) {
            const disco::FloorTile t = disco::floor_tile(i, j, v.width, v.height);
            // Spreads the bands across a row from left to right: the four tiles of row 0 read
            // bands 0, 7, 15 and 23.
            const size_t b = size_t(std::min(31, (31 * j) / n));
            const float spot =
                std::clamp(2.2f * v.scenes.flash_recover - (d + 2.0f * std::fabs((float(j) + 0.5f) / float(n) - 0.5f)),
                           0.0f, 1.0f) * 0.45f;
            // The two small constants give a faint checker pattern even in silence.
            const float weight = room.k * (0.25f * v.bands[b] + spot + ((i + j) % 2 == 0 ? 0.08f : 0.03f));
            const Colour c = pal(v, uint32_t(9 * j + 24 * i) + room.base);
            for (int64_t y = t.y0; y < t.y1; ++y)
                for (int64_t x = t.x0; x < t.x1; ++x) add(v, x, y, c, weight);
        }
    }
}

// Walks the beam's axis in steps of two pixels and, at each step, plots a line across it along
// (-sa, ca). The half-width q grows by 0.07 per pixel, so the beam widens into a cone while e
// fades it towards its far end.
void beam(Visualizer& v, float x0, float y0, float angle, Colour c, const Room& room) {
    const float length = 1.4f * room.h;
    // With h = 100 the length is 140 and there are 70 steps; the last has t = 138, so the fade
    // factor stays above zero.
    const int64_t steps = disco::beam_steps(room.h);
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float strength = (0.12f * v.treble + 0.11f) * room.k;
    for (int64_t l = 0; l < steps; ++l) {
        const float t = float(2 * l), q = 0.07f * t;
        const float e = (1.0f - t / length) * strength;
        // At the origin q is 0 and the loop runs once with s = 0; the floor of 0.5 in the divisor
        // prevents 0 / 0 there.
        for (float s = -q; s <= q; s += 1.0f)
            plot(v, x0 + t * ca - s * sa, y0 + t * sa + s * ca, c, e * (1.0f - std::fabs(s) / std::fmax(q, 0.5f)));
    }
}

// Subtracting pi / 2 points a beam upwards, as y grows downwards. The offsets of 0.35 lean both
// beams inwards and the sine sways each by up to 0.6 radians; the left one therefore swings
// between -0.25 and 0.95 from vertical.
void beams(Visualizer& v, const Room& room) {
    const float groove = v.scenes.groove;
    beam(v, 0.12f * room.w, 0.98f * room.h, 0.6f * std::sin(0.7f * groove) + 0.35f - pi / 2, pal(v, room.base), room);
    beam(v, 0.88f * room.w, 0.98f * room.h, 0.6f * std::sin(0.7f * groove + 2.1f) - 0.35f - pi / 2,
         pal(v, room.base + 90), room);
}

struct Facet {
    float theta, x, y, z;
};

// Returns the unit normal at the facet's centre, hence the added halves. phi runs from near -pi /
// 2 in row 0, the top of the screen, to near pi / 2 in row 13; positive z faces the viewer.
Facet facet(int c, int r, float groove) {
    const float theta = tau * (float(c) + 0.5f) / float(facet_columns) + groove;
    const float phi = pi * ((float(r) + 0.5f) / float(facet_rows) - 0.5f);
    return {theta, std::sin(theta) * std::cos(phi), std::sin(phi), std::cos(theta) * std::cos(phi)};
}

// How strongly the facet mirrors the three moving lights, plus its beat flash.
float facet_brightness(const Visualizer& v, const Facet& f, uint32_t s) {
    // This is the view direction (0, 0, 1) reflected about the normal n, 2 (n.v) n - v, and so has
    // unit length as well.
    const std::array<float, 3> refl{2 * f.z * f.x, 2 * f.z * f.y, 2 * f.z * f.z - 1};
    const float ph = v.phase;
    const std::array<std::array<float, 3>, 3> lights{{
        {0.9f * std::cos(0.31f * ph), 0.25f, 0.9f * std::sin(0.31f * ph) + 0.3f},
        {0.9f * std::cos(0.23f * ph + 2.1f), -0.15f, 0.9f * std::sin(0.23f * ph + 2.1f) + 0.3f},
        {0.9f * std::cos(0.41f * ph + 4.2f), 0.45f, 0.9f * std::sin(0.41f * ph + 4.2f) + 0.3f},
    }};
    float sum = 0;
    for (const auto& l : lights) {
        // Each light has a fixed non-zero y, so len cannot become zero.
        const float len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        const float cosine = std::fmax((refl[0] * l[0] + refl[1] * l[1] + refl[2] * l[2]) / len, 0.0f);
        // The high power keeps highlights narrow: a cosine of 0.9 contributes only about 0.08.
        sum += std::pow(cosine, 24.0f);
    }
    // Hashing the beat count with the facet's seed picks a new set of flashing facets on each
    // counted beat; between beats the set holds while strobe fades.
    const float flash = unit(fin(s ^ (v.scenes.beat_count * 0x85EBCA6Bu))) < 0.28f ? 0.9f * v.scenes.strobe : 0.0f;
    return std::fmin(1.6f, flash + (0.9f * v.treble + 0.5f) * 2.4f * sum);
}

// A square light spot turned by half the facet's angle, with a glint on bright ones.
void light_spot(Visualizer& v, const Room& room, const Facet& f, uint32_t index, float brightness) {
    const uint32_t s = index * 0x9E3779B1u;
    const Colour c = pal(v, room.base + uint32_t(255.0f * unit(fin(s ^ 0x9D9AF417u))));
    // The beat count is altered by 0x55 so that the spots that flash are chosen separately from
    // the facets that flash, although both start from the same seed s.
    const float b = unit(fin(s ^ ((v.scenes.beat_count ^ 0x55u) * 0x85EBCA6Bu)));
    const float flash = b < 0.3f ? v.scenes.strobe : 0.0f;
    const float o = (((0.5f + 0.5f * std::sin(float(index) + 3.0f * v.phase)) * 0.5f * (v.treble + 0.5f) + 0.32f) *
                         (0.6f + 0.8f * std::fmin(1.0f, brightness)) +
                     0.7f * flash) *
                    room.k;
    const float h = 2.0f * v.level + 1.0f + 0.004f * room.h + 1.5f * flash;
    const int64_t x = core::sat_cast<int32_t>(0.5f * room.w + 1.24f * room.w * f.x);
    const int64_t y = core::sat_cast<int32_t>(0.34f * room.h + 0.78f * room.h * (1.4f * f.y - 0.2f * f.z));
    const int64_t e = core::sat_cast<int32_t>(2.0f * h);
    const float sn = std::sin(f.theta / 2), cs = std::cos(f.theta / 2);
    // Scans an upright box and turns each offset back into the square's own axes to test it. A
    // corner reaches 1.42 h from the centre at most, so a box of 2 h holds the square at every
    // angle.
    for (int64_t l = -e; l <= e; ++l) {
        for (int64_t m = -e; m <= e; ++m) {
            const float fl = float(l), fm = float(m);
            if (std::fabs(fl * sn + fm * cs) <= h && std::fabs(fl * cs - fm * sn) <= h) add(v, x + m, y + l, c, o);
        }
    }
    if (o > 0.55f) {
        const int64_t len = core::sat_cast<int32_t>(2.5f * h + 2.0f + 3.0f * flash);
        plot_star(v, x, y, len, white, 0.6f * o);
    }
}

// Brightness of every facet, indexed 14 x column + row; spots are thrown on the way.
std::array<float, facet_columns * facet_rows> facets_and_spots(Visualizer& v, const Room& room) {
    std::array<float, facet_columns * facet_rows> bright{};
    for (int c = 0; c < facet_columns; ++c) {
        for (int r = 0; r < facet_rows; ++r) {
            const uint32_t index = uint32_t(facet_rows * c + r);
            const uint32_t s = index * 0x9E3779B1u;
            const Facet f = facet(c, r, v.scenes.groove);
            // Facets turned further away keep the initial 0. Those with z from -0.2 to -0.1 can
            // still throw a spot, using that 0, which dims the spot's steady part to 0.6 instead
            // of cutting it off at the rim.
            if (f.z > -0.1f) bright[index] = facet_brightness(v, f, s);
            if (f.z >= -0.2f && disco::casts_spot(index)) light_spot(v, room, f, index, bright[index]);
        }
    }
    return bright;
}

// Each sparkle's start, drift and twinkle rate come from hashes of its number, so no state is kept
// between frames; phase alone moves them.
void sparkles(Visualizer& v, const Room& room) {
    for (uint32_t i = 0; i < 150; ++i) {
        const uint32_t s = i * 0x9E3779B1u;
        const float a = unit(fin(s ^ 0xFC579AC7u)), b = unit(fin(s ^ 0x82436532u));
        const float tw = std::fmax(0.0f, std::sin(3.0f * v.phase * (5.0f * b + 2.0f) + 50.0f * a));
        const float w = tw * tw * tw * (0.8f * v.treble + 0.35f + 0.5f * v.scenes.strobe) * room.k;
        // Cubing tw leaves short peaks, and this drops the faint rest. With no treble, strobe or
        // beat, tw must reach about 0.56 to be drawn. The negated test also skips a NaN.
        if (!(w >= 0.06f)) continue;
        const float drift = v.phase * (0.04f * a + 0.02f);
        // The wrap brings a sparkle that drifts off one edge back in at the other; y wraps within
        // the top 82 percent of the height.
        const float x = room.w * core::rem_euclid(a + 0.5f * drift, 1.0f);
        const float y = 0.82f * room.h * core::rem_euclid(b + 0.3f * drift, 1.0f);
        plot(v, x, y, white, w);
        const int64_t len = core::sat_cast<int32_t>(2.5f * tw + 1.0f);
        plot_star(v, core::sat_cast<int32_t>(x), core::sat_cast<int32_t>(y), len,
                  pal(v, room.base + uint32_t(255.0f * a)), w);
    }
}

// One pixel of the sphere: grout between tiles, else a tile's colour with its mirror term.
void ball_pixel(Visualizer& v, const Room& room, const std::array<float, facet_columns * facet_rows>& bright,
                int64_t px, int64_t py) {
    // Maps the pixel to the unit disc and skips the corners of the bounding box. The caller
    // guarantees a positive radius and a pixel inside the buffer, since p is indexed without a
    // check.
    const float ny = (float(py) - room.cy) / room.radius, nx = (float(px) - room.cx) / room.radius;
    if (nx * nx + ny * ny > 1.0f) return;
    const float nz = std::sqrt(1.0f - nx * nx - ny * ny);
    const float u = float(facet_columns) * (std::atan2(nx, nz) + v.scenes.groove) / tau;
    const float vv = float(facet_rows) * (std::asin(ny) / pi + 0.5f);
    // Subtracting the floor gives a fraction in the tile for negative u too, which the left half
    // of the ball can produce.
    const float fu = u - std::floor(u), fv = vv - std::floor(vv);
    uint8_t* p = &v.pixels[(size_t(py) * v.width + size_t(px)) * 4];
    // The first 8 percent of a tile in each direction is grout, painted over whatever was behind
    // it.
    if (fu < 0.08f || fv < 0.08f) {
        p[0] = 20;
        p[1] = 18;
        p[2] = 30;
        return;
    }
    // groove keeps growing, so the column is wrapped to 28 first; the clamps then keep f within
    // the 392 entries of bright.
    const int32_t c = std::clamp(core::sat_cast<int32_t>(core::rem_euclid(std::floor(u), 28.0f)), 0, facet_columns - 1);
    const int32_t r = std::clamp(core::sat_cast<int32_t>(std::floor(vv)), 0, facet_rows - 1);
    const uint32_t f = uint32_t(facet_rows * c + r);
    const float q = unit(fin((f * 0x9E3779B1u) ^ 0xB54A1DC3u));
    const Colour col = pal(v, room.base + uint32_t(255.0f * q));
    const float e = std::fmin(1.2f, (0.75f * q * (0.5f + 0.5f * std::sin(2.2f * v.phase + 20.0f * q)) + 0.25f) *
                                        (0.75f * nz + 0.25f) * (0.5f * v.treble + 0.7f) +
                                        0.35f) *
                    room.k;
    // The reflection is full at the tile's centre and falls to the floor of 0.2 at its corners.
    const float mirror =
        std::fmax(0.2f, 1.0f - 2.0f * ((fu - 0.5f) * (fu - 0.5f) + (fv - 0.5f) * (fv - 0.5f))) * 255.0f * bright[f];
    for (int ch = 0; ch < 3; ++ch) {
        // The fmax lets a bright background show through at a fifth of its strength. Adding mirror
        // equally to all three channels pushes strong reflections towards white.
        const float lit = e * float((col >> (8 * ch)) & 255) + 24.0f * nz;
        p[ch] = to_byte(std::fmin(255.0f, std::fmax(lit, 0.2f * float(p[ch])) + mirror));
    }
}

// The sphere's pixels replace most of what lies beneath, so the two glows are added after them;
// drawn earlier, they would be mostly lost inside the ball.
void ball(Visualizer& v, const Room& room, const std::array<float, facet_columns * facet_rows>& bright) {
    const float cx = room.cx, cy = room.cy, r = room.radius;
    v.add_glow_line(cx, 0, cx, cy - r, rgb(90, 86, 110), 0.8f, 0);
    const int64_t last_x = int64_t(v.width) - 1, last_y = int64_t(v.height) - 1;
    const int64_t y0 = std::clamp<int64_t>(core::sat_cast<int32_t>(cy - r), 0, last_y);
    const int64_t y1 = std::clamp<int64_t>(core::sat_cast<int32_t>(cy + r), 0, last_y);
    const int64_t x0 = std::clamp<int64_t>(core::sat_cast<int32_t>(cx - r), 0, last_x);
    const int64_t x1 = std::clamp<int64_t>(core::sat_cast<int32_t>(cx + r), 0, last_x);
    // ball_pixel divides by the radius, so nothing is drawn for a radius of zero.
    if (r > 0)
        for (int64_t py = y0; py <= y1; ++py)
            for (int64_t px = x0; px <= x1; ++px) ball_pixel(v, room, bright, px, py);
    v.add_glow_disc(cx, cy, 1.9f * r, pal(v, room.base + 40), 0.14f * v.bass + 0.1f + 0.1f * v.scenes.strobe);
    v.add_glow_disc(cx - 0.35f * r, cy - 0.4f * r, 0.18f * r, white, 0.6f);
}

// Rewrites every pixel, alpha included, so no light carries over from the previous frame. It has
// to come first, because the later steps add to it.
void back_wall(Visualizer& v) {
    static constexpr std::array<std::array<uint8_t, 3>, 3> walls{{{10, 7, 20}, {6, 12, 24}, {6, 18, 14}}};
    const auto& c = walls[v.scenes.alt_index % 3];
    for (size_t i = 0; i < v.pixels.size(); i += 4) {
        v.pixels[i] = c[0];
        v.pixels[i + 1] = c[1];
        v.pixels[i + 2] = c[2];
        v.pixels[i + 3] = 255;
    }
}

}  // namespace

namespace disco {

// Squaring o and u makes rows taller towards the viewer, and g widens them from 0.96 to 2.5 buffer
// widths, so outer tiles of near rows are clipped. The + 1 and - 1 leave dark seams. For a 1000 x
// 1000 buffer, tile 1 of row 0 is columns [261, 499) and rows [620, 626). In small buffers a range
// can come out empty or reversed, and the caller's loops then draw nothing.
FloorTile floor_tile(int i, int j, uint64_t w, uint64_t h) {
    const float fw = float(w), fh = float(h);
    const float o = float(i) / 7.0f, u = float(i + 1) / 7.0f;
    const float g = 0.9f * u + 0.35f;
    const int n = 2 * i + 4;
    const float left = 0.5f * fw + 2.0f * g * fw * (float(j) / float(n) - 0.5f);
    const float right = 0.5f * fw + 2.0f * g * fw * (float(j + 1) / float(n) - 0.5f);
    return {
        std::max<int64_t>(int64_t(core::sat_cast<int32_t>(left)) + 1, 0),
        std::min<int64_t>(int64_t(w), int64_t(core::sat_cast<int32_t>(right)) - 1),
        std::max<int64_t>(core::sat_cast<int32_t>(0.62f * fh + 0.38f * fh * o * o), 0),
        std::min<int64_t>(int64_t(h), int64_t(core::sat_cast<int32_t>(0.62f * fh + 0.38f * fh * u * u)) - 1),
    };
}

bool casts_spot(uint32_t facet) { return unit(fin((facet * 0x9E3779B1u) ^ 0x47EBE22Fu)) <= 0.72f; }

int64_t beam_steps(float h) {
    // The length is truncated before halving, so 2 l stays below it for each step l: h = 2 gives
    // 2.8, then 2, then one step.
    const int64_t length = core::sat_cast<int32_t>(1.4f * h);
    return length < 2 ? 0 : length / 2;
}

}  // namespace disco

// The scene state is advanced first so that all parts see the same groove, strobe and flash. The
// parts are then painted back to front, with the ball over beams, spots and sparkles. Each fresh
// beat raises beat_glow by 0.07, which shifts the palette base by about 18 entries.
void Visualizer::draw_disco_ball(const FrameStep& frame) {
    update_scenes(frame.dt, frame.running, frame.motion);
    const float w = float(width), h = float(height);
    const Room room{w, h, 1.0f + 0.12f * beat, wrap256_positive(14.0f * phase + 255.0f * scenes.beat_glow),
                    0.5f * w, 0.34f * h, h * (0.17f + 0.006f * bass)};
    back_wall(*this);
    dance_floor(*this, room);
    beams(*this, room);
    const auto bright = facets_and_spots(*this, room);
    sparkles(*this, room);
    ball(*this, room, bright);
}

}  // namespace kwz::viz
