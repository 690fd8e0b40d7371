#pragma once
// The program's one audio output, driven from the main thread: it opens the default sound
// device (or, without one, a silent clock that consumes the ring in real time), takes the
// session's processed samples into the shared ring and reports how much is still queued.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kwz-host-desktop/src/audio/backend.h"
#include "kwz-host-desktop/src/audio/ring.h"

namespace kwz::host {

struct AudioFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

class AudioOutput {
public:
    enum class State : uint8_t { Closed, Device, Silent };
    using Clock = std::function<uint64_t()>;  // monotonic nanoseconds

    // `audio_off` ("--no-audio") never tries a device.
    explicit AudioOutput(bool audio_off, std::unique_ptr<AudioBackend> backend = make_sdl_backend(),
                         Clock clock = steady_nanos);
    ~AudioOutput();

    // Opens the device again (or the silent clock) and gives the format the ring now holds,
    // which the caller must write from then on. Never fails.
    AudioFormat open(uint32_t rate, uint16_t channels);
    // Takes as many whole frames as fit; the caller keeps the rest. Never waits.
    uint64_t write(std::span<const float> samples);
    uint64_t buffered_frames() const;
    // In the silent state, consumes what real time has played since the last call.
    void advance_silent_clock();
    void flush();
    void set_paused(bool paused);
    int64_t output_latency_us() const;

    OutputRing& ring() { return *ring_; }
    State state() const { return state_; }
    std::optional<AudioFormat> format() const { return format_; }
    uint64_t frames_written() const { return frames_written_; }
    // The device's name while a device is open.
    const std::string& device_name() const { return device_name_; }
    // Why the last open found no device to play through, while the output plays silently for
    // want of one; none with a device and with audio off.
    const std::optional<std::string>& open_failure() const { return open_failure_; }

    static uint64_t steady_nanos();

private:
    // Frames the silent clock has earned by `now`, and the fraction left over.
    std::pair<uint64_t, double> silent_frames(uint64_t now) const;

    std::unique_ptr<AudioBackend> backend_;
    Clock clock_;
    std::shared_ptr<OutputRing> ring_;
    std::unique_ptr<OutputStream> stream_;  // while the state is Device
    std::string device_name_;
    std::optional<std::string> open_failure_;
    State state_ = State::Closed;
    uint64_t last_tick_ = 0;  // silent clock: the instant of its last advance
    uint64_t frames_written_ = 0;
    double frame_carry_ = 0;  // fraction of a frame earned but not yet consumed
    std::optional<AudioFormat> format_;
    bool audio_off_;
};

}  // namespace kwz::host
