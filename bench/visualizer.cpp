// Each visualizer effect rendering one frame for a 1920 x 1080 window (into its own buffer),
// on one core, as median time per frame and as a ratio to a memcpy of that buffer measured
// in the same run; then the whole-buffer fades in each kernel version.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/timing.h"
#include "kwz-viz/src/effects/kernels.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace {

using kwz::viz::Visualizer;
using kwz::viz::VizFeatures;

constexpr uint32_t W = 1920, H = 1080;

using bench::report;
using bench::time_us;

// A loud bar of music: a bass pulse with an onset every 14 frames, so beats, bursts, flashes
// and pieces are part of the measured frames.
VizFeatures bar(int64_t frame, int64_t now) {
    const int in_bar = int(frame % 14);
    const float loud = std::pow(0.82f, float(in_bar));
    VizFeatures f;
    f.time = now;
    for (size_t b = 0; b < f.bands.size(); ++b) f.bands[b] = loud * (1.0f - float(b) / 40.0f);
    f.rms = 0.4f * loud;
    f.bass = 0.8f * loud;
    f.mid = 0.5f * loud;
    f.treble = 0.3f * loud;
    f.onset = in_bar == 0;
    f.onset_strength = 1.3f;
    return f;
}

}  // namespace

int main() {
    std::printf("one core, no worker pool; kernels: %s\n", kwz::viz::kernels::active().name);
    std::vector<float> samples(2048);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.7f * std::sin(float(i) * 0.03f);
    for (uint8_t effect = 0; effect < kwz::viz::effect_count; ++effect) {
        Visualizer v;
        v.effect = effect;
        int64_t now = 0, frame = 0;
        const auto step = [&] {
            v.absorb_features(bar(frame++, now), false);
            v.render(W, H, {samples, now, true, false});
            now += 45'000;
        };
        for (int i = 0; i < 60; ++i) step();  // past the first frames' set-up
        std::vector<uint8_t> copy(v.pixels.size());
        const double memcpy_us = time_us([&] { std::memcpy(copy.data(), v.pixels.data(), copy.size()); });
        char name[64];
        std::snprintf(name, sizeof name, "%s (%llux%llu)", std::string(kwz::viz::effect_name(effect)).c_str(),
                      static_cast<unsigned long long>(v.width), static_cast<unsigned long long>(v.height));
        report(name, time_us(step), "memcpy", memcpy_us);
    }

    const size_t n = size_t(W / 2) * (H / 2);
    std::vector<uint8_t> pixels(n * 4, 90), base(n * 4, 20), copy(n * 4);
    const double memcpy_us = time_us([&] { std::memcpy(copy.data(), pixels.data(), copy.size()); });
    for (const kwz::viz::kernels::Kernels* k :
         {&kwz::viz::kernels::scalar(), &kwz::viz::kernels::sse2(), kwz::viz::kernels::avx2()}) {
        if (!k) continue;
        char name[64];
        std::snprintf(name, sizeof name, "  trail fade 960x540, %s", k->name);
        report(name, time_us([&] { k->fade_towards(pixels.data(), base.data(), n, 215); }), "memcpy", memcpy_us);
        std::snprintf(name, sizeof name, "  scene fade 960x540, %s", k->name);
        report(name, time_us([&] { k->scale(pixels.data(), n, 200); }), "memcpy", memcpy_us);
    }
    return 0;
}
