// Effect 3: stars flying towards the viewer over a fading trail, with bursts thrown out from
// the centre on beats.
#include <algorithm>
#include <cmath>

#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

constexpr size_t ambient_stars = 230;
// Limits bursts only: the refill of ambient stars in draw_starfield doesn't check it.
constexpr size_t max_stars = 520;

// Each random draw has its own statement, which fixes the order in which rng is consumed. z falls
// between 0.2 and 2, the depth range that draw_starfield wraps within.
Star ambient_star(uint32_t& rng) {
    const float angle = random_unit(xorshift(rng)) * tau;
    const float s = 1.4f * random_unit(xorshift(rng)) + 0.05f;
    const float z = 1.8f * random_unit(xorshift(rng)) + 0.2f;
    const uint8_t colour = to_byte(random_unit(xorshift(rng)) * 255.0f);
    return {std::cos(angle) * s, std::sin(angle) * s, z, 0, 0, 1, colour, 0};
}

}  // namespace

void Visualizer::add_star_burst(float onset_strength) {
    // A strength of 1.5 asks for 33 stars, and anything from 2 up for 38; the loop stops sooner
    // once max_stars is reached.
    const uint32_t count = 18 + core::sat_cast<uint32_t>(std::fmin(onset_strength, 2.0f) * 10.0f);
    for (uint32_t i = 0; i < count && stars.size() < max_stars; ++i) {
        const float angle = random_unit(xorshift(rng)) * tau;
        const float s = 0.8f * random_unit(xorshift(rng)) + 0.25f;
        const uint8_t colour = to_byte(random_unit(xorshift(rng)) * 255.0f);
        stars.push_back({0, 0, 1, std::cos(angle) * s, std::sin(angle) * s, 1, colour, 1});
    }
}

void Visualizer::draw_starfield(const FrameStep& frame) {
    fade_trail(frame.reduce_motion ? 235 : 225);
    // Only kind 1 is erased below, so ambient stars persist and this refill normally has work only
    // when the list starts out short.
    size_t ambient = size_t(std::ranges::count(stars, uint8_t(0), &Star::kind));
    for (; ambient < ambient_stars; ++ambient) stars.push_back(ambient_star(rng));

    // This is the distance for one frame, with dt already included; reduced motion cuts it to a
    // quarter.
    const float speed = (0.55f * level + 0.5f * bass + 0.12f) * frame.dt * (frame.reduce_motion ? 0.25f : 1.0f);
    const float cx = float(width) / 2, cy = float(height) / 2, scale = 0.55f * float(height);
    const float brighten = 0.12f * beat + 1.0f;
    for (Star& s : stars) {
        if (s.kind == 1) {
            // While paused, stars keep their place and life but are still drawn, since the trail
            // would otherwise fade them out.
            if (frame.running) {
                s.x += s.vx * frame.dt;
                s.y += s.vy * frame.dt;
                // Drag slows the burst as it spreads. Life falls from 1 to 0 in about 1.4 seconds.
                s.vx *= 1.0f - 0.8f * frame.dt;
                s.vy *= 1.0f - 0.8f * frame.dt;
                s.life -= 0.7f * frame.dt;
            }
            const float life = std::fmax(s.life, 0.0f);
            add_glow_disc(s.x * scale + cx, s.y * scale * 0.9f + cy, 2.4f * life + 2.0f, palette_colour(s.colour),
                          (0.9f * life + 0.5f) * brighten);
        } else {
            if (frame.running) {
                s.z -= speed;
                // Sends a star that passed the viewer to the back along the same x and y. It also
                // keeps z at 0.05 or more for the divisions below, provided one step is no longer
                // than 2.
                if (s.z < 0.05f) s.z += 2.0f;
            }
            // Nearness runs from 0 at z = 2 to almost 1 at the viewer, and makes stars grow and
            // brighten as they approach.
            const float q = std::clamp(1.0f - 0.5f * s.z, 0.0f, 1.0f);
            add_glow_disc((s.x / s.z) * scale + cx, (s.y / s.z) * scale * 0.9f + cy, 2.4f * q + 1.0f,
                          palette_colour(s.colour), (0.9f * q + 0.5f) * brighten);
        }
    }
    // Erased after the loop, so a burst star is drawn once more at its smallest size in the frame
    // its life runs out.
    std::erase_if(stars, [](const Star& s) { return s.kind == 1 && s.life <= 0; });
    add_glow_disc(cx, cy, 30.0f * bass + 8.0f, palette_colour(core::sat_cast<uint32_t>(20.0f * phase) & 255),
                  0.4f * bass + 0.3f);
}

}  // namespace kwz::viz
