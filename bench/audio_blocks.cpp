// Throughput of the audio blocks as a multiple of real time, and of the resampler's vector
// kernels against the plain one, measured in the same run.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "kwz-core/src/dynamics.h"
#include "kwz-core/src/loudness.h"
#include "kwz-core/src/resample.h"
#include "kwz-core/src/stretch.h"

using namespace kwz::core;

namespace {

// The seed is fixed, so each call and each run of the program draws the same sequence, and results
// can be compared between runs.
std::vector<float> noise(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

// Seconds per run of `body`, the best of five.
double best_seconds(const std::function<void()>& body) {
    // The minimum is kept because interruptions by other work only ever add time to a run; the
    // starting value is far above any real run.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// For example, 10 s of audio handled in 0.02 s prints 500.
void report(const char* name, double audio_seconds, const std::function<void()>& body) {
    std::printf("%-44s %10.0f x real time\n", name, audio_seconds / best_seconds(body));
}

// Feeds `x` in 1024-frame blocks, as the audio stage does.
template <typename F>
void in_blocks(const std::vector<float>& x, uint64_t channels, F&& f) {
    // The step counts interleaved samples, 2048 for stereo and 6144 for six channels, so no block
    // splits a frame. The last one may be shorter: 960,000 stereo samples leave 1536 after 468
    // full blocks.
    const size_t step = 1024 * channels;
    for (size_t at = 0; at < x.size(); at += step) f(std::span(x).subspan(at, std::min(step, x.size() - at)));
}

}  // namespace

int main() {
    const double secs = 10;
    const auto stereo48 = noise(size_t(48000 * secs) * 2);
    const auto surround96 = noise(size_t(96000 * secs) * 6);
    std::vector<float> out;
    // Room is made before any timing starts. Since clear() keeps the capacity, growth beyond it in
    // one run is not paid again in the next, and the best of five leaves it out.
    out.reserve(stereo48.size() * 2);

    report("loudness meter, 48 kHz stereo", secs, [&] {
        // Built inside the timed body, so that each of the five runs starts from fresh state.
        LoudnessMeter m(48000, 2);
        in_blocks(stereo48, 2, [&](auto b) { m.push(b); });
    });
    report("loudness meter + true peak, 48 kHz stereo", secs, [&] {
        LoudnessMeter m(48000, 2);
        m.with_true_peak();
        in_blocks(stereo48, 2, [&](auto b) { m.push(b); });
    });
    report("resampler 44.1 -> 48 kHz, 48 kHz stereo in", secs, [&] {
        Resampler r(44100, 48000, 2);
        out.clear();
        in_blocks(stereo48, 2, [&](auto b) { r.process(b, out); });
    });
    report("resampler 96 -> 48 kHz, 96 kHz 5.1 in", secs, [&] {
        Resampler r(96000, 48000, 6);
        out.clear();
        in_blocks(surround96, 6, [&](auto b) { r.process(b, out); });
    });
    report("time stretch x1.5, 48 kHz stereo", secs, [&] {
        TimeStretch t(48000, 2, 1.5);
        out.clear();
        in_blocks(stereo48, 2, [&](auto b) { t.process(b, out); });
    });
    report("gain ramp, 48 kHz stereo", secs, [&] {
        // The ramp changes samples in place, so each run works on its own copy, whose cost is part
        // of the figure.
        auto x = stereo48;
        float gain = 0;
        for (size_t at = 0; at < x.size(); at += 2048)
            apply_gain_ramp(gain, std::span(x).subspan(at, std::min<size_t>(2048, x.size() - at)), 2, 48000, -6, 4);
    });
    report("limiter, loud 48 kHz stereo", secs, [&] {
        auto x = stereo48;
        // Doubling lifts peaks to nearly 1.8, past full scale, to give the limiter work.
        for (float& s : x) s *= 2;
        Limiter lim(2, 48000, -1);
        // Windows overlap by 104 frames: each call is passed 920 frames as its release count, and
        // the step is the same 920 frames (1840 samples), so the held-back tail leads the next
        // window.
        for (size_t at = 0; at + 2048 <= x.size(); at += 2048 - 2 * 104)
            lim.process(std::span(x).subspan(at, 2048), 1024 - 104);
    });

    // The resampler's kernels on the same work.
    using namespace resample_detail;
    const size_t count = 48000, channels = 2, plane_len = count * 2 + kResampleTaps;
    const auto table = noise(size_t(kResamplePhases + 1) * kResampleTaps);
    const auto planes = noise(plane_len * channels);
    std::vector<TapPoint> points(count);
    for (size_t i = 0; i < count; ++i) {
        // Splits the position into a whole index and a phase from 0 to 255: i = 3 gives 5.5125, so
        // index 5 and phase 131.
        const double p = double(i) * 1.8375;
        points[i] = {uint64_t(p), uint32_t((p - uint64_t(p)) * 256), 0.5f};
    }
    std::vector<float> y(count * channels);
    auto kernel_time = [&](Kernel k) {
        return best_seconds([&] { k(table.data(), planes.data(), plane_len, channels, points.data(), count, y.data()); });
    };
    const double scalar = kernel_time(kernel_scalar);
    std::printf("resample kernel sse2 vs plain (stereo)    %10.2f x\n", scalar / kernel_time(kernel_sse2));
    // AVX2 instructions would crash a processor without them, hence the check; SSE2 belongs to
    // every x86-64 one.
    if (cpu_has_avx2())
        std::printf("resample kernel avx2 vs plain (stereo)    %10.2f x\n", scalar / kernel_time(kernel_avx2));
}
