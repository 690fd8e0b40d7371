#pragma once
// The visualizer's audio analyser as the session pump sees it. The application supplies
// the maker; the pump only queues the records the analyser produces.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kwz::player {

// One analysed block of 512 frames.
struct VizFeatures {
    int64_t time = 0;  // media time of the block's first frame, microseconds
    std::array<float, 32> bands{};
    float rms = 0;
    float peak = 0;
    float bass = 0;
    float mid = 0;
    float treble = 0;
    float onset_strength = 0;
    float tempo = 0;
    bool onset = false;
};

class Analyser {
public:
    virtual ~Analyser() = default;
    virtual uint32_t rate() const = 0;
    // Interleaved samples; `time` is the media time of their first frame.
    virtual void push_samples(std::span<const float> samples, uint16_t channels, int64_t time,
                              std::vector<VizFeatures>& out) = 0;
    // Back to the state right after construction.
    virtual void reset() = 0;
};

using AnalyserMaker = std::function<std::unique_ptr<Analyser>(uint32_t rate)>;

}  // namespace kwz::player
