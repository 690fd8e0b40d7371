/*
 * Cuts played samples into blocks of 512 frames and turns each block into one feature record.
 * push_samples mixes to mono and queues; analyse_block slides a full block into a 2048-sample
 * history, takes band levels from a long transform, then spectral flux from two short ones, which
 * feeds the onset and tempo decisions. Both transforms share the work arrays, so the band levels
 * must be read before the short windows overwrite them. The history, previous spectrum and flux
 * list carry over from block to block, so samples must arrive in order, with a reset at a break.
 */
#include "kwz-viz/src/lib/analyser.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <memory>
#include <tuple>
#include <numbers>

#include "kwz-core/src/num.h"

namespace kwz::viz {
namespace {

// At 48000 Hz a block lasts 10.67 ms, so this is 6.4 s of flux.
constexpr size_t flux_keep = 600;

template <size_t N>
void hann(std::array<float, N>& w) {
    // Dividing by N rather than N - 1 gives the periodic window: it starts at 0 and is exactly 1
    // at N/2.
    for (size_t i = 0; i < N; ++i) w[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(N)));
}

// Ascending in IEEE total order, so NaN and infinities from bad input sort like any value.
void sort_total(std::vector<float>& v) {
    std::ranges::sort(v, [](float a, float b) { return std::strong_order(a, b) < 0; });
}

// a + b in 64 bits, held at the range's ends instead of wrapping.
int64_t add_saturating(int64_t a, __int128 b) {
    const __int128 sum = __int128(a) + b;
    if (sum > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (sum < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return int64_t(sum);
}

}  // namespace

Analyser::Analyser(uint32_t rate) : built_rate_(rate), rate_(std::max<uint32_t>(rate, 8000)) {
    hann(window_long_);
    hann(window_short_);
    const float r = float(rate_);
    // The top edge stays below half the sample rate: 8000 Hz gives 3680 Hz, while 48000 Hz would
    // give 22080 and is held at 16000.
    const float top = std::min(r * 0.5f * 0.92f, 16000.0f);
    const float ratio = top / 30.0f;
    for (size_t f = 0; f < band_count; ++f) {
        const float lo_hz = 30.0f * std::pow(ratio, float(f) * 0.03125f);
        const float hi_hz = 30.0f * std::pow(ratio, float(f + 1) * 0.03125f);
        // Bin 0, the constant offset, is left out, and hi never falls below lo, so a narrow bass
        // band still has a bin. At 48000 Hz band 0 spans 30 to 36.5 Hz, bins 1.28 to 1.56, and
        // becomes {1, 1}; neighbouring bands may share a bin.
        const uint64_t lo = std::max<uint64_t>(core::sat_cast<uint64_t>(lo_hz * 2048.0f / r), 1);
        const uint64_t hi = std::min<uint64_t>(std::max(core::sat_cast<uint64_t>(hi_hz * 2048.0f / r), lo), 1023);
        bands_[f] = {lo, hi};
    }
}

// Forgets the stream but keeps the windows, bands and transforms, which depend only on the rate.
// The onset counter goes back to 6 so that the minimum gap does not hold back the first onset.
void Analyser::reset() {
    pending_mono_.clear();
    pending_peak_.clear();
    flux_history_.clear();
    history_.fill(0);
    prev_spectrum_.fill(0);
    start_time_.reset();
    frames_done_ = 0;
    blocks_since_onset_ = 6;
    blocks_since_tempo_ = 0;
    tempo_ = 0;
}

void Analyser::push_samples(std::span<const float> samples, uint16_t channels, int64_t time,
                            std::vector<VizFeatures>& out) {
    const size_t ch = std::max<uint16_t>(channels, 1);
    // Only the first push after a reset sets the time. Later records are dated by counting frames,
    // and the time passed with later pushes is not used.
    if (!start_time_) {
        start_time_ = time;
        frames_done_ = 0;
    }
    for (size_t at = 0; at + ch <= samples.size(); at += ch) {
        float sum = 0, peak = 0;
        for (size_t c = 0; c < ch; ++c) {
            sum += samples[at + c];
            // The peak is taken before mixing: +1 and -1 on two channels cancel to a mono 0 but
            // still give a peak of 1. fmax passes over NaN.
            peak = std::fmax(peak, std::fabs(samples[at + c]));
        }
        pending_mono_.push_back(sum / float(ch));
        pending_peak_.push_back(peak);
    }
    std::array<float, block_frames> block;
    // Frames short of a full block wait for the next push: 700 frames give one record and leave
    // 188.
    while (pending_mono_.size() >= block_frames) {
        float peak = 0;
        for (size_t i = 0; i < block_frames; ++i) {
            block[i] = pending_mono_[i];
            peak = std::fmax(peak, pending_peak_[i]);
        }
        pending_mono_.erase(pending_mono_.begin(), pending_mono_.begin() + block_frames);
        pending_peak_.erase(pending_peak_.begin(), pending_peak_.begin() + block_frames);
        out.push_back(analyse_block(block, peak));
    }
}

VizFeatures Analyser::analyse_block(std::span<const float> block, float peak) {
    VizFeatures r;
    // The time is that of the block's first frame, so the count is raised afterwards. Dividing the
    // whole count keeps rounding from piling up: at 48000 Hz the second block starts at 10666 µs
    // and the fourth at exactly 32000.
    r.time = add_saturating(*start_time_, __int128(frames_done_) * 1'000'000 / rate_);
    frames_done_ += block_frames;

    // NaN samples are passed over, or one bad block would leave the loudness NaN for good.
    float squares = 0;
    for (const float x : block)
        if (!std::isnan(x)) squares += x * x;
    r.rms = std::min(std::sqrt(squares * (1.0f / 512)), 1.0f);
    r.peak = std::min(peak, 1.0f);

    std::copy(history_.begin() + block_frames, history_.end(), history_.begin());
    std::copy(block.begin(), block.end(), history_.end() - block_frames);
    for (size_t i = 0; i < history_.size(); ++i) {
        work_re_[i] = history_[i] * window_long_[i];
        work_im_[i] = 0;
    }
    fft_long_.process(work_re_, work_im_);
    band_levels(r.bands);

    // The windows start 256 samples apart, and the last one of the previous block lies 256 before
    // the first here, so the spacing is even across blocks. The older must go first, as each call
    // compares with the spectrum the last one left.
    const float flux_a = short_window(std::span(history_).subspan(1280, 512));
    const float flux_b = short_window(std::span(history_).subspan(1536, 512));
    const float flux = std::fmax(flux_a, flux_b);
    std::tie(r.onset, r.onset_strength) = detect_onset(flux);
    estimate_tempo();

    float bass = 0, mid = 0, treble = 0;
    for (size_t b = 0; b < 8; ++b) bass += r.bands[b];
    for (size_t b = 8; b < 24; ++b) mid += r.bands[b];
    for (size_t b = 24; b < 32; ++b) treble += r.bands[b];
    r.bass = bass * 0.125f;
    r.mid = mid * 0.0625f;
    r.treble = treble * 0.125f;
    r.tempo = tempo_;
    return r;
}

void Analyser::band_levels(std::array<float, band_count>& levels) {
    for (size_t b = 0; b < band_count; ++b) {
        float m = 0;
        for (uint64_t k = bands_[b].first; k <= bands_[b].second; ++k)
            m = std::fmax(m, std::sqrt(work_re_[k] * work_re_[k] + work_im_[k] * work_im_[k]) / 512.0f);
        // The floor keeps log10 away from zero. A full-scale sine peaks near 512 under this
        // window, so it reads as 0 dB and level 1; -40 dB gives 30/70, about 0.43, and -70 dB or
        // less gives 0.
        if (m <= 0.0000001f) m = 0.0000001f;
        levels[b] = std::clamp((20.0f * std::log10(m) + 70.0f) / 70.0f, 0.0f, 1.0f);
    }
}

float Analyser::short_window(std::span<const float> window) {
    for (size_t i = 0; i < 512; ++i) {
        work_re_[i] = window[i] * window_short_[i];
        work_im_[i] = 0;
    }
    fft_short_.process(work_re_, work_im_);
    float flux = 0;
    for (size_t k = 0; k <= 256; ++k) {
        const float magnitude = std::sqrt(work_re_[k] * work_re_[k] + work_im_[k] * work_im_[k]);
        const float level = std::log(1.0f + magnitude * (1.0f / 128) * 200.0f);
        // Only rises count, so a note dying away adds nothing. The logarithm above keeps loud bins
        // from drowning the quiet ones.
        flux += std::fmax(0.0f, level - prev_spectrum_[k]);
        prev_spectrum_[k] = level;
    }
    return flux * (1.0f / 256);
}

std::pair<bool, float> Analyser::detect_onset(float flux) {
    ++blocks_since_onset_;
    std::pair<bool, float> result{false, 0.0f};
    if (flux_history_.size() >= 8) {
        const float prev = flux_history_.back();
        const size_t n = std::min<size_t>(flux_history_.size(), 64);
        std::vector<float> recent(flux_history_.end() - ptrdiff_t(n), flux_history_.end());
        sort_total(recent);
        const float median = recent[n / 2];
        for (float& v : recent) v = std::fabs(v - median);
        sort_total(recent);
        const float mad = recent[n / 2];
        // Median and median deviation let the threshold follow the music without a few strong hits
        // pulling it up. A median of 0.1 and a deviation of 0.02 give 0.219, so a flux of 0.3 is
        // an onset of strength 1.37. The 0.03 floor covers silence, where both are 0, and keeps
        // the division below valid.
        const float threshold = std::fmax(median + 5.9304f * mad, 0.03f);
        // Onsets are at least six blocks apart, 64 ms at 48000 Hz, and a flux already falling is
        // refused.
        if (blocks_since_onset_ > 5 && flux > threshold && prev <= flux) {
            blocks_since_onset_ = 0;
            result = {true, flux / threshold};
        }
    }
    // Added after the decision, so a block never raises the threshold it is measured against.
    flux_history_.push_back(flux);
    if (flux_history_.size() > flux_keep) flux_history_.pop_front();
    return result;
}

void Analyser::estimate_tempo() {
    ++blocks_since_tempo_;
    // The counter runs on while the history fills, so the first estimate comes as soon as 300
    // entries exist. Every early return below leaves the previous tempo standing.
    if (blocks_since_tempo_ < 24 || flux_history_.size() < 300) return;
    blocks_since_tempo_ = 0;

    const float hop = 512.0f / float(rate_);
    // Beat periods from 0.3 s to 1 s, which is 200 down to 60 bpm; at 48000 Hz these are lags 28
    // to 93.
    const size_t min_lag = core::sat_cast<size_t>(0.3f / hop), max_lag = core::sat_cast<size_t>(1.0f / hop);
    const size_t len = flux_history_.size();
    if (len < 2 * max_lag + 2) return;

    const std::vector<float> f(flux_history_.begin(), flux_history_.end());
    std::vector<float> d(len);
    for (size_t i = 0; i < len; ++i) {
        const size_t lo = i >= 16 ? i - 16 : 0, hi = std::min(i + 16, len - 1);
        float sum = 0;
        for (size_t j = lo; j <= hi; ++j) sum += f[j];
        // Subtracting the mean of up to 33 neighbours leaves only what stands out locally, so slow
        // swells do not correlate. The smoothing that follows lets beats a block early or late
        // still line up.
        d[i] = std::fmax(0.0f, f[i] - sum / float(hi - lo + 1));
    }
    std::vector<float> s = d;
    for (size_t i = 1; i + 1 < len; ++i) s[i] = 0.25f * d[i - 1] + 0.5f * d[i] + 0.25f * d[i + 1];
    float energy = 0;
    for (const float v : s) energy += v * v;
    if (energy < 0.000001f) return;

    // Holds one lag beyond the last candidate, max_lag + 1, because the peak fit reads both
    // neighbours. Each sum is divided by its number of pairs, so long lags do not lose for having
    // fewer.
    std::vector<float> ac(max_lag + 3, 0.0f);
    for (size_t lag = min_lag > 0 ? min_lag - 1 : 0; lag <= max_lag + 2; ++lag) {
        float sum = 0;
        for (size_t i = 0; i + lag < len; ++i) sum += s[i] * s[i + lag];
        ac[lag] = sum / float(len - lag);
    }

    float best = 0;
    size_t best_lag = 0;
    for (size_t lag = min_lag; lag <= max_lag + 1; ++lag) {
        const float bpm = 60.0f / (float(lag) * hop);
        const float octaves = std::log2(bpm / 120.0f) / 1.2f;
        // Favours tempos near 120 bpm on an octave scale: 60 and 240 bpm both weigh about 0.71.
        const float score = std::exp(-0.5f * (octaves * octaves)) * ac[lag];
        if (score > best) {
            best = score;
            best_lag = lag;
        }
    }
    if (best_lag == 0 || !(best > 0)) return;

    // A beat at half the lag that is nearly as strong means the double tempo.
    const size_t half = best_lag / 2;
    // Integer halving can miss the peak by one, so three lags are tried: 70 looks at 34 to 36. The
    // lower limit keeps half - 1 within the lags computed above.
    if (half >= std::max<size_t>(min_lag, 2)) {
        size_t pick = ac[half - 1] > 0 ? half - 1 : half;
        for (size_t c = pick + 1; c <= half + 1; ++c)
            if (ac[c] > ac[pick]) pick = c;
        if (ac[pick] >= 0.5f * ac[best_lag]) best_lag = pick;
    }

    const float y0 = ac[best_lag - 1], y1 = ac[best_lag], y2 = ac[best_lag + 1];
    const float den = y0 - 2.0f * y1 + y2;
    // The top of a parabola through the three points gives a lag between whole blocks. Values 0.6,
    // 1.0 and 0.8 give +0.17, so lag 47 at 48000 Hz reads about 119.3 bpm. A flat top divides by
    // nothing and stays at 0.
    float delta = std::fabs(den) > 1e-12f ? 0.5f * (y0 - y2) / den : 0.0f;
    delta = std::fmin(std::fmax(delta, -1.0f), 1.0f);
    tempo_ = 60.0f / (hop * (float(best_lag) + delta));
}

player::AnalyserMaker analyser_maker() {
    return [](uint32_t rate) -> std::unique_ptr<player::Analyser> { return std::make_unique<Analyser>(rate); };
}

}  // namespace kwz::viz
