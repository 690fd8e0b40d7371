#pragma once
// Pitch-keeping speed change: waveform-similarity overlap-add. Each output step takes one
// window of input near its nominal position, shifted within a small range to line up with
// the natural continuation of the previous window, and cross-fades it in.
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::core {

class TimeStretch {
public:
    // Zero channels are taken as one; the speed is clamped to 0.1 .. 8.0.
    TimeStretch(uint32_t rate, uint64_t channels, double speed);

    // Takes the whole frames of the input (a trailing partial frame is dropped) and appends
    // every complete step of hop() frames that the held input allows.
    void process(std::span<const float> input, std::vector<float>& output);

    double speed() const { return speed_; }
    int64_t window_len() const { return window_len_; }
    int64_t hop() const { return hop_; }
    int64_t search_radius() const { return search_radius_; }

private:
    int64_t held_frames() const { return int64_t(analysis_.size()); }
    int64_t choose_start(int64_t n, int64_t lo, int64_t hi) const;
    // Score of the candidate window at absolute frame c against the reference, using every
    // stride-th analysis value of the first hop() frames.
    float score(int64_t c, const float* reference, int64_t stride) const;
    void emit(int64_t s, std::vector<float>& output);
    void release(int64_t s);

    std::vector<float> fade_window_;  // W values; the halves of consecutive steps sum to 1
    std::vector<float> held_input_;   // interleaved, starting at absolute frame base_
    std::vector<float> analysis_;     // channel mean of each held frame
    std::vector<float> tail_;         // H frames: windowed second half of the previous step
    uint64_t channels_;
    double speed_;
    // Window bounds are signed: near the start of a stream n - R lies before frame 0.
    int64_t window_len_;
    int64_t hop_;
    int64_t search_radius_;
    bool started_ = false;
    int64_t previous_ = 0;  // absolute input frame where the previous window began
    int64_t base_ = 0;      // absolute input frame of held_input_[0]
    double position_ = 0;   // nominal input position in frames
};

}  // namespace kwz::core
