#pragma once
// What the audio output needs of an audio output library: the default device, its name,
// its default and supported configurations, and a started stream whose callbacks run on
// the library's own thread. Releasing a stream ends its thread before the release returns.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::host {

enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
std::string_view sample_format_name(SampleFormat format);

struct DeviceConfig {
    uint32_t rate = 0;
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct ConfigRange {
    uint16_t channels = 0;
    uint32_t min_rate = 0, max_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// Instants in nanoseconds on one clock: when the callback runs, and when the first sample
// of its buffer will be heard.
struct StreamTiming {
    uint64_t callback_ns = 0;
    uint64_t playback_ns = 0;
};

// Fills `samples` samples of the stream's format at `buffer`.
using DataCallback = std::function<void(void* buffer, size_t samples, const StreamTiming& timing)>;
using ErrorCallback = std::function<void()>;

class OutputStream {
public:
    virtual ~OutputStream() = default;  // stops the stream and ends its thread
    virtual std::expected<void, std::string> start() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::expected<std::string, std::string> name() = 0;
    virtual std::expected<DeviceConfig, std::string> default_config() = 0;
    virtual std::expected<std::vector<ConfigRange>, std::string> supported_configs() = 0;
    virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_stream(
        uint32_t rate, uint16_t channels, SampleFormat format, DataCallback data, ErrorCallback error) = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // The system's default output device, or null when there is none.
    virtual std::unique_ptr<OutputDevice> default_device() = 0;
};

// SDL2's audio subsystem (PipeWire, PulseAudio, ALSA; or the driver SDL_AUDIODRIVER names).
std::unique_ptr<AudioBackend> make_sdl_backend();

}  // namespace kwz::host
