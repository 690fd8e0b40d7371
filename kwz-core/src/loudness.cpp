/*
 * Measures loudness and peaks of interleaved float audio. LoudnessMeter::push runs the samples
 * through per-channel filters and sums weighted energy into short subblocks. Each finished
 * subblock closes a block made of the latest four, which lands in a histogram if it is loud
 * enough, and integrated_lufs derives the gated result from that histogram. True peaks are found
 * separately by interpolating between samples. Filters, energy and peaks persist between pushes,
 * so audio must arrive in order and in whole frames; a trailing partial frame is ignored.
 */
#include "kwz-core/src/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kwz::core {
namespace {

constexpr double kPi = std::numbers::pi;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    const double q = x * x / 4;
    // Stops when a term no longer matters to a double, with 200 as a backstop.
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * k);
        sum += term;
    }
    return sum;
}

TruePeakTaps make_taps() {
    TruePeakTaps taps{};
    // Each row interpolates a quarter, half or three quarters of the way from the centre sample,
    // index 5, to the next. Phase 0 would be the sample itself, so it has no row.
    for (int p = 1; p <= 3; ++p) {
        std::array<double, 12> row{};
        double sum = 0;
        for (int j = 0; j < 12; ++j) {
            const double x = (j - 5) - p / 4.0;
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double a = x / 6;
            // A Kaiser window fades the sinc to its end six samples away from the interpolated
            // point.
            const double w = std::fabs(a) < 1 ? bessel_i0(5 * std::sqrt(1 - a * a)) / bessel_i0(5) : 0.0;
            row[j] = sinc * w;
            sum += row[j];
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level.
        for (int j = 0; j < 12; ++j) taps[p - 1][j] = float(row[j] / sum);
    }
    return taps;
}

std::vector<double> channel_weights(uint64_t channels) {
    // From six channels on, the fourth is the low-frequency channel and does not count, while
    // surrounds count 1.41. Channels beyond the eighth get weight 1.
    static constexpr double kEight[] = {1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41};
    switch (channels) {
        case 1: return {1};
        case 2: return {1, 1};
        case 3: return {1, 1, 1};
        case 4: return {1, 1, 1.41, 1.41};
        case 5: return {1, 1, 1, 1.41, 1.41};
        default: break;
    }
    std::vector<double> w(kEight, kEight + std::min<uint64_t>(channels, 8));
    w.resize(channels, 1.0);
    return w;
}

}  // namespace

const TruePeakTaps& true_peak_taps() {
    static const TruePeakTaps taps = make_taps();
    return taps;
}

// The caller must provide five readable samples before x and six after it.
float true_peak_estimate(const TruePeakTaps& taps, const float* x) {
    float best = std::fabs(x[0]);
    for (const auto& phase : taps) {
        float sum = 0;
        for (int j = 0; j < 12; ++j) sum += phase[j] * x[j - 5];
        const float v = std::fabs(sum);
        if (v > best) best = v;
    }
    return best;
}

// Five zeros stand in for the past, so the very first sample can be estimated.
TruePeakMeter::TruePeakMeter(uint64_t channels) : buffers_(std::max<uint64_t>(channels, 1), std::vector<float>(5)) {}

void TruePeakMeter::push(std::span<const float> samples, uint64_t frames) {
    const auto& taps = true_peak_taps();
    const size_t n = buffers_.size();
    for (size_t c = 0; c < n; ++c) {
        auto& buf = buffers_[c];
        for (uint64_t f = 0; f < frames; ++f) buf.push_back(samples[f * n + c]);
        // Estimate every sample that has six successors; keep five samples of history.
        size_t pos = 5;
        for (; pos + 6 < buf.size(); ++pos) {
            const float v = true_peak_estimate(taps, buf.data() + pos);
            if (v > peak_) peak_ = v;
        }
        // The last six samples wait here for their successors, behind five of history. After a
        // first push of 10 frames the buffer holds 15, four are estimated and 11 remain.
        buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(pos - 5));
    }
}

LoudnessMeter::LoudnessMeter(uint32_t rate, uint64_t channels)
    : weights_(channel_weights(std::max<uint64_t>(channels, 1))),
      channels_(std::max<uint64_t>(channels, 1)),
      rate_(std::max<uint32_t>(rate, 1000)) {
    next_boundary_ = (uint64_t(rate_) + 5) / 10;
    const double fs = rate_;
    KWeighting k{};
    {
        // The coefficients are derived from the sample rate instead of being fixed, so the filter
        // curve keeps its place in frequency at other rates.
        const double K = std::tan(kPi * 1681.974450955533 / fs);
        const double vh = std::pow(10.0, 3.999843853973347 / 20);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1 + K / q + K * K;
        k.shelf = {(vh + vb * K / q + K * K) / a0, 2 * (K * K - vh) / a0, (vh - vb * K / q + K * K) / a0,
                   2 * (K * K - 1) / a0, (1 - K / q + K * K) / a0};
    }
    {
        const double K = std::tan(kPi * 38.13547087602444 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1 + K / q + K * K;
        // The numerator stays 1, -2, 1 without division by a0; scaling it would shift the
        // readings.
        k.high_pass = {1, -2, 1, 2 * (K * K - 1) / a0, (1 - K / q + K * K) / a0};
    }
    filters_.assign(channels_, k);
}

LoudnessMeter& LoudnessMeter::with_true_peak() {
    // Starts an empty meter, so samples pushed earlier are not in its peak.
    true_peak_.emplace(channels_);
    return *this;
}

void LoudnessMeter::push(std::span<const float> samples) {
    const uint64_t n = channels_;
    const uint64_t frames = samples.size() / n;
    const double m = n == 1 ? 2.0 : 1.0;  // a mono signal counts as if played on two channels
    for (uint64_t f = 0; f < frames; ++f) {
        const float* x = samples.data() + f * n;
        double sum = 0;
        for (uint64_t c = 0; c < n; ++c) {
            const float a = std::fabs(x[c]);
            // Taken before the weight test, so a channel that is left out of loudness still counts
            // for the sample peak.
            if (a > sample_peak_) sample_peak_ = a;
            if (weights_[c] == 0) continue;
            const double y = filters_[c].high_pass.step(filters_[c].shelf.step(x[c]));
            sum += weights_[c] * y * y;
        }
        energy_ += sum * m;
        ++subblock_frames_;
        ++frames_;
        if (frames_ >= next_boundary_) end_subblock();
    }
    if (true_peak_) true_peak_->push(samples, frames);
}

void LoudnessMeter::end_subblock() {
    recent_.push_back({energy_, subblock_frames_});
    if (recent_.size() > kRecent) recent_.erase(recent_.begin());
    energy_ = 0;
    subblock_frames_ = 0;
    ++subblocks_;
    // Boundaries at the rounded multiples of 100 ms of the total frame count, without drift.
    next_boundary_ = (subblocks_ * rate_ + 5) / 10;
    if (recent_.size() >= 4) gate_block();
}

void LoudnessMeter::gate_block() {
    double e = 0;
    uint64_t d = 0;
    // Successive blocks overlap by three subblocks. Energy is divided by the actual frame total,
    // as subblocks may differ in length.
    for (size_t i = recent_.size() - 4; i < recent_.size(); ++i) {
        e += recent_[i].energy;
        d += recent_[i].frames;
    }
    if (d == 0) return;
    const double mean = e / double(d);
    const double lufs = 10 * std::log10(mean) - 0.691;
    // Written as a negation so that NaN is dropped too. Silence gives minus infinity and is also
    // left out.
    if (!(lufs >= -70)) return;
    // Everything at +10 LUFS or more (infinity included) lands in the last bin.
    const size_t bin = size_t(std::min((lufs + 70) / 0.02, double(kBins - 1)));
    ++hist_counts_[bin];
    // The exact mean is kept beside the count, so the 0.02 LU bins limit only the gating, not the
    // precision of the averages.
    hist_energy_[bin] += mean;
    ++gated_blocks_;
}

std::optional<float> LoudnessMeter::integrated_lufs() const {
    if (gated_blocks_ == 0) return std::nullopt;
    double n = 0, s = 0;
    for (size_t i = 0; i < kBins; ++i) {
        n += hist_counts_[i];
        s += hist_energy_[i];
    }
    // The relative gate lies 10 LU below the mean of all kept blocks. A mean of -20 LUFS gives
    // -30, so summing starts at about bin 2000.
    const double threshold = 10 * std::log10(s / n) - 0.691 - 10;
    const double start = std::max((threshold + 70) / 0.02, 0.0);
    // An infinite mean pushes the start beyond the last bin, and then there is no result.
    if (!(start < double(kBins))) return std::nullopt;
    double n2 = 0, s2 = 0;
    for (size_t i = size_t(start); i < kBins; ++i) {
        n2 += hist_counts_[i];
        s2 += hist_energy_[i];
    }
    if (n2 == 0) return std::nullopt;
    return float(10 * std::log10(s2 / n2) - 0.691);
}

}  // namespace kwz::core
