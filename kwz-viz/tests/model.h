#pragma once
// Signals for the analyser tests and the float64 numpy model that checks them.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "kwz-viz/src/lib/analyser.h"
#include "testkit/shell.h"

namespace kwz::viz {

inline std::string model_script() { return std::string(KWZ_TEST_DATA) + "/analyser_model.py"; }

inline std::filesystem::path temp_file(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("kwz-viz-" + std::to_string(::getpid()) + "-" + name);
}

inline void write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

// A mono sine of an amplitude in dB below full scale.
inline std::vector<float> sine(uint32_t rate, double hz, double db, size_t frames) {
    std::vector<float> out(frames);
    const double amp = std::pow(10.0, db / 20);
    for (size_t i = 0; i < frames; ++i) out[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

// Short decaying noise bursts at the given frames over silence.
inline std::vector<float> clicks(size_t frames, const std::vector<size_t>& at) {
    std::vector<float> out(frames);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (const size_t start : at)
        for (size_t i = 0; i < 48 && start + i < frames; ++i) out[start + i] = noise(rng) * float(std::exp(-double(i) / 10));
    return out;
}

inline std::vector<VizFeatures> analyse(uint32_t rate, const std::vector<float>& mono, int64_t time = 0) {
    Analyser a(rate);
    std::vector<VizFeatures> out;
    a.push_samples(mono, 1, time, out);
    return out;
}

// The model's records for a mono signal: time, 32 bands, rms, peak, bass, mid, treble,
// onset strength, tempo, onset.
inline std::vector<std::vector<double>> model_records(uint32_t rate, const std::vector<float>& mono) {
    const auto path = temp_file("model.f32");
    write_floats(path, mono);
    std::stringstream lines(
        testkit::run("/usr/bin/python3 " + model_script() + " " + std::to_string(rate) + " 1 " + path.string()));
    std::filesystem::remove(path);
    std::vector<std::vector<double>> out;
    for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        std::vector<double> rec;
        for (double v; fields >> v;) rec.push_back(v);
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace kwz::viz
