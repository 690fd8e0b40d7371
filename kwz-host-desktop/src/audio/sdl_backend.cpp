// The audio output library: SDL2's audio subsystem. SDL converts any rate, channel count
// and sample format it is asked for, so every configuration counts as supported; it
// reports neither stream errors nor playback instants, so device removal comes from its
// event watch and the playback instant is the callback's instant plus the buffer's length.
#include <SDL2/SDL.h>

#include <chrono>

#include "kwz-host-desktop/src/audio/backend.h"

namespace kwz::host {
namespace {

constexpr uint32_t kMaxRate = 384000;
constexpr uint16_t kMaxChannels = 8;

// SDL's error text is empty when no error has been recorded, so a fixed message stands in and
// callers never get a blank one.
std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? e : "SDL audio error";
}

// The SYS constants mean this machine's byte order. A device using the opposite order therefore
// lands in the default and is fed floats.
SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_S8: return SampleFormat::I8;
        case AUDIO_U8: return SampleFormat::U8;
        case AUDIO_S16SYS: return SampleFormat::I16;
        case AUDIO_U16SYS: return SampleFormat::U16;
        case AUDIO_S32SYS: return SampleFormat::I32;
        default: return SampleFormat::F32;  // SDL converts from float for anything else
    }
}

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return AUDIO_S8;
        case SampleFormat::U8: return AUDIO_U8;
        case SampleFormat::I16: return AUDIO_S16SYS;
        case SampleFormat::U16: return AUDIO_U16SYS;
        case SampleFormat::I32: return AUDIO_S32SYS;
        default: return AUDIO_F32SYS;
    }
}

// The 4 covers I32 and F32, and also any other format, because to_sdl opens those as 32-bit float.
// The two switches must agree or fill miscounts its samples.
size_t sample_bytes(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        default: return 4;
    }
}

// The steady clock never jumps back when the system time is changed; its zero point is arbitrary,
// so compare these values only with other readings of the same clock.
uint64_t now_nanos() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// SDL keeps a raw pointer to this object for both the audio callback and the event watch, so it
// must stay at one address while the device is open. A device_ of 0 means nothing was opened or
// registered.
class SdlStream final : public OutputStream {
public:
    SdlStream(uint32_t rate, uint16_t channels, SampleFormat format, DataCallback data, ErrorCallback error)
        : rate_(rate), channels_(channels), format_(format), data_(std::move(data)), error_(std::move(error)) {}

    ~SdlStream() override {
        if (device_ == 0) return;
        // The watch goes first, so no removal event can reach an object being destroyed. The
        // members are destroyed only after this body, so data_ outlives the last call of fill.
        SDL_DelEventWatch(&SdlStream::watch, this);
        SDL_CloseAudioDevice(device_);  // joins SDL's audio thread
    }

    std::expected<void, std::string> open() {
        SDL_AudioSpec want{};
        want.freq = int(rate_);
        want.format = to_sdl(format_);
        want.channels = uint8_t(channels_);
        // Counted in frames, not single samples: at 48000 Hz, 1024 frames last about 21.3 ms.
        want.samples = 1024;
        want.callback = &SdlStream::fill;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The null name picks the default device, and the final 0 forbids SDL to change the
        // format, so fill can rely on format_, channels_ and rate_ without reading `have`. The
        // device opens paused: no data is asked for until start.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return std::unexpected(sdl_error());
        SDL_AddEventWatch(&SdlStream::watch, this);
        return {};
    }

    std::expected<void, std::string> start() override {
        SDL_PauseAudioDevice(device_, 0);
        // SDL_PauseAudioDevice returns nothing, so the state is read back to learn whether
        // playback began.
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return std::unexpected(sdl_error());
        return {};
    }

private:
    // Runs on SDL's audio thread. With stereo F32 at 48000 Hz, a len of 8192 bytes is 2048 samples
    // or 1024 frames, which puts the playback instant 21333333 ns after now. The max calls prevent
    // a division by zero.
    static void fill(void* self, Uint8* stream, int len) {
        auto* s = static_cast<SdlStream*>(self);
        const size_t samples = size_t(len) / sample_bytes(s->format_);
        const uint64_t now = now_nanos();
        const uint64_t frames = samples / std::max<uint16_t>(s->channels_, 1);
        s->data_(stream, samples, {now, now + frames * 1000000000 / std::max<uint32_t>(s->rate_, 1)});
    }

    static int watch(void* self, SDL_Event* event) {
        auto* s = static_cast<SdlStream*>(self);
        if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture && event->adevice.which == s->device_)
            s->error_();
        // SDL ignores what an event watch returns, so the event still reaches the queue.
        return 0;
    }

    uint32_t rate_;
    uint16_t channels_;
    SampleFormat format_;
    DataCallback data_;
    ErrorCallback error_;
    SDL_AudioDeviceID device_ = 0;
};

class SdlDevice final : public OutputDevice {
public:
    std::expected<std::string, std::string> name() override {
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || !name) return std::unexpected(sdl_error());
        // SDL allocated the name, so it is copied before SDL_free releases it.
        std::string out = name;
        SDL_free(name);
        return out;
    }

    std::expected<DeviceConfig, std::string> default_config() override {
        char* name = nullptr;
        SDL_AudioSpec spec{};
        // Drivers that cannot tell (the disk and dummy drivers) take any format: ask for float.
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return DeviceConfig{48000, 2, SampleFormat::F32};
        SDL_free(name);
        return DeviceConfig{uint32_t(spec.freq), uint16_t(spec.channels), from_sdl(spec.format)};
    }

    std::expected<std::vector<ConfigRange>, std::string> supported_configs() override {
        // Dereferenced unchecked because default_config returns a value on both of its paths;
        // giving it an error path would require a check here.
        const SampleFormat format = default_config()->format;
        std::vector<ConfigRange> ranges;
        for (uint16_t c = 1; c <= kMaxChannels; ++c) ranges.push_back({c, 1, kMaxRate, format});
        return ranges;
    }

    std::expected<std::unique_ptr<OutputStream>, std::string> build_stream(uint32_t rate, uint16_t channels,
                                                                           SampleFormat format, DataCallback data,
                                                                           ErrorCallback error) override {
        auto stream = std::make_unique<SdlStream>(rate, channels, format, std::move(data), std::move(error));
        // On failure the stream is destroyed with device_ still 0, so its destructor leaves SDL
        // alone.
        if (auto opened = stream->open(); !opened) return std::unexpected(opened.error());
        return stream;
    }
};

class SdlBackend final : public AudioBackend {
public:
    // SDL counts subsystem starts, so the destructor undoes this one only if it succeeded.
    SdlBackend() : ready_(SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) == 0) {}
    ~SdlBackend() override {
        if (ready_) SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
    }

    std::unique_ptr<OutputDevice> default_device() override {
        if (!ready_) return nullptr;
        return std::make_unique<SdlDevice>();
    }

private:
    bool ready_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_sdl_backend() { return std::make_unique<SdlBackend>(); }

}  // namespace kwz::host
