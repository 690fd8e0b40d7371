#pragma once
// Helpers of the frame tests: scripted features and waveforms, and the comparison of a
// buffer with its committed PNG sheet (rewritten with KWZ_UPDATE_GOLDEN=1).
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kwz-viz/src/lib/visualizer.h"
#include "testkit/golden.h"

namespace kwz::viz {

inline std::string golden(const Visualizer& v, const std::string& name) {
    return testkit::compare_golden(KWZ_TEST_DATA, uint32_t(v.width), uint32_t(v.height), v.pixels, name, 0);
}

// Features as a scripted song would give them: a falling slope of bands with one loud bass.
inline VizFeatures scripted(float loudness, bool onset, int64_t time) {
    VizFeatures f;
    f.time = time;
    for (size_t b = 0; b < 32; ++b) f.bands[b] = std::clamp(loudness * (1.0f - float(b) / 40.0f) - (b % 5 == 2 ? 0.3f : 0.0f), 0.0f, 1.0f);
    f.bands[3] = 1.0f;
    f.rms = 0.4f * loudness;
    f.bass = 0.8f * loudness;
    f.mid = 0.5f * loudness;
    f.treble = 0.2f * loudness;
    f.onset = onset;
    f.onset_strength = onset ? 1.3f : 0;
    return f;
}

// A record with nothing but an onset.
inline VizFeatures onset_at(int64_t time, float strength = 1.0f) {
    VizFeatures f;
    f.time = time;
    f.onset = true;
    f.onset_strength = strength;
    return f;
}

inline std::vector<float> wave(size_t n, float phase) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = float(i) * 2 * std::numbers::pi_v<float> / 200 + phase;
        s[i] = 0.7f * std::sin(t) + 0.25f * std::sin(3.1f * t);
    }
    return s;
}

// A scripted song for one effect: silence, a bass loop with onsets, a stretch with reduced
// motion, a pause, a change to the next effect and back, and a resize from 1280 x 720 to
// 1920 x 1080 with the loop again. `shot` sees the buffer right after a beat at each size.
template <class Shot>
void scripted_run(Visualizer& v, uint8_t effect, Shot&& shot) {
    v.effect = effect;
    int64_t now = 0;
    uint32_t w = 1280, h = 720;
    int64_t step = 30'000;
    int beat_frame = 0;
    const auto frame = [&](float loudness, bool onset, bool live, bool reduce) {
        if (live) v.absorb_features(scripted(loudness, onset, now), reduce);
        const auto samples = wave(2048, float(now) * 1e-5f);
        v.render(w, h, VizArgs{samples, now, live, reduce});
        now += step;
    };
    const auto loop = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++beat_frame) {
            const int in_bar = beat_frame % 14;  // an onset every 14 frames
            frame(std::pow(0.82f, float(in_bar)), in_bar == 0, true, false);
        }
    };
    for (int i = 0; i < 6; ++i) frame(0, false, true, false);
    loop(30);
    shot("720");
    for (int i = 0; i < 6; ++i) frame(0.6f, i == 2, true, true);
    for (int i = 0; i < 3; ++i) frame(0.6f, false, false, false);
    v.effect = uint8_t((effect + 1) % effect_count);
    frame(0.6f, false, true, false);
    v.effect = effect;
    w = 1920;
    h = 1080;
    step = 45'000;
    loop(17);
    shot("1080");
}

}  // namespace kwz::viz
