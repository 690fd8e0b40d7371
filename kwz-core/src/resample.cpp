/*
 * Turns interleaved audio into another sample rate by weighting 32 neighbouring input frames for
 * each output frame. The constructor builds the filter table and primes the history with silence.
 * Each process call then appends its input, lists the read positions it can serve, passes them to
 * a kernel in one batch and drops the frames that later positions no longer reach.
 */
#include "kwz-core/src/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kwz::core {
namespace {

constexpr int T = kResampleTaps;
constexpr int kReach = 15;    // frames before the interpolation point that the filter reads
constexpr int kLead = 16;     // frames after it

// Row i serves the fraction i/256. The extra last row is the upper neighbour when a fraction falls
// in row 255.
std::vector<float> make_table(double cutoff) {
    std::vector<float> table(size_t(kResamplePhases + 1) * T);
    for (int i = 0; i <= kResamplePhases; ++i) {
        double row[T];
        double sum = 0;
        for (int j = 0; j < T; ++j) {
            const double x = j - kReach - double(i) / kResamplePhases;
            const double cx = cutoff * x;
            // At zero the quotient would be 0/0; its limit is the cutoff.
            const double s = std::fabs(cx) < 1e-9 ? cutoff : std::sin(std::numbers::pi * cx) / (std::numbers::pi * cx) * cutoff;
            const double h = (x / 16 + 1) / 2;
            const double w = h >= 0 && h <= 1 ? 0.42 - 0.5 * std::cos(2 * std::numbers::pi * h) + 0.08 * std::cos(4 * std::numbers::pi * h) : 0;
            row[j] = s * w;
            sum += row[j];
        }
        // Dividing by the sum gives each row unity gain, so a constant signal keeps its level at
        // every fraction.
        for (int j = 0; j < T; ++j) table[size_t(i) * T + j] = float(row[j] / sum);
    }
    return table;
}

}  // namespace

Resampler::Resampler(uint32_t input_rate, uint32_t output_rate, uint64_t channels)
    : channels_(std::max<uint64_t>(channels, 1)),
      // A zero input rate would never advance the read position.
      step_(double(std::max<uint32_t>(input_rate, 1)) / double(std::max<uint32_t>(output_rate, 1))),
      position_(kLead) {
    // When the rate drops, the cutoff drops too, or content above the new half rate would alias:
    // 48000 to 24000 gives 0.5.
    table_ = make_table(step_ > 1 ? 1 / step_ : 1.0);
    // These silent frames centre the first output on the first input frame, which needs 17 input
    // frames.
    history_.assign(size_t(kLead) * channels_, 0.0f);
}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    const uint64_t n = channels_;
    history_.insert(history_.end(), input.begin(), input.end());
    const uint64_t frames = history_.size() / n;

    points_.clear();
    double p = position_;
    auto c = uint64_t(p);
    while (c + kLead < frames) {
        const double e = (p - double(c)) * kResamplePhases;
        const auto r = uint32_t(e);
        // For p = 20.3 this is first 5, row 76 and a fraction of about 0.8.
        points_.push_back({c - kReach, r, float(e - r)});
        p += step_;
        c = uint64_t(p);
    }
    if (!points_.empty()) {
        planes_.resize(frames * n);
        for (uint64_t f = 0; f < frames; ++f)
            for (uint64_t k = 0; k < n; ++k) planes_[k * frames + f] = history_[f * n + k];
        const size_t at = output.size();
        output.resize(at + points_.size() * n);
        static const resample_detail::Kernel kernel = resample_detail::best_kernel();
        kernel(table_.data(), planes_.data(), frames, n, points_.data(), points_.size(), output.data() + at);
    }
    // Keep 15 frames before the current position.
    if (c >= uint64_t(kLead)) {
        // With p = 40.5, 25 frames go and p becomes 15.5.
        const uint64_t drop = c - kReach;
        history_.erase(history_.begin(), history_.begin() + std::ptrdiff_t(drop * n));
        p -= double(drop);
    }
    position_ = p;
}

}  // namespace kwz::core
