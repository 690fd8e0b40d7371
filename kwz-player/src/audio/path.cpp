#include "kwz-player/src/audio/path.h"

#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-player/src/audio/remix.h"

namespace kwz::player {
namespace {

// Blocks within this distance of the expected time continue the stream.
constexpr int64_t kContinuityMicros = 10000;
constexpr float kFastRamp = 120;     // dB per second toward a known loudness, or back to 0
constexpr float kRiseRamp = 1.5f;    // dB per second up, from the live meter
constexpr float kFallRamp = 4.0f;    // dB per second down, from the live meter
constexpr uint64_t kMeterBlocks = 8;  // gated blocks before the live meter is trusted
constexpr float kLiveStep = 0.5f;     // live estimates closer than this to the last are ignored

// |a - b| <= limit, without overflow for any timestamps.
bool within(int64_t a, int64_t b, int64_t limit) {
    const __int128 d = static_cast<__int128>(a) - b;
    return d <= limit && d >= -limit;
}

float level_gain(float target, float lufs) { return std::clamp(target - lufs, -24.0f, 12.0f); }

}  // namespace

SourceStage SourceStage::fresh(uint32_t output_rate) {
    SourceStage s;
    s.input_rate = output_rate;
    return s;
}

AudioPath::AudioPath(uint32_t rate, uint16_t channels)
    : current(SourceStage::fresh(std::max<uint32_t>(rate, 1))),
      rate(std::max<uint32_t>(rate, 1)),
      channels(std::max<uint16_t>(channels, 1)) {}

PreparedBlock AudioPath::prepare_block(SourceStage& stage, uint32_t rate, uint16_t channels, const PcmBlock& block) {
    const uint64_t c = std::max<uint16_t>(block.channels, 1);
    const uint32_t r = std::max<uint32_t>(block.rate, 1);
    const uint64_t frames = block.samples.size() / c;
    PreparedBlock out;
    out.block_time = block.timestamp;
    if (frames == 0) return out;

    int64_t start = block.timestamp;
    if (r != stage.input_rate) {
        stage.input_rate = r;
        stage.resampler.reset();
        out.discontinuity = true;
    } else if (stage.expected && within(block.timestamp, *stage.expected, kContinuityMicros)) {
        start = *stage.expected;
    } else {
        out.discontinuity = true;
    }
    stage.expected = core::sat_add(start, int64_t(frames * 1000000 / r));

    uint64_t skip = 0;
    const int64_t s = std::max<int64_t>(stage.start_time, 0);
    if (start < s) {
        const auto distance = static_cast<unsigned __int128>(static_cast<__int128>(s) - start) * r + 500000;
        const unsigned __int128 rounded = distance / 1000000;
        if (rounded >= frames) return out;
        skip = uint64_t(rounded);
    }
    std::vector<float> remixed = remix_channels(std::span(block.samples).subspan(skip * c, (frames - skip) * c), c, channels);
    if (r == rate) {
        out.samples = std::move(remixed);
    } else {
        if (!stage.resampler) stage.resampler.emplace(r, rate, channels);
        out.samples.emplace();
        stage.resampler->process(remixed, *out.samples);
    }
    out.block_time = core::sat_add(start, int64_t(skip * 1000000 / r));
    return out;
}

void AudioPath::apply_level(SourceStage& stage, float target_lufs, bool auto_level, uint32_t rate, uint16_t channels,
                            std::span<float> samples) {
    float desired = 0, ramp = kFastRamp;
    if (!auto_level) {
        if (stage.gain_db == 0) return;
    } else if (stage.item_lufs) {
        desired = level_gain(target_lufs, *stage.item_lufs);
    } else {
        if (!stage.meter) stage.meter.emplace(rate, channels);
        stage.meter->push(samples);
        if (stage.meter->gated_blocks() >= kMeterBlocks)
            if (const auto lufs = stage.meter->integrated_lufs()) {
                const float g = level_gain(target_lufs, *lufs);
                if (!stage.live_gain || std::fabs(g - *stage.live_gain) > kLiveStep) stage.live_gain = g;
            }
        desired = stage.live_gain.value_or(0.0f);
        ramp = desired >= stage.gain_db ? kRiseRamp : kFallRamp;
    }
    core::apply_gain_ramp(stage.gain_db, samples, channels, rate, desired, ramp);
}

void AudioPath::append(int64_t media_time, std::span<const float> samples) {
    if (samples.empty()) return;
    const size_t before = pending.size();
    if (stretcher) stretcher->process(samples, pending);
    else pending.insert(pending.end(), samples.begin(), samples.end());
    const uint64_t added = (pending.size() - before) / channels;
    if (mark_next || positions.empty()) {
        mark_next = false;
        positions.push_back({appended, media_time, item_id});
    }
    appended += added;
}

void AudioPath::push_block(const PcmBlock& block) {
    PreparedBlock prepared = prepare_block(current, rate, channels, block);
    if (prepared.discontinuity) mark_next = true;
    if (!prepared.samples) return;
    apply_level(current, target_lufs, auto_level, rate, channels, *prepared.samples);
    append(prepared.block_time, *prepared.samples);
}

bool AudioPath::pad_lead_in(int64_t sound, uint64_t max_frames) {
    if (!current.lead_in) return false;
    const int64_t from = *current.lead_in;
    const auto gap = static_cast<unsigned __int128>(static_cast<__int128>(sound) - from);
    const uint64_t due = sound > from ? uint64_t((gap * rate + 500'000) / 1'000'000) : 0;
    if (due > max_frames) return pad_silence(max_frames);
    current.lead_in.reset();
    if (due == 0) return false;
    append(from, std::vector<float>(due * channels, 0.0f));
    return true;
}

bool AudioPath::pad_silence(uint64_t frames) {
    if (!current.lead_in || frames == 0) return false;
    const int64_t from = *current.lead_in;
    *current.lead_in = core::sat_add(from, int64_t(frames * 1'000'000 / rate));
    // Sound that turns up later for a time the silence took was not heard then: it is dropped.
    current.start_time = std::max(current.start_time, *current.lead_in);
    append(from, std::vector<float>(frames * channels, 0.0f));
    return true;
}

void AudioPath::set_level(bool known, float lufs) {
    if (!known) {
        current.item_lufs.reset();
        return;
    }
    if (current.item_lufs == lufs) return;
    current.item_lufs = lufs;
    current.meter.reset();
    current.live_gain.reset();
}

void AudioPath::set_speed(double x) {
    speed = std::clamp(x, 0.1, 8.0);
    if (speed == 1.0) stretcher.reset();
    else stretcher.emplace(rate, channels, speed);
}

std::optional<int64_t> AudioPath::media_time_at(uint64_t frame) const {
    const auto after = std::upper_bound(positions.begin(), positions.end(), frame,
                                        [](uint64_t f, const PositionMark& m) { return f < m.output_frame; });
    if (after == positions.begin()) return std::nullopt;
    const PositionMark& m = *(after - 1);
    const uint64_t since = frame - m.output_frame;
    if (speed == 1.0) return core::sat_add(m.media_time, int64_t(since * 1000000 / rate));
    return core::sat_add(m.media_time, core::sat_cast<int64_t>(speed * double(since) * 1000000.0 / rate));
}

}  // namespace kwz::player
