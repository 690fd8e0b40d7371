#pragma once
// The UI side of the visualizer: smooths the analyser's feature records into a few animated
// levels and, once per drawn frame, renders one of ten effects in one of four colour schemes
// into its own low-resolution RGBA buffer, which the library pages scale over the window.
// Main thread only; owned by the application.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-player/src/session/viz.h"

namespace kwz::viz {

using player::VizFeatures;

inline constexpr uint8_t effect_count = 10;
inline constexpr uint8_t scheme_count = 4;
inline constexpr uint8_t never_built = 255;

std::string_view effect_name(uint8_t effect);  // empty beyond the ten
std::string_view scheme_name(uint8_t scheme);  // empty beyond the four

// Colours are 0x00BBGGRR, the byte order of the buffer's pixels.
using Colour = uint32_t;

// trunc(clamp(v, 0, 255)), NaN giving 0; written with plain comparisons so pixel loops
// vectorise.
constexpr uint8_t to_byte(float v) { return uint8_t(v > 0 ? (v < 255 ? v : 255) : 0); }
constexpr Colour rgb(uint8_t r, uint8_t g, uint8_t b) { return Colour(r) | Colour(g) << 8 | Colour(b) << 16; }

struct Star {
    float x = 0, y = 0, z = 0, vx = 0, vy = 0, life = 0;
    uint8_t colour = 0;  // palette index
    uint8_t kind = 0;    // 0 ambient, 1 burst
};

struct TunnelCell {
    uint8_t angle = 0;   // 0..255 for -pi..pi
    uint16_t depth = 0;
};

// A shock-wave ring of the scenes; lives while its alpha is above 0.
struct SceneRing {
    float radius = 0;  // a fraction the drawing effect scales
    float alpha = 0;
};

// A falling or flying piece of the scenes; kind 0 a drop from the top, 1 a piece down a
// side wall, 2 a splash fragment.
struct ScenePiece {
    float x = 0, y = 0, vx = 0, vy = 0, size = 0;
    uint8_t colour = 0;
    uint8_t kind = 0;
};

// Animation state shared by the Bass machine and the Disco ball; frozen under other effects.
struct SceneState {
    float scene_clock = 0, scene_fade = 0;
    float spin = 0, drift = 0, groove = 0;
    float flash_recover = 0, beat_glow = 0, cycle_clock = 0, strobe = 0;
    uint32_t beat_count = 0;
    float spawn_timer = 0;
    bool scene_leaving = false;
    uint8_t scene_index = 0, alt_index = 0;
    std::vector<SceneRing> rings;    // at most 5
    std::vector<ScenePiece> pieces;  // at most 72
};

// A twinkling point of the Glimmerfen: position as fractions of the buffer, kind 0..3.
struct Mote {
    float x = 0, y = 0;
    uint8_t kind = 0;
};

// A falling drop of the Glimmerfen: x, y fractions of the buffer (born at y -0.08, gone at
// 1.12), size in units of 0.016 buffer heights, speed in heights per second.
struct Drop {
    float x = 0, y = 0, size = 0, speed = 0;
    uint8_t colour = 0;  // palette index
};

// Per-pixel geometry of the Bass cathedral, built once per buffer size.
struct CathedralCell {
    float depth = 0, angle = 0, glow_a = 0, glow_b = 0, nave = 0, halo = 0, vignette = 0, radial = 0, core = 0;
};

struct VizArgs {
    std::span<const float> samples;  // newest mono samples, oldest first, at most 2048
    int64_t now = 0;                 // the application's clock, microseconds
    bool live = false;               // the player is buffering or playing
    bool reduce_motion = false;
};

// What the effects get of one frame.
struct FrameStep {
    float dt = 0;          // seconds, at most 0.1
    bool running = false;  // live and time moved
    float motion = 1;      // 0.25 with reduced motion
    std::span<const float> samples;
    bool reduce_motion = false;
};

class Visualizer {
public:
    Visualizer();

    void absorb_features(const VizFeatures& record, bool reduce_motion);
    void render(uint32_t window_width, uint32_t window_height, const VizArgs& args);

    // Drawing primitives on the buffer; every write is clipped per pixel and added to
    // R, G and B with saturation, leaving alpha alone (but the backdrop, which is opaque).
    void paint_backdrop(float strength);
    void add_glow_disc(float x, float y, float radius, Colour colour, float alpha);
    void add_soft_disc(float x, float y, float radius, Colour colour, float alpha);
    void add_glow_line(float x0, float y0, float x1, float y1, Colour colour, float alpha, int32_t half_width);
    void add_ring(float x, float y, float radius, float thickness, Colour colour);
    void add_beam(float x, float width, Colour colour, float alpha);
    void add_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour, float alpha);
    void draw_speaker(float x, float y, float radius, float kick, Colour colour, float brightness, float excursion);

    // Advances the scene state by one frame; still while not running.
    void update_scenes(float dt, bool running, float motion);

    // Effects.
    void draw_spectrum();
    void draw_scope(const FrameStep& frame);
    void draw_tunnel();
    void draw_starfield(const FrameStep& frame);
    void draw_plasma();
    void draw_bass_machine(const FrameStep& frame);
    void draw_glimmerfen(const FrameStep& frame);
    void draw_disco_ball(const FrameStep& frame);
    void draw_cathedral(const FrameStep& frame);
    void draw_sunship(const FrameStep& frame);
    // The Starfield's beat: burst stars thrown out from the centre.
    void add_star_burst(float onset_strength);
    // Moves every colour byte k/256 of the way towards `base`, or towards black without a
    // base of the buffer's size; alpha stays.
    void fade_trail(uint32_t k);

    Colour palette_colour(size_t index) const;
    // Adds weight x (r, g, b) to one pixel; nothing outside the buffer.
    void add_pixel(int64_t x, int64_t y, float r, float g, float b, float weight) {
        if (x < 0 || y < 0 || uint64_t(x) >= width || uint64_t(y) >= height) return;
        uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 4];
        p[0] = to_byte(float(p[0]) + weight * r);
        p[1] = to_byte(float(p[1]) + weight * g);
        p[2] = to_byte(float(p[2]) + weight * b);
    }
    // This frame found a beat within share of its peak: the beat reactions' trigger.
    bool fresh_beat(float share) const { return beat_before_decay > 0 && beat_before_decay > share * beat_peak; }

    std::optional<int64_t> last_time;
    std::vector<uint8_t> pixels;  // width x height pixels of R, G, B, A, rows top to bottom
    std::vector<uint8_t> base;    // pixels right after the last rebuild of a trail effect
    std::vector<Star> stars;
    std::vector<TunnelCell> tunnel_map;
    uint64_t last_width = 0, last_height = 0;
    uint8_t last_effect = never_built;
    std::array<std::array<uint8_t, 3>, 256> palette{};
    std::array<float, 32> bands{};
    std::array<float, 32> band_peaks{};
    int64_t last_beat_time = -340'000;
    uint64_t width = 0, height = 0;
    std::array<int16_t, 256> sine{};
    uint64_t frame_count = 0;  // 0: nothing drawn yet
    float level = 0, bass = 0, mid = 0, treble = 0;
    float beat = 0;        // set at an accepted beat, falls 3.2 per second
    float beat_peak = 0;   // what beat was set to at the last accepted beat
    // beat as this frame found it, before its decay: the fresh-beat tests read it, since
    // after even the shortest frame's decay no beat would count as fresh
    float beat_before_decay = 0;
    float phase = 0, phase2 = 0;
    uint32_t rng = 0x12345678;
    uint8_t scheme = 0, palette_scheme = 0;
    uint8_t effect = 0;
    SceneState scenes;
    std::vector<Mote> motes;    // 220 once the Glimmerfen has drawn
    std::vector<Drop> drops;    // at most 90
    std::vector<CathedralCell> cathedral_cells;
    std::vector<uint8_t> cathedral_curve;  // 1024 entries once built
    float cathedral_clock = 0, cathedral_flash = 0;
    float cathedral_exposure = 0;  // mean channel value of the previous frame
    float sunship_clock = 0, sunship_phase_a = 0, sunship_phase_b = 0, sunship_phase_c = 0;
    float sunship_flash = 0;
    float sunship_seed = 0;  // 1..101 once drawn
    bool sunship_seeded = false;
    std::vector<uint16_t> sunship_vignette;  // per-pixel gain in 1/256 units
    std::vector<uint8_t> sunship_curve;      // 512 entries once built

private:
    void rebuild(uint64_t w, uint64_t h);
    void build_tunnel_map();
    void draw_effect(const FrameStep& frame);
};

// The palette of a colour scheme: 256 entries once around its cyclic stops.
std::array<std::array<uint8_t, 3>, 256> build_palette(uint8_t scheme);

}  // namespace kwz::viz
