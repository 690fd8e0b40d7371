#pragma once
// The audio side of the visualizer: turns the samples the sound output has played into one
// feature record per 512 frames (32 logarithmic band levels, loudness, bass/mid/treble, an
// onset flag and a running tempo). Owned by the playing item and fed by the session pump.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kwz-player/src/session/viz.h"
#include "kwz-viz/src/lib/fft.h"

namespace kwz::viz {

using player::VizFeatures;

inline constexpr size_t block_frames = 512;
inline constexpr size_t band_count = 32;

class Analyser final : public player::Analyser {
public:
    // Rates below 8000 Hz are analysed as 8000 Hz.
    explicit Analyser(uint32_t rate);

    // The rate it was built for, as the pump compares it with the output's.
    uint32_t rate() const override { return built_rate_; }
    void push_samples(std::span<const float> samples, uint16_t channels, int64_t time,
                      std::vector<VizFeatures>& out) override;
    void reset() override;

    // Spectral flux of one 512-sample window against the previous one; updates the previous
    // spectrum.
    float short_window(std::span<const float> window);

    // First and last bin of each band of the 2048-point transform, both inclusive.
    const std::array<std::pair<uint64_t, uint64_t>, band_count>& bands() const { return bands_; }
    uint32_t analysis_rate() const { return rate_; }
    float tempo() const { return tempo_; }

private:
    VizFeatures analyse_block(std::span<const float> block, float peak);
    void band_levels(std::array<float, band_count>& levels);
    // The onset decision for this block's flux: (onset, strength).
    std::pair<bool, float> detect_onset(float flux);
    void estimate_tempo();

    uint32_t built_rate_;
    uint32_t rate_;  // at least 8000
    std::optional<int64_t> start_time_;
    uint64_t frames_done_ = 0;
    Fft fft_long_{2048}, fft_short_{512};
    std::array<float, 2048> window_long_{};
    std::array<float, 512> window_short_{};
    std::deque<float> pending_mono_, pending_peak_;  // in step: one entry per waiting frame
    std::array<float, 2048> history_{};               // the newest mono samples, oldest first
    std::array<float, 2048> work_re_{}, work_im_{};
    std::array<float, 257> prev_spectrum_{};
    std::deque<float> flux_history_;  // oldest first, at most 600
    std::array<std::pair<uint64_t, uint64_t>, band_count> bands_{};
    uint64_t blocks_since_onset_ = 6;
    uint64_t blocks_since_tempo_ = 0;
    float tempo_ = 0;
};

// The maker the application hands to each playback session.
player::AnalyserMaker analyser_maker();

}  // namespace kwz::viz
