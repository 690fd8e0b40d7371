#pragma once
// Programme loudness after ITU-R BS.1770: K-weighted, gated integrated loudness in LUFS,
// the sample peak and, on request, the true peak estimated by 4x oversampling.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kwz::core {

// Interpolation filters at a quarter, half and three quarters of a sample after the
// current one; tap j multiplies the sample at offset j - 5.
using TruePeakTaps = std::array<std::array<float, 12>, 3>;
const TruePeakTaps& true_peak_taps();

// The largest of |x[0]| and the three interpolated values between x[0] and x[1].
// x[-5] .. x[6] must be readable. NaN never wins.
float true_peak_estimate(const TruePeakTaps& taps, const float* x);

class TruePeakMeter {
public:
    explicit TruePeakMeter(uint64_t channels);
    // Feeds the whole frames of interleaved samples.
    void push(std::span<const float> samples, uint64_t frames);
    float peak() const { return peak_; }

private:
    // Each buffer starts with five samples of history (zeros before the stream, which add
    // nothing to the filter sums), then the samples not yet estimated.
    std::vector<std::vector<float>> buffers_;
    float peak_ = 0;
};

class LoudnessMeter {
public:
    // A rate below 1000 is taken as 1000, zero channels as one.
    LoudnessMeter(uint32_t rate, uint64_t channels);

    // Attaches a fresh true-peak meter, replacing any earlier one.
    LoudnessMeter& with_true_peak();

    // Feeds whole interleaved frames; a trailing partial frame is ignored.
    void push(std::span<const float> samples);

    // Absent before any block passed the absolute gate or when the relative gate leaves none.
    std::optional<float> integrated_lufs() const;

    uint64_t frames() const { return frames_; }
    uint64_t gated_blocks() const { return gated_blocks_; }
    float sample_peak() const { return sample_peak_; }
    const std::optional<TruePeakMeter>& true_peak() const { return true_peak_; }

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double z1 = 0, z2 = 0;
        double step(double v) {
            const double out = b0 * v + z1;
            z1 = b1 * v - a1 * out + z2;
            z2 = b2 * v - a2 * out;
            return out;
        }
    };
    struct KWeighting {
        Biquad shelf, high_pass;
    };
    struct SubBlock {
        double energy;
        uint64_t frames;
    };
    static constexpr size_t kBins = 4000;
    static constexpr size_t kRecent = 30;

    void end_subblock();
    void gate_block();

    std::vector<double> weights_;
    std::vector<KWeighting> filters_;
    std::vector<SubBlock> recent_;  // oldest first, at most kRecent
    std::vector<uint32_t> hist_counts_ = std::vector<uint32_t>(kBins);
    std::vector<double> hist_energy_ = std::vector<double>(kBins);
    std::optional<TruePeakMeter> true_peak_;
    uint64_t channels_;
    double energy_ = 0;
    uint64_t subblock_frames_ = 0;
    uint64_t next_boundary_;
    uint64_t subblocks_ = 1;
    uint64_t frames_ = 0;
    uint64_t gated_blocks_ = 0;
    uint32_t rate_;
    float sample_peak_ = 0;
};

}  // namespace kwz::core
