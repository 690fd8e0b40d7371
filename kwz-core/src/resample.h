#pragma once
// Windowed-sinc polyphase sample-rate conversion of interleaved f32 audio, fed in pieces
// of any size with seamless output across calls.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-core/src/resample_kernels.h"

namespace kwz::core {

class Resampler {
public:
    // Zero rates are taken as 1 and zero channels as one.
    Resampler(uint32_t input_rate, uint32_t output_rate, uint64_t channels);

    // Appends every output frame that the input so far allows. A trailing partial input
    // frame waits for the next call; the last 16 or so input frames wait for more input.
    void process(std::span<const float> input, std::vector<float>& output);

    uint64_t channels() const { return channels_; }

private:
    std::vector<float> history_;  // interleaved; the filter's reach-back, then unconsumed input
    std::vector<float> table_;    // (kResamplePhases + 1) rows of kResampleTaps coefficients
    std::vector<float> planes_;   // scratch: history_ split per channel
    std::vector<resample_detail::TapPoint> points_;  // scratch: filter positions of one call
    uint64_t channels_;
    double step_;      // input frames per output frame
    double position_;  // read position in frames within history_
};

}  // namespace kwz::core
