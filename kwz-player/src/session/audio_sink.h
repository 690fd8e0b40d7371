#pragma once
// What the session pump needs of the program's audio output. The host's output is adapted
// by OutputSink; tests drive the pump through the same interface.
#include <atomic>
#include <cstdint>
#include <span>

namespace kwz::player {

struct SinkFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Never fails; gives the format the output really takes.
    virtual SinkFormat open(uint32_t rate, uint16_t channels) = 0;
    // Takes as many whole frames as fit and gives how many.
    virtual uint64_t write(std::span<const float> samples) = 0;
    virtual uint64_t buffered_frames() const = 0;
    virtual void flush() = 0;
    virtual void set_paused(bool paused) = 0;
    virtual int64_t output_latency_us() const = 0;
    virtual void set_volume(float volume) = 0;
    // The device went away (unplugged, or its server restarted): it plays nothing more until
    // it is opened again.
    virtual bool lost() const = 0;
};

// Adapts an output with the host's shape: open() giving {rate, channels}, write,
// buffered_frames, flush, set_paused, output_latency_us, and ring().volume and device_lost.
template <typename Output>
class OutputSink final : public AudioSink {
public:
    explicit OutputSink(Output& output) : output_(output) {}

    SinkFormat open(uint32_t rate, uint16_t channels) override {
        const auto format = output_.open(rate, channels);
        return {format.rate, format.channels};
    }
    uint64_t write(std::span<const float> samples) override { return output_.write(samples); }
    uint64_t buffered_frames() const override { return output_.buffered_frames(); }
    void flush() override { output_.flush(); }
    void set_paused(bool paused) override { output_.set_paused(paused); }
    int64_t output_latency_us() const override { return output_.output_latency_us(); }
    void set_volume(float volume) override { output_.ring().volume.store(volume); }
    bool lost() const override { return output_.ring().device_lost.load(); }

private:
    Output& output_;
};

}  // namespace kwz::player
