#pragma once
// Generated test signals for the audio blocks: interleaved f32.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace kwz::core::test {

// A sine of the given amplitude on every channel.
inline std::vector<float> sine(double freq, double amplitude, uint32_t rate, uint64_t channels, uint64_t frames) {
    std::vector<float> out(frames * channels);
    for (uint64_t f = 0; f < frames; ++f) {
        const auto v = float(amplitude * std::sin(2 * std::numbers::pi * freq * double(f) / rate));
        for (uint64_t c = 0; c < channels; ++c) out[f * channels + c] = v;
    }
    return out;
}

inline std::vector<float> noise(size_t samples, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(samples);
    for (float& s : out) s = dist(rng);
    return out;
}

// Amplitude of one frequency in one channel (Goertzel), as a fraction of full scale.
inline double tone_level(const std::vector<float>& x, uint64_t channels, uint64_t channel, double freq, uint32_t rate,
                         uint64_t skip = 0) {
    const uint64_t frames = x.size() / channels;
    double re = 0, im = 0;
    for (uint64_t f = skip; f < frames; ++f) {
        const double ph = 2 * std::numbers::pi * freq * double(f) / rate;
        re += x[f * channels + channel] * std::cos(ph);
        im += x[f * channels + channel] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / double(frames - skip);
}

}  // namespace kwz::core::test
