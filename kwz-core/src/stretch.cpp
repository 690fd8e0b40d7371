/*
 * Changes the speed of audio while keeping its pitch, by overlapping windows taken from the input
 * at one spacing and laid out at another. Input gathers in held_input_, with a mono mix of it in
 * analysis_ for comparing waveforms. For each step process picks a window start near the nominal
 * position, emits half a window, advances and releases old input. Frame positions count from the
 * start of the stream, and base_ is the position of the first frame held in both buffers.
 */
#include "kwz-core/src/stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kwz::core {

TimeStretch::TimeStretch(uint32_t rate, uint64_t channels, double speed)
    : channels_(std::max<uint64_t>(channels, 1)), speed_(std::clamp(speed, 0.1, 8.0)) {
    // At 48000 Hz the window is 1920 frames, the hop 960 and the search radius 480; very low rates
    // get 64 frames.
    const int64_t e = std::max<int64_t>(int64_t(0.04 * rate), 64);
    window_len_ = e & ~int64_t(1);
    hop_ = e / 2;
    search_radius_ = e / 4;
    fade_window_.resize(size_t(window_len_));
    for (int64_t i = 0; i < window_len_; ++i) {
        const double s = std::sin(std::numbers::pi * (double(i) + 0.5) / double(window_len_));
        // The squared sine makes the rising and falling halves add up to one at each overlapped
        // frame, so the level stays even.
        fade_window_[size_t(i)] = float(s * s);
    }
    tail_.assign(size_t(hop_) * channels_, 0.0f);
}

void TimeStretch::process(std::span<const float> input, std::vector<float>& output) {
    const uint64_t n = channels_;
    const uint64_t frames = input.size() / n;
    // Only whole frames are taken and a partial one is not kept for later, so callers must pass
    // complete frames.
    held_input_.insert(held_input_.end(), input.begin(), input.begin() + std::ptrdiff_t(frames * n));
    for (uint64_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (uint64_t k = 0; k < n; ++k) sum += input[f * n + k];
        analysis_.push_back(sum / float(n));
    }
    for (;;) {
        const auto nominal = int64_t(std::floor(position_ + 0.5));
        const int64_t lo = std::max(nominal - search_radius_, base_);
        const int64_t hi = std::max(lo, nominal + search_radius_);
        // At 48000 Hz the first step has hi = 480 and so waits for 2400 frames.
        if (held_frames() < hi + window_len_ - base_) return;  // the latest window must be complete
        const int64_t s = choose_start(nominal, lo, hi);
        emit(s, output);
        previous_ = s;
        started_ = true;
        // Output grows by one hop per step whatever the speed; at speed 2 the input moves 1920
        // frames for 960 written.
        position_ += double(hop_) * speed_;
        // This must follow the advance, since release works from the next position.
        release(s);
    }
}

int64_t TimeStretch::choose_start(int64_t n, int64_t lo, int64_t hi) const {
    if (!started_) return std::max(n, base_);
    // The reference is the input that naturally followed the previous window's first half.
    const int64_t ref = previous_ + hop_;
    if (ref < base_ || ref + hop_ > base_ + held_frames()) return (lo + hi) / 2;
    const float* reference = analysis_.data() + (ref - base_);

    int64_t best = (lo + hi) / 2;
    float best_score = -std::numeric_limits<float>::infinity();
    // The coarse pass tries every fourth start on every fourth sample: 241 candidates for a span
    // of 961. The second pass refines within 4 frames of the winner.
    for (int64_t c = lo; c <= hi; c += 4) {
        const float v = score(c, reference, 4);
        if (v > best_score) best_score = v, best = c;
    }
    const int64_t from = std::max(best - 4, lo), to = std::min(best + 4, hi);
    // Scores from different strides are not comparable, so the best starts over.
    best_score = -std::numeric_limits<float>::infinity();
    for (int64_t c = from; c <= to; ++c) {
        const float v = score(c, reference, 2);
        if (v > best_score) best_score = v, best = c;
    }
    return best;
}

float TimeStretch::score(int64_t c, const float* reference, int64_t stride) const {
    const float* a = analysis_.data() + (c - base_);
    float dot = 0, energy = 0;
    for (int64_t j = 0; j < hop_; j += stride) {
        dot += a[j] * reference[j];
        energy += a[j] * a[j];
    }
    // The reference's energy is the same for all candidates and can be left out. The small
    // constant avoids dividing by zero in silence.
    return dot / std::sqrt(0.000001f + energy);
}

void TimeStretch::emit(int64_t s, std::vector<float>& output) {
    const uint64_t n = channels_;
    const auto h = size_t(hop_);
    const float* first = held_input_.data() + size_t(s - base_) * n;
    const float* second = first + h * n;
    const size_t at = output.size();
    output.resize(at + h * n);
    float* out = output.data() + at;
    for (size_t j = 0; j < h; ++j) {
        const float rise = fade_window_[j], fall = fade_window_[h + j];
        for (uint64_t k = 0; k < n; ++k) {
            out[j * n + k] = first[j * n + k] * rise + tail_[j * n + k];
            // The falling half waits here to be added to the next window's rising half.
            tail_[j * n + k] = second[j * n + k] * fall;
        }
    }
}

void TimeStretch::release(int64_t s) {
    // Keeps what the next step may read: its earliest candidate start and the reference at s +
    // hop_.
    const int64_t keep =
        std::max(std::min(int64_t(std::floor(position_)) - search_radius_, s + hop_), base_);
    // Moving the buffers at every step would cost more than holding a few thousand frames.
    if (keep - base_ <= 4096) return;
    const int64_t drop = keep - base_;
    held_input_.erase(held_input_.begin(), held_input_.begin() + std::ptrdiff_t(drop * int64_t(channels_)));
    analysis_.erase(analysis_.begin(), analysis_.begin() + std::ptrdiff_t(drop));
    // Both buffers lose the same frames and base_ moves along, so position_ and previous_ stay
    // valid unchanged.
    base_ = keep;
}

}  // namespace kwz::core
