#pragma once
// Gain stages after the audio stage: gain ramps held in dB, and a look-ahead peak limiter
// with a 4x oversampled peak estimate.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-core/src/loudness.h"

namespace kwz::core {

// 10^(db / 20) in single precision.
float db_to_linear(float db);

// Moves `gain_db` toward `target_db` by at most `max_db_per_sec` x the block's duration and
// applies the change as a linear ramp across the block's whole frames, ending exactly on the
// new gain at the last frame.
void apply_gain_ramp(float& gain_db, std::span<float> samples, uint64_t channels, uint32_t rate, float target_db,
                     float max_db_per_sec);

class Limiter {
public:
    // Zero channels are taken as one; a positive ceiling is taken as 0 dB.
    Limiter(uint64_t channels, uint32_t rate, float ceiling_db);

    // The buffer holds the frames to release followed by look-ahead frames. Changes the
    // first min(release_frames, whole frames) frames, with gains that already see the peaks
    // of the look-ahead; the caller passes the rest again, with newer frames, next time.
    void process(std::span<float> samples, uint64_t release_frames);

    uint64_t lookahead() const { return lookahead_; }
    float ceiling() const { return ceiling_; }
    float gain() const { return gain_; }

private:
    static constexpr size_t kHistory = 5;

    std::vector<float> history_;  // kHistory samples per channel from before the buffer
    std::vector<float> targets_;
    std::vector<float> scratch_;
    uint64_t channels_;
    uint64_t lookahead_;
    float ceiling_;
    float release_;  // fraction of the distance to unity gain regained per frame
    float gain_ = 1;
};

}  // namespace kwz::core
