// Effect 6: teardrop drops falling through a field of twinkling motes, over trails that
// decay towards the stored backdrop.
#include <algorithm>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

constexpr size_t mote_count = 220;
constexpr size_t max_drops = 90;

// Place and kind come from hashes of the index alone, so each call builds the same field.
std::vector<Mote> make_motes() {
    std::vector<Mote> out(mote_count);
    for (uint32_t i = 0; i < mote_count; ++i) {
        // unit() can return exactly 1, so the kind is 0..2, or 3 in the single case where all 16
        // hash bits are set.
        const uint32_t s = i * 0x9E3779B1u;
        out[i] = {unit(fin(s ^ 0x85EBCA6Bu)), unit(fin(s ^ 0x0BD794D6u)),
                  uint8_t(3.0f * unit(fin(s ^ 0x91C35F41u)))};
    }
    return out;
}

void draw_motes(Visualizer& v, bool running) {
    const float w = float(v.width), h = float(v.height);
    for (size_t i = 0; i < v.motes.size(); ++i) {
        const Mote& m = v.motes[i];
        const float k = float(m.kind);
        // The height is worked out afresh from phase and not accumulated; taking off the floor
        // wraps it to the top again. Kind 0 drifts 0.004 of the height per unit of phase, kind 2
        // drifts 0.016.
        const float moved = m.y + (running ? v.phase * (0.004f + 0.006f * k) : 0.0f);
        const float y = moved - std::floor(moved);
        // The sine swings the light between 0.1 and 1 of its strength, and 1.7 radians per index
        // keep neighbours out of step.
        const float e = (0.18f + 0.16f * k) * (0.55f + 0.45f * std::sin(v.phase * (k + 1.5f) + 1.7f * float(i))) *
                        (1.0f + 0.25f * k * v.bass) * (1.0f + 0.12f * v.beat);
        v.add_pixel(core::sat_cast<int32_t>(m.x * w), core::sat_cast<int32_t>(y * h), 200, 190, 255, e);
    }
}

void move_drops(Visualizer& v, const FrameStep& frame) {
    // The budget is the expected number of new drops: 2.3 gives two certain drops and a third with
    // a chance of 0.3. What is left when max_drops is reached is lost, not carried to the next
    // frame.
    float budget = (2.5f * v.level + 0.9f) * frame.motion * frame.dt;
    if (v.fresh_beat(0.9f) && v.beat_peak > 0 && frame.motion >= 1) budget += 3;
    while (budget > 0 && v.drops.size() < max_drops) {
        if (std::fmin(budget, 1.0f) > random_unit(xorshift(v.rng))) {
            // Each draw advances the shared generator, so changing the order of these lines
            // changes the drops that follow.
            const float x = random_unit(xorshift(v.rng));
            const float size = 0.7f + 0.9f * random_unit(xorshift(v.rng)) + 0.4f * v.bass;
            const float speed = 0.1f + 0.16f * random_unit(xorshift(v.rng));
            const uint8_t colour = uint8_t(255.0f * random_unit(xorshift(v.rng)));
            // With bass at 1 a drop's size stays below 2, so s is under 0.032 h: at y = -0.08 it
            // ends above the buffer, and at 1.12 its tip is already below it. Drops thus enter and
            // leave unseen.
            v.drops.push_back({x, -0.08f, size, speed, colour});
        }
        budget -= 1;
    }
    for (Drop& d : v.drops) {
        d.y += (0.55f + 0.6f * v.level) * d.speed * frame.dt * frame.motion;
        // The colour byte also sets the phase of the sideways sway, so drops at one height don't
        // swing together.
        d.x += 0.012f * std::sin(6.0f * d.y + float(d.colour)) * frame.dt * frame.motion;
    }
    std::erase_if(v.drops, [](const Drop& d) { return d.y >= 1.12f; });
}

// Rows of a teardrop: a pointed top widening to a round bottom.
void draw_drop(Visualizer& v, const Drop& d, float k) {
    const float w = float(v.width), h = float(v.height);
    const float cx = d.x * w, cy = d.y * h, s = d.size * 0.016f * h;
    // The shape reaches from 2.3 s above the centre to 1 s below it.
    const float top = cy - 2.3f * s, tall = 3.3f * s;
    const int64_t r0 = std::max<int64_t>(core::sat_cast<int32_t>(top), 0);
    const int64_t r1 = std::min<int64_t>(int64_t(core::sat_cast<int32_t>(top + tall)) + 1, int64_t(v.height) - 1);
    for (int64_t r = r0; r <= r1; ++r) {
        const float t = std::clamp((float(r) - top) / tall, 0.0f, 1.0f);
        const float q = (t - 0.72f) / 0.28f;
        // Both branches give 1 at t = 0.72, so the outline has no step there; it closes to 0 at t
        // = 0 and t = 1.
        const float profile = t < 0.72f ? std::pow(t / 0.72f, 1.7f) : std::sqrt(std::fmax(0.0f, 1.0f - q * q));
        const float g = profile * s;
        const int64_t c0 = std::max<int64_t>(core::sat_cast<int32_t>(cx - g), 0);
        const int64_t c1 = std::min<int64_t>(core::sat_cast<int32_t>(cx + g), int64_t(v.width) - 1);
        for (int64_t c = c0; c <= c1; ++c) {
            // Near the tip g goes to 0, so narrow rows take z = 0 and avoid the division.
            const float z = g > 0.5f ? (float(c) - cx) / g : 0.0f;
            const uint8_t index = wrap256_positive(60.0f * v.treble + 40.0f * v.phase + 2.2f * float(r) +
                                                   float(d.colour) + 30.0f * z);
            const float weight = (0.55f + 0.45f * std::fmax(0.0f, 1.0f - z * z)) * (0.6f + 0.4f * t) * k;
            const auto& p = v.palette[index];
            v.add_pixel(c, r, float(p[0]), float(p[1]), float(p[2]), weight);
        }
    }
    v.add_glow_disc(cx - 0.35f * s, cy - 0.15f * s, 0.32f * s, rgb(255, 255, 255), 0.75f);
}

}  // namespace

// The fade comes first because all later steps add light to what it leaves. Drops are moved before
// they are drawn; when not running they are drawn where they stand.
void Visualizer::draw_glimmerfen(const FrameStep& frame) {
    if (motes.empty()) motes = make_motes();
    fade_trail(frame.reduce_motion ? 230 : 215);
    draw_motes(*this, frame.running);
    if (frame.running) move_drops(*this, frame);
    const float k = 1.0f + 0.12f * beat;
    for (const Drop& d : drops) draw_drop(*this, d, k);
}

}  // namespace kwz::viz
