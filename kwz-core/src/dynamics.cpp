/*
 * Changes interleaved float audio in place, by a slow gain ramp or by a peak limiter.
 * Limiter::process finds a target gain per frame from the peaks of all channels, spreads each
 * reduction backwards in time, then follows the targets with one gain shared by the channels.
 * History and gain carry over between calls, so buffers must arrive in stream order.
 */
#include "kwz-core/src/dynamics.h"

#include <algorithm>
#include <cmath>

namespace kwz::core {

float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

void apply_gain_ramp(float& gain_db, std::span<float> samples, uint64_t channels, uint32_t rate, float target_db,
                     float max_db_per_sec) {
    const uint64_t n = std::max<uint64_t>(channels, 1);
    const uint64_t frames = samples.size() / n;
    if (frames == 0) return;
    const float count = float(frames);
    // At 12 dB per second, 480 frames at 48000 Hz allow a move of 0.12 dB.
    const float m = max_db_per_sec * count / float(std::max<uint32_t>(rate, 1));
    const float updated = gain_db + std::clamp(target_db - gain_db, -m, m);
    const float a = db_to_linear(gain_db), b = db_to_linear(updated);
    gain_db = updated;
    // At unity gain the samples stay bit for bit as they were; gain_db has already been updated.
    if (a == 1 && b == 1) return;
    if (a == b) {
        for (float& s : samples) s *= b;
        return;
    }
    const float slope = (b - a) / count;
    for (uint64_t f = 0; f < frames; ++f) {
        const float g = slope * float(f + 1) + a;
        for (uint64_t k = 0; k < n; ++k) samples[f * n + k] *= g;
    }
}

// The look-ahead is 2 ms but at least 8 frames, so 96 at 48000 Hz. The release has a time constant
// of 60 ms.
Limiter::Limiter(uint64_t channels, uint32_t rate, float ceiling_db)
    : channels_(std::max<uint64_t>(channels, 1)),
      lookahead_(std::max<uint64_t>(uint64_t(0.002f * float(rate)), 8)),
      ceiling_(db_to_linear(std::min(ceiling_db, 0.0f))),
      release_(1.0f - std::exp(-1.0f / (0.06f * float(rate)))) {
    history_.assign(kHistory * channels_, 0.0f);
}

void Limiter::process(std::span<float> samples, uint64_t release_frames) {
    const uint64_t ch = channels_;
    const uint64_t frames = samples.size() / ch;
    const uint64_t n = std::min(release_frames, frames);
    if (n == 0) return;
    const TruePeakTaps& taps = true_peak_taps();
    targets_.assign(frames, 1.0f);
    scratch_.resize(kHistory + frames);
    for (uint64_t c = 0; c < ch; ++c) {
        float* hist = history_.data() + c * kHistory;
        std::copy(hist, hist + kHistory, scratch_.begin());
        for (uint64_t m = 0; m < frames; ++m) scratch_[kHistory + m] = samples[m * ch + c];
        const float* x = scratch_.data() + kHistory;  // frame m at x[m]
        for (uint64_t m = 0; m < frames; ++m) {
            float v = std::max(std::fabs(x[m]), m + 1 < frames ? std::fabs(x[m + 1]) : 0.0f);
            if (!(v > 0.4f * ceiling_)) continue;  // the costly estimate only near the ceiling
            // The estimate reads x[m - 5] to x[m + 6]. History covers the start of the buffer,
            // while the last six frames make do with plain sample peaks.
            if (m + 6 < frames) v = true_peak_estimate(taps, x + m);
            // With a ceiling of 1, a peak of 2 gives a target of 0.5. The floor of 0.1 bounds the
            // reduction at 20 dB.
            if (v > ceiling_) targets_[m] = std::min(targets_[m], std::max(ceiling_ / v, 0.1f));
        }
        // Keeps the five input samples before frame n, still without gain, because the next buffer
        // starts at frame n.
        std::copy(scratch_.begin() + std::ptrdiff_t(n), scratch_.begin() + std::ptrdiff_t(n + kHistory), hist);
    }
    // Approach each reduction over up to `lookahead_` frames before its peak.
    const float slope = 0.9f / float(lookahead_);
    // With 96 look-ahead frames the slope is 0.009375, so a target of 0.5 starts to pull the gain
    // down about 54 frames ahead.
    for (uint64_t j = frames - 1; j >= 1; --j) targets_[j - 1] = std::min(targets_[j - 1], targets_[j] + slope);
    for (uint64_t l = 0; l < n; ++l) {
        // The small constant lets the release actually reach 1, where rounding would otherwise
        // stall it just below.
        float r = (1 - gain_) * release_ + gain_ + 0.0000001f;
        if (targets_[l] < r) r = targets_[l];  // instant attack
        gain_ = std::min(r, 1.0f);
        for (uint64_t c = 0; c < ch; ++c) {
            float& s = samples[l * ch + c];
            s = std::clamp(s * gain_, -ceiling_, ceiling_);  // hard clip for what the estimate missed
        }
    }
}

}  // namespace kwz::core
