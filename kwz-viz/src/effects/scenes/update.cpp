// The scene state the Bass machine and the Disco ball share: clocks, fades, phases driven by
// the smoothed audio, shock-wave rings and falling pieces with their splashes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kwz-core/src/num.h"
#include "kwz-viz/src/effects/pixel_ops.h"

namespace kwz::viz {
namespace {

constexpr size_t max_rings = 5;
constexpr size_t max_pieces = 72;
// Written to y to mark a piece for removal. It is assigned and compared as the same value, so the
// exact == in move_pieces is reliable.
constexpr float dead = std::numeric_limits<float>::max();

uint32_t sat(float v) { return core::sat_cast<uint32_t>(v); }

// A copy of what a splash needs, since the drop itself is erased before the splashes are added.
struct Landing {
    float x;
    uint8_t colour;
};

// A scene runs until its clock passes 22 seconds, fades out over 1.4, then hands over to the next
// of three, which fades in while its own clock already runs: about 23.4 seconds per scene. The
// clocks and fades follow dt alone; spin, drift and groove also scale with motion and so stand
// still when it is 0.
void advance_clocks(SceneState& s, float dt, float motion, float bass, float mid) {
    s.scene_clock += dt;
    s.spin += (4.0f * mid + 0.6f) * dt * motion;
    s.drift = std::fmod(s.drift + 0.004f * dt * motion, 1.0f);
    s.groove += (0.6f * bass + 1.6f * mid + 0.35f) * dt * motion;
    s.cycle_clock += dt;
    if (s.scene_leaving) {
        s.scene_fade -= dt / 1.4f;
        if (s.scene_fade <= 0) {
            s.scene_leaving = false;
            s.scene_clock = 0;
            s.scene_fade = 0;
            s.scene_index = uint8_t((s.scene_index + 1) % 3);
            // Rings belong to the scene that just left, so they are dropped while the fade is at
            // zero.
            s.rings.clear();
        }
    } else {
        if (s.scene_fade < 1) s.scene_fade = std::fmin(s.scene_fade + dt / 1.4f, 1.0f);
        if (s.scene_clock > 22) s.scene_leaving = true;
    }
    // alt_index turns on its own 33 second clock, independent of the scene change.
    if (s.cycle_clock > 33) {
        s.cycle_clock = 0;
        s.alt_index = uint8_t((s.alt_index + 1) % 3);
    }
}

// Moves every piece; the drops that reached the floor are returned in landing order.
std::vector<Landing> move_pieces(SceneState& s, float dt, float w, float k) {
    std::vector<Landing> landed;
    // Kind 0 accelerates freely and leaves a landing, kind 1 is held to a top speed of 0.55 k and
    // vanishes at the floor, and the remaining kind is a splash, which also moves sideways. Speeds
    // scale with the height k, so the motion looks alike at any size.
    for (ScenePiece& p : s.pieces) {
        switch (p.kind) {
        case 0:
            p.vy += 0.9f * k * dt;
            p.y += p.vy * dt;
            if (p.y >= k - 2) {
                landed.push_back({p.x, p.colour});
                p.y = dead;
            }
            break;
        case 1:
            p.vy += 0.225f * k * dt;
            p.vy = std::fmin(p.vy, 0.55f * k);
            p.y += p.vy * dt;
            if (p.y >= k - 2) p.y = dead;
            break;
        default:
            p.vy += 1.26f * k * dt;
            p.y += p.vy * dt;
            p.x += p.vx * dt;
            // Only a falling splash may end at the floor; one still rising is left alone.
            if (p.vy > 0 && p.y >= k - 2) p.y = dead;
            break;
        }
    }
    // Erasing after the loop keeps its iteration valid. The negated range test also removes a
    // piece whose x is NaN.
    std::erase_if(s.pieces, [&](const ScenePiece& p) { return p.y == dead || !(p.x > -4 && p.x < w + 4); });
    return landed;
}

// Throws one piece to each side per landing, starting just above the floor line so that it isn't
// removed at once. The seeds use only the landing's place in the list and the side, and nothing is
// added once 72 pieces exist.
void add_splashes(SceneState& s, const std::vector<Landing>& landed, float k) {
    for (uint32_t l = 0; l < landed.size(); ++l) {
        for (uint32_t side = 0; side < 2; ++side) {
            if (s.pieces.size() > max_pieces - 1) continue;
            const uint32_t a_seed = (side * 0x85EBCA6Bu) ^ (l * 0x9E3779B1u - 0x700CB8C7u);
            const uint32_t c_seed = (side * 0x85EBCA6Bu - 0x6E3CA0BFu) ^ (l * 0x9E3779B1u);
            const float a = unit(fin(a_seed)), c = unit(fin(c_seed));
            const float speed = k * (0.10f + 0.18f * c);
            s.pieces.push_back({landed[l].x, k - 3, side == 0 ? -speed : speed, -k * (0.28f + 0.30f * a), 3.0f,
                                landed[l].colour, 2});
        }
    }
}

void spawn_pieces(SceneState& s, uint32_t count, float w, float k) {
    for (uint32_t l = 0; l < count && s.pieces.size() < max_pieces; ++l) {
        const uint32_t e = uint32_t(s.pieces.size());
        // Mixing in l and the current piece count gives pieces spawned in the same call different
        // seeds, although they share one clock value.
        const uint32_t p_seed = (((l * 0x83u) ^ sat(s.scene_clock * 977.0f)) * 0x9E3779B1u) ^ (e * 0x85EBCA6Bu + 0xC121B299u);
        const uint32_t q_seed = ((sat(s.scene_clock * 313.0f) + l) * 0x9E3779B1u) ^ 0x246523ADu;
        const float p = unit(fin(p_seed)), q = unit(fin(q_seed));
        ScenePiece piece{};
        // p picks the kind and, for kind 1, the side: below 0.6 a drop from the top, below 0.8 a
        // piece at the left edge, otherwise one at the right. q sets the position and the speed.
        if (p < 0.6f) {
            piece.kind = 0;
            piece.x = (0.02f + 0.96f * q) * w;
            piece.y = 1;
        } else {
            piece.kind = 1;
            piece.x = p < 0.8f ? 2.0f : w - 3;
            piece.y = 0.5f * k * q;
        }
        piece.vy = (0.04f + 0.10f * q) * k;
        piece.size = (0.04f + 0.08f * p) * k;
        piece.colour = uint8_t(std::clamp(q * 255.0f, 0.0f, 255.0f));
        s.pieces.push_back(piece);
    }
}

}  // namespace

void Visualizer::update_scenes(float dt, bool running, float motion) {
    // While paused nothing changes, so a beat arriving then leaves no trace here.
    if (!running) return;
    SceneState& s = scenes;
    const float w = float(width), k = float(height);
    advance_clocks(s, dt, motion, bass, mid);
    // Judged on the pulse as the frame found it: after the frame's decay no beat is fresh.
    const bool fresh = fresh_beat(0.95f);

    // A ring starts at radius 0.05 and alpha 1, so it lasts about 1.1 seconds and reaches a radius
    // of about 0.66.
    for (SceneRing& r : s.rings) {
        r.radius += 0.55f * dt;
        r.alpha -= 0.9f * dt;
    }
    std::erase_if(s.rings, [](const SceneRing& r) { return !(r.alpha > 0); });
    // Both fades run before the beat block below resets them, so the frame of a beat shows the
    // full effect. Recovery takes 0.625 seconds and the strobe 0.2.
    s.flash_recover = std::fmin(1.0f, s.flash_recover + 1.6f * dt);
    s.strobe = std::fmax(0.0f, s.strobe - 5.0f * dt);

    // Splashes join after the move, so they first move on the next frame; coming before the
    // spawns, they also get the free slots first.
    add_splashes(s, move_pieces(s, dt, w, k), k);

    // Bass speeds up the spawning: a refill of 0.35 lasts about 0.39 seconds at bass 0 and 0.06 at
    // bass 1. At most one timed piece appears per frame.
    s.spawn_timer -= dt * (5.0f * bass + 0.9f) * motion;
    uint32_t spawns = 0;
    if (s.spawn_timer <= 0) {
        s.spawn_timer = 0.35f;
        spawns = 1;
    }
    if (fresh && motion == 1.0f) spawns += 6;
    spawn_pieces(s, spawns, w, k);

    if (fresh) {
        if (s.rings.size() <= max_rings - 1) s.rings.push_back({0.05f, 1.0f});
        s.flash_recover = 0;
        s.beat_glow += 0.07f;
        // Reduced motion still gets the ring, the floor flash and the colour shift, but no strobe
        // and no new choice of flashing facets.
        if (motion >= 1) {
            s.strobe = 1;
            ++s.beat_count;
        }
    }
}

}  // namespace kwz::viz
