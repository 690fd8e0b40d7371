/*
 * Keeps the state the effects share and drives each frame. absorb_features smooths analyser
 * records into levels and a beat; render picks a buffer size, rebuilds what depends on size or
 * effect, refreshes the palette, advances the phases and passes the step to draw_effect, which
 * fills the pixel buffer. The levels change only when a record is absorbed and the phases only in
 * a live render with time elapsed, so records meant for a frame must be absorbed before it is
 * rendered.
 */
#include "kwz-viz/src/lib/visualizer.h"

#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"

namespace kwz::viz {
namespace {

struct EffectInfo {
    std::string_view name;
    uint64_t divisor;  // the buffer is the window divided by at least this much
    bool keeps_base;   // a trail effect: the rebuilt backdrop is kept to fade towards
};

constexpr std::array<EffectInfo, effect_count> effects{{
    {"Spectrum", 2, false},
    {"Scope", 2, true},
    {"Tunnel", 4, false},
    {"Starfield", 2, true},
    {"Plasma", 4, false},
    {"Bass machine", 3, false},
    {"Glimmerfen", 2, true},
    {"Disco ball", 2, false},
    {"Bass cathedral", 6, false},
    {"Sun Ship 3000", 3, false},
}};

using Stop = std::array<uint8_t, 3>;
struct Scheme {
    std::string_view name;
    std::vector<Stop> stops;
};

// Built on the first call and kept until the program ends, so references into it stay valid.
const std::array<Scheme, scheme_count>& schemes() {
    static const std::array<Scheme, scheme_count> list{{
        {"Shimmer", {{255, 43, 214}, {157, 78, 255}, {25, 227, 255}, {157, 78, 255}}},
        {"Sunset", {{38, 26, 66}, {255, 43, 214}, {255, 194, 77}, {255, 43, 214}}},
        {"Aurora", {{157, 78, 255}, {25, 227, 255}, {77, 255, 90}, {25, 227, 255}}},
        {"Rainbow",
         {{255, 59, 74}, {255, 142, 36}, {255, 214, 51}, {86, 224, 92}, {34, 211, 224}, {66, 120, 255},
          {152, 96, 255}, {236, 64, 200}}},
    }};
    return list;
}

constexpr uint64_t max_buffer_pixels = 560'000;
constexpr int64_t max_step_us = 100'000;
constexpr int64_t beat_spacing_us = 340'000;

// a - b without overflow, for clocks and record times that may come from anywhere.
__int128 difference(int64_t a, int64_t b) { return __int128(a) - __int128(b); }

}  // namespace

std::string_view effect_name(uint8_t effect) { return effect < effect_count ? effects[effect].name : ""; }

std::string_view scheme_name(uint8_t scheme) { return scheme < scheme_count ? schemes()[scheme].name : ""; }

// Spreads the stops evenly around a circle, the last blending back into the first, so an index
// running past 255 shows no jump. With four stops entry 96 gives x = 1.5, halfway between stops 1
// and 2. Scheme numbers past the end wrap round.
std::array<std::array<uint8_t, 3>, 256> build_palette(uint8_t scheme) {
    const std::vector<Stop>& stops = schemes()[scheme % scheme_count].stops;
    const size_t n = stops.size();
    std::array<std::array<uint8_t, 3>, 256> out{};
    for (size_t i = 0; i < 256; ++i) {
        const float x = float(n) * (float(i) * (1.0f / 256));
        const size_t k = size_t(x);
        const float f = x - float(k);
        const Stop& c0 = stops[k % n];
        const Stop& c1 = stops[(k + 1) % n];
        for (size_t c = 0; c < 3; ++c)
            out[i][c] = uint8_t(std::clamp(float(c0[c]) + f * (float(c1[c]) - float(c0[c])), 0.0f, 255.0f));
    }
    return out;
}

// The sine table holds one full turn in 256 entries scaled to 1024, so entry 64 is 1024 and
// integer effects can index it with a mask.
Visualizer::Visualizer() : palette(build_palette(0)) {
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = int16_t(std::clamp(std::sin(float(i) * (1.0f / 256) * 6.2831855f) * 1024.0f, -32768.0f, 32767.0f));
}

Colour Visualizer::palette_colour(size_t index) const {
    const auto& p = palette[index & 255];
    return rgb(p[0], p[1], p[2]);
}

// Values rise faster than they fall: from 0.2 towards 1.0 one record gives 0.64, while the way
// back takes a tenth of the gap. The steps are per record, not per second. Reduced motion slows
// both and leaves the beat alone.
void Visualizer::absorb_features(const VizFeatures& record, bool reduce_motion) {
    const float rise = reduce_motion ? 0.035f : 0.55f, fall = reduce_motion ? 0.012f : 0.1f;
    const auto smooth = [&](float& v, float x) { v += (x - v) * (v < x ? rise : fall); };
    for (size_t b = 0; b < bands.size(); ++b) {
        smooth(bands[b], record.bands[b]);
        // A peak marker jumps up with its band, then sinks by 0.0035 per record and stops at the
        // band's value.
        band_peaks[b] = bands[b] < band_peaks[b] ? std::fmax(band_peaks[b] - 0.0035f, bands[b]) : bands[b];
    }
    // The analyser's rms is never negative; holding a record's to 0..1 keeps the level, and
    // the Scope's amplitude and line lengths with it, bounded whatever a record says.
    smooth(level, 2.0f * std::fmax(std::fmin(record.rms, 1.0f), 0.0f));
    smooth(bass, record.bass);
    smooth(mid, record.mid);
    smooth(treble, record.treble);
    // Spacing is measured in record time, so records absorbed in a bunch are still judged by when
    // they sounded. Onsets closer than 340 ms to the last beat are dropped.
    if (!reduce_motion && record.onset && difference(record.time, last_beat_time) >= beat_spacing_us) {
        // An onset of strength 1 gives a beat of 0.8; 1.5 or more gives the full 1.
        const float p = std::fmin(std::fmin(record.onset_strength, 1.5f) * 0.4f + 0.4f, 1.0f);
        beat = p;
        beat_peak = p;
        last_beat_time = record.time;
        if (effect == 3) add_star_burst(record.onset_strength);
    }
}

void Visualizer::render(uint32_t window_width, uint32_t window_height, const VizArgs& args) {
    // An unknown effect borrows the sizing of entry 0, and draw_effect then draws nothing for it.
    const EffectInfo& info = effects[effect < effect_count ? effect : 0];
    uint64_t k = info.divisor, bw = 0, bh = 0;
    for (;; ++k) {
        bw = window_width / k;
        bh = window_height / k;
        // The divisor grows until the buffer fits: 2560 x 1440 at 2 is 921600 pixels, too many, so
        // 3 is used, giving 853 x 480. Counting an empty side as 1 does not stop the loop from
        // ending, as both sides shrink towards 0.
        if (std::max<uint64_t>(bw, 1) * std::max<uint64_t>(bh, 1) <= max_buffer_pixels) break;
    }
    // A tiny or zero-sized window still gets 8 x 8, so divisions by the width or height stay
    // valid.
    bw = std::max<uint64_t>(bw, 8);
    bh = std::max<uint64_t>(bh, 8);
    if (last_effect == never_built || last_effect != effect || last_width != bw || last_height != bh) rebuild(bw, bh);
    if (palette_scheme != scheme) {
        palette = build_palette(scheme);
        palette_scheme = scheme;
    }

    int64_t dt_us = 0;
    // A clock that steps back counts as no time, and a long gap as 0.1 s at most, so the picture
    // never leaps. The first call has no earlier time and gets 0.
    if (last_time) dt_us = int64_t(std::clamp<__int128>(difference(args.now, *last_time), 0, max_step_us));
    last_time = args.now;
    FrameStep frame{float(dt_us) / 1'000'000.0f, false, args.reduce_motion ? 0.25f : 1.0f, args.samples,
                    args.reduce_motion};
    // The first frame is drawn even without music, so there is a picture to keep. The clock was
    // stored above, so the rest is not counted as one long step afterwards.
    if (!args.live && frame_count != 0) return;  // the last picture stays while the music rests

    // Saved because beat is lowered before drawing: a 16 ms step takes off about 0.05.
    beat_before_decay = beat;
    if (args.live && frame.dt > 0) {
        // The constant 0.25 keeps the motion going through quiet passages.
        phase += (0.8f * bass + 1.4f * level + 0.25f) * frame.dt * frame.motion;
        phase2 += (0.5f * mid + 0.05f) * frame.dt * frame.motion;
        beat = std::fmax(beat - 3.2f * frame.dt, 0.0f);
        frame.running = true;
    }
    draw_effect(frame);
    ++frame_count;
}

// Size and buffer are set first, because the tunnel map and the backdrop below are made for them.
void Visualizer::rebuild(uint64_t w, uint64_t h) {
    width = w;
    height = h;
    pixels.resize(size_t(w * h * 4));
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 7;
        pixels[i + 1] = 6;
        pixels[i + 2] = 13;
        pixels[i + 3] = 255;
    }
    last_effect = effect;
    last_width = w;
    last_height = h;
    stars.clear();
    if (effect == 2) build_tunnel_map();
    if (effect < effect_count && effects[effect].keeps_base) {
        paint_backdrop(0.18f);
        // Copied only after the backdrop is painted, so a trail effect starts from the same
        // picture it fades towards.
        base = pixels;
    }
}

void Visualizer::build_tunnel_map() {
    const float hw = float(width) * 0.5f, hh = float(height) * 0.5f;
    tunnel_map.resize(size_t(width * height));
    size_t i = 0;
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x, ++i) {
            // Both axes are divided by half the height, so circles stay round at any window shape.
            const float ny = (float(y) + 0.5f - hh) / hh, nx = (float(x) + 0.5f - hw) / hh;
            const float r = std::fmax(std::sqrt(nx * nx + ny * ny), 0.001f);
            const float angle = (std::atan2(ny, nx) / 6.2831855f + 0.5f) * 255.99f;
            // Depth is the inverse of the radius: 256 at the top edge, 512 halfway in. The floor
            // on r avoids a division by zero, and the clamp holds the middle at 65535 to fit 16
            // bits.
            tunnel_map[i] = {uint8_t(std::clamp(angle, 0.0f, 255.0f)), uint16_t(std::clamp(256.0f / r, 0.0f, 65535.0f))};
        }
    }
}

void Visualizer::draw_effect(const FrameStep& frame) {
    switch (effect) {
    case 0: draw_spectrum(); break;
    case 1: draw_scope(frame); break;
    case 2: draw_tunnel(); break;
    case 3: draw_starfield(frame); break;
    case 4: draw_plasma(); break;
    case 5: draw_bass_machine(frame); break;
    case 6: draw_glimmerfen(frame); break;
    case 7: draw_disco_ball(frame); break;
    case 8: draw_cathedral(frame); break;
    case 9: draw_sunship(frame); break;
    default: break;
    }
}

}  // namespace kwz::viz
