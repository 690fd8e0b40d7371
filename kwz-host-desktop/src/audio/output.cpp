/*
 * Carries samples from the caller to the ring and keeps time when no device plays them. After
 * open, either a device stream empties the ring on its own thread, or the silent clock does so
 * whenever a method here advances it. Both move the same read position and frames_played. open
 * must come first, as write takes nothing until a format is set.
 */
#include "kwz-host-desktop/src/audio/output.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "kwz-host-desktop/src/audio/device.h"

namespace kwz::host {

uint64_t AudioOutput::steady_nanos() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

AudioOutput::AudioOutput(bool audio_off, std::unique_ptr<AudioBackend> backend, Clock clock)
    : backend_(std::move(backend)), clock_(std::move(clock)), ring_(std::make_shared<OutputRing>()),
      audio_off_(audio_off) {}

// The stream goes first: its thread must end before the backend it came from.
AudioOutput::~AudioOutput() { stream_.reset(); }

AudioFormat AudioOutput::open(uint32_t rate, uint16_t channels) {
    stream_.reset();  // ends the old stream's thread: none of its callbacks runs after this
    device_name_.clear();
    open_failure_.reset();
    state_ = State::Closed;
    frames_written_ = 0;
    AudioFormat format{rate, channels};
    // Starts out as a failure, so that audio switched off or a missing backend leads to the silent
    // branch.
    std::expected<OpenedDevice, std::string> opened = std::unexpected(std::string());
    if (!audio_off_ && backend_) opened = open_output_device(*backend_, ring_, rate, channels);
    if (opened) {
        stream_ = std::move(opened->stream);
        device_name_ = std::move(opened->name);
        state_ = State::Device;
        format = {opened->rate, opened->channels};
    } else {
        if (!audio_off_) {
            std::fprintf(stderr, "sonderquay: no sound (%s); playing silently\n", opened.error().c_str());
            open_failure_ = opened.error();
        }
        // A failed attempt may already have reset the ring to the device's format, so it is set to
        // the asked one again.
        ring_->reset(rate, channels);
        state_ = State::Silent;
        // The silent clock starts now; earlier time must not consume samples.
        last_tick_ = clock_();
    }
    format_ = format;
    frame_carry_ = 0;
    ring_->device_lost.store(false);
    return format;
}

uint64_t AudioOutput::write(std::span<const float> samples) {
    // Must run before the new samples go in, or time already past would be charged to them. It
    // also frees room.
    advance_silent_clock();
    if (!format_) return 0;
    const uint64_t c = std::max<uint64_t>(format_->channels, 1);
    std::lock_guard guard(ring_->lock);
    const uint64_t size = ring_->samples.size();
    // With 8 slots, read at 10 and write at 16, 6 samples are queued and one stereo frame still
    // fits.
    const uint64_t free = (size + ring_->read - ring_->write) / c;
    const uint64_t k = std::min<uint64_t>(free, samples.size() / c);
    for (uint64_t i = 0; i < k * c; ++i) ring_->samples[(ring_->write++) % size] = samples[i];
    frames_written_ += k;
    return k;
}

// Only computes, so buffered_frames can use it without consuming anything; format_ must be set. At
// 44,100 Hz, 1 ms earns 44.1 frames: 44 are returned and about 0.1 is carried.
std::pair<uint64_t, double> AudioOutput::silent_frames(uint64_t now) const {
    const uint64_t elapsed = now > last_tick_ ? now - last_tick_ : 0;
    const double x = double(format_->rate) * (double(elapsed / 1000000000) + double(elapsed % 1000000000) / 1e9) +
                     frame_carry_;
    if (!(x > 0)) return {0, std::isnan(x) ? 0.0 : x};
    // From 2^64 on the cast would be undefined, so the count stops at the maximum.
    if (x >= 18446744073709551616.0) return {UINT64_MAX, 0.0};
    const auto n = uint64_t(x);
    return {n, x - double(n)};
}

uint64_t AudioOutput::buffered_frames() const {
    const uint64_t c = format_ ? std::max<uint64_t>(format_->channels, 1) : 1;
    uint64_t queued = 0;
    {
        std::lock_guard guard(ring_->lock);
        queued = ring_->write - ring_->read;
    }
    if (state_ == State::Silent && format_ && !ring_->paused.load()) {
        const uint64_t due = silent_frames(clock_()).first;
        // Takes off what is due but not yet consumed, at most what is queued: 1000 stereo samples
        // with 100 frames due leave 800, or 400 frames.
        queued -= std::min(queued, due > UINT64_MAX / c ? UINT64_MAX : due * c);
    }
    return queued / c;
}

void AudioOutput::advance_silent_clock() {
    if (state_ != State::Silent) return;
    const uint64_t now = clock_();
    const auto [n, carry] = format_ ? silent_frames(now) : std::pair<uint64_t, double>{0, 0};
    // Moved even while paused, so a pause earns no frames.
    last_tick_ = now;
    if (ring_->paused.load() || !format_) return;
    frame_carry_ = carry;
    const uint64_t c = format_->channels;
    std::lock_guard guard(ring_->lock);
    // Time that finds the ring empty is not owed later.
    const uint64_t t = std::min(ring_->write - ring_->read, n > UINT64_MAX / std::max<uint64_t>(c, 1) ? UINT64_MAX : c * n);
    ring_->read += t;
    ring_->frames_played.fetch_add(t / std::max<uint64_t>(c, 1));
}

void AudioOutput::flush() {
    // Time up to now is settled first, so frames already played are counted and only the rest is
    // dropped.
    advance_silent_clock();
    std::lock_guard guard(ring_->lock);
    ring_->read = ring_->write;
}

void AudioOutput::set_paused(bool paused) {
    // Settles the time so far under the old setting before the flag changes.
    advance_silent_clock();
    ring_->paused.store(paused);
    if (state_ == State::Silent) last_tick_ = clock_();
}

int64_t AudioOutput::output_latency_us() const { return state_ == State::Device ? ring_->latency_us.load() : 0; }

}  // namespace kwz::host
