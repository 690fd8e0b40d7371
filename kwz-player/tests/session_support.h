#pragma once
// Fakes for the session tests: a scripted container, decoders that make predictable blocks
// and pictures, a factory handing them out, an audio sink whose playback the test moves by
// hand, and a clock the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kwz-player/src/session/session.h"

namespace kwz::player::test {

inline core::StreamInfo stream(core::TrackKind kind, uint32_t id, std::string codec,
                               std::optional<int64_t> duration = std::nullopt) {
    core::StreamInfo s;
    s.kind = kind;
    s.track_id = id;
    s.codec = std::move(codec);
    s.duration = duration;
    s.time_base = {1, 1'000'000};
    return s;
}

inline core::Packet packet(uint32_t track, int64_t pts, int64_t duration = 20'000, size_t bytes = 4, bool key = true) {
    core::Packet p;
    p.data.assign(bytes, uint8_t(track));
    p.pts = p.dts = pts;
    p.duration = duration;
    p.track_id = track;
    p.key = key;
    return p;
}

using ReadResult = demux::Result<std::optional<core::Packet>>;

// A container that answers from a script. Once the script is empty it gives the end of input.
struct FakeInputState {
    demux::ContainerKind kind = demux::ContainerKind::Matroska;
    std::vector<core::StreamInfo> tracks;
    std::optional<int64_t> duration;
    demux::Tags tags;
    std::vector<demux::Chapter> chapters;
    std::deque<ReadResult> script;
    std::function<std::deque<ReadResult>(int64_t)> on_seek;  // the script from a target on
    std::optional<demux::DemuxError> seek_error;
    std::vector<core::Packet> window;  // what a track window read gives, before filtering
    std::vector<std::pair<int64_t, int64_t>> window_reads;
    std::function<void()> on_read;  // a read's cost, where the test's clock moves as it reads
    uint64_t reads = 0;
};

class FakeInput final : public MediaInput {
public:
    explicit FakeInput(std::shared_ptr<FakeInputState> state) : s_(std::move(state)) {}
    demux::ContainerKind kind() const override { return s_->kind; }
    const std::vector<core::StreamInfo>& tracks() const override { return s_->tracks; }
    std::optional<int64_t> duration() const override { return s_->duration; }
    const demux::Tags& tags() const override { return s_->tags; }
    const std::vector<demux::Chapter>& chapters() const override { return s_->chapters; }
    ReadResult next_packet() override {
        ++s_->reads;
        if (s_->on_read) s_->on_read();
        if (s_->script.empty()) return std::optional<core::Packet>{};
        ReadResult r = std::move(s_->script.front());
        s_->script.pop_front();
        return r;
    }
    demux::Result<int64_t> seek(int64_t target) override {
        if (s_->seek_error) return std::unexpected(*s_->seek_error);
        if (s_->on_seek) s_->script = s_->on_seek(target);
        return target;
    }
    demux::Result<std::vector<core::Packet>> read_track_window(std::span<const uint32_t>, int64_t from,
                                                                int64_t to) override {
        s_->window_reads.emplace_back(from, to);
        std::vector<core::Packet> out;
        for (const core::Packet& p : s_->window)
            if (p.pts >= from && p.pts <= to) out.push_back(p);
        return out;
    }

private:
    std::shared_ptr<FakeInputState> s_;
};

inline MediaItem fake_item(std::shared_ptr<FakeInputState> state) {
    return {[state]() -> demux::Result<std::unique_ptr<MediaInput>> { return std::make_unique<FakeInput>(state); }};
}

inline MediaItem failing_item(demux::DemuxError error) {
    return {[error]() -> demux::Result<std::unique_ptr<MediaInput>> { return std::unexpected(error); }};
}

// Packets of one track every `step` us over [from, to).
inline std::deque<ReadResult> packets(uint32_t track, int64_t from, int64_t to, int64_t step) {
    std::deque<ReadResult> out;
    for (int64_t t = from; t < to; t += step) out.push_back(std::optional(packet(track, t, step)));
    return out;
}

// An audio-only item of `duration` us in 20 ms packets; a seek restarts at the packet
// holding the target.
inline std::shared_ptr<FakeInputState> audio_item(int64_t duration, uint32_t track = 1) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(core::TrackKind::Audio, track, "fake-audio", duration)};
    in->duration = duration;
    in->script = packets(track, 0, duration, 20'000);
    in->on_seek = [track, duration](int64_t t) { return packets(track, t / 20'000 * 20'000, duration, 20'000); };
    return in;
}

// Interleaves scripts by packet time.
inline std::deque<ReadResult> merged(std::deque<ReadResult> a, std::deque<ReadResult> b) {
    std::deque<ReadResult> out;
    while (!a.empty() || !b.empty()) {
        const bool take_a = b.empty() || (!a.empty() && (*a.front())->pts <= (*b.front())->pts);
        auto& from = take_a ? a : b;
        out.push_back(std::move(from.front()));
        from.pop_front();
    }
    return out;
}

// The sound of frame `frame` of a fake audio packet.
using Waveform = std::function<float(const core::Packet& packet, uint64_t frame, uint16_t channel)>;

// Media time of frame `frame` of a packet at 48 kHz.
inline int64_t frame_time(const core::Packet& p, uint64_t frame) { return p.pts + int64_t(frame * 1'000'000 / 48'000); }

// Deterministic white noise in -0.5 .. 0.5, different per track.
inline float noise(const core::Packet& p, uint64_t frame, uint16_t channel) {
    uint64_t x = (uint64_t(p.track_id) << 56) ^ (uint64_t(frame_time(p, frame)) << 1) ^ channel ^ (frame << 40);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return float(x >> 40) / float(1 << 24) - 0.5f;
}

// Turns a packet into one stereo 48 kHz block as long as the packet's duration.
class FakeAudioDecoder final : public audio::AudioDecoder {
public:
    explicit FakeAudioDecoder(Waveform wave) : wave_(std::move(wave)) {}
    std::expected<void, core::DecodeError> decode(const core::Packet& p) override {
        const auto frames = uint64_t(std::max<int64_t>(p.duration, 0) * 48'000 / 1'000'000);
        audio::PcmBlock block{std::vector<float>(frames * 2), 48'000, 2, p.pts};
        for (uint64_t f = 0; f < frames; ++f)
            for (uint16_t c = 0; c < 2; ++c)
                block.samples[f * 2 + c] = wave_(p, f, c);
        queue_.push_back(std::move(block));
        return {};
    }
    std::expected<std::optional<audio::PcmBlock>, core::DecodeError> next_block() override {
        if (queue_.empty()) return std::nullopt;
        audio::PcmBlock b = std::move(queue_.front());
        queue_.pop_front();
        return b;
    }
    void reset() override { queue_.clear(); }

private:
    Waveform wave_;
    std::deque<audio::PcmBlock> queue_;
};

// A picture per packet, at once; luma = `luma(pts)`. Errors can be scripted per packet time.
struct FakeVideoState {
    std::function<uint8_t(int64_t)> luma = [](int64_t) { return uint8_t(16); };
    std::function<std::optional<core::DecodeError>(int64_t)> error_at = [](int64_t) { return std::nullopt; };
    uint64_t in_flight = 0;  // reported while set, holding pictures back
    int64_t held_from = INT64_MAX;  // pictures from this time on are held back, in flight
    uint64_t resets = 0;
    uint64_t sent = 0;
};

class FakeVideoDecoder final : public core::VideoDecoder {
public:
    explicit FakeVideoDecoder(std::shared_ptr<FakeVideoState> s) : s_(std::move(s)) {}
    std::expected<void, core::DecodeError> send_packet(const core::Packet& p) override {
        ++s_->sent;
        if (auto e = s_->error_at(p.pts)) return std::unexpected(*e);
        core::VideoFrame f;
        f.width = f.height = 2;
        f.planes = {std::vector<uint8_t>(4, s_->luma(p.pts)), std::vector<uint8_t>(1, 128), std::vector<uint8_t>(1, 128)};
        f.strides = {2, 1, 1};
        f.pts = p.pts;
        f.full_range = true;
        out_.push_back(std::move(f));
        return {};
    }
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override {
        if (s_->in_flight || out_.empty() || out_.front().pts >= s_->held_from) return std::nullopt;
        core::VideoFrame f = std::move(out_.front());
        out_.pop_front();
        return f;
    }
    void reset() override {
        ++s_->resets;
        out_.clear();
    }
    std::expected<void, core::DecodeError> drain() override { return {}; }
    uint64_t in_flight() const override {
        return s_->in_flight + uint64_t(std::ranges::count_if(out_, [&](const core::VideoFrame& f) { return f.pts >= s_->held_from; }));
    }

private:
    std::shared_ptr<FakeVideoState> s_;
    std::deque<core::VideoFrame> out_;
};

// Opens fakes for the codecs "fake-audio" and "fake-video" and refuses the rest.
class FakeFactory final : public DecoderFactory {
public:
    Waveform wave = [](const core::Packet&, uint64_t, uint16_t) { return 0.25f; };
    std::shared_ptr<FakeVideoState> video = std::make_shared<FakeVideoState>();

    AudioDecoderResult open_audio(const core::StreamInfo& s) const override {
        if (s.codec != "fake-audio") return std::unexpected(core::DecodeError::unsupported("audio codec `" + s.codec + "`"));
        return std::make_unique<FakeAudioDecoder>(wave);
    }
    core::VideoDecoderResult open_video(const core::StreamInfo& s) const override { return open_video_inline(s); }
    core::VideoDecoderResult open_video_inline(const core::StreamInfo& s) const override {
        if (s.codec != "fake-video") return std::unexpected(core::DecodeError::unsupported("video codec `" + s.codec + "`"));
        return std::make_unique<FakeVideoDecoder>(video);
    }
};

// An output whose device plays only when the test says so; it keeps what it was given.
class FakeSink final : public AudioSink {
public:
    uint64_t capacity = 48'000;  // frames
    int64_t latency_us = 0;
    std::vector<float> written;  // every sample taken, in order
    uint64_t played = 0;         // frames
    float volume = -1;
    bool paused = true;
    bool gone = false;  // the device went away: it plays nothing until opened again
    uint64_t opens = 0, flushes = 0;

    SinkFormat open(uint32_t rate, uint16_t channels) override {
        ++opens;
        gone = false;
        return {rate, channels};
    }
    uint64_t write(std::span<const float> samples) override {
        const uint64_t n = std::min<uint64_t>(samples.size() / 2, capacity - buffered_frames());
        written.insert(written.end(), samples.begin(), samples.begin() + std::ptrdiff_t(n * 2));
        return n;
    }
    uint64_t buffered_frames() const override { return written.size() / 2 - played; }
    void flush() override {
        ++flushes;
        played = written.size() / 2;
    }
    void set_paused(bool p) override { paused = p; }
    int64_t output_latency_us() const override { return latency_us; }
    void set_volume(float v) override { volume = v; }
    bool lost() const override { return gone; }
    // Plays up to `frames` of what is queued (nothing while paused or gone).
    void play(uint64_t frames) {
        if (!paused && !gone) played += std::min(frames, buffered_frames());
    }
};

// The application's side of the pump: a clock the test moves and the picture it shows.
struct Harness {
    int64_t now = 1'000'000;
    int64_t wakeup = INT64_MAX;
    core::RgbaImage picture;
    FakeSink sink;

    void pump(Session& s) {
        PumpContext ctx{sink, picture, [this] { return now; }, wakeup};
        s.pump(ctx);
    }
    // One frame of `us`: the device plays that long, then the pump runs.
    void frame(Session& s, int64_t us = 16'667) {
        now += us;
        sink.play(uint64_t(us * 48'000 / 1'000'000));
        pump(s);
    }
};

inline std::shared_ptr<FakeFactory> fake_factory() { return std::make_shared<FakeFactory>(); }

}  // namespace kwz::player::test
