/*
 * Opens the default output device and feeds it from the shared ring. open_output_device settles
 * rate and channels, resets the ring to them, and then starts a stream whose callback was picked
 * by sample format. From then on output_data_callback runs on the library's thread: it copies
 * samples out under the ring's lock, then scales and converts them outside it. The ring is the
 * state shared with the writing side, and the callback holds it by shared pointer.
 */
#include "kwz-host-desktop/src/audio/device.h"

#include <algorithm>
#include <cmath>

namespace kwz::host {
namespace {

// Integer conversions after clamping to -1 .. 1, in f32.
float clamp_unit(float s) { return std::clamp(s, -1.0f, 1.0f); }

// Scaling by 128 maps -1 to -128, but 1 would give 128, so the top is cut to 127. The cast drops
// the fraction. NaN passes through std::clamp, so callers must sort it out before the cast.
int8_t to_i8(float s) { return int8_t(std::clamp(clamp_unit(s) * 128.0f, -128.0f, 127.0f)); }
int16_t to_i16(float s) { return int16_t(std::clamp(clamp_unit(s) * 32768.0f, -32768.0f, 32767.0f)); }

// The lambda is mutable because the state it owns, the scratch buffer and the latest playback
// time, must carry over from one call to the next.
template <typename T>
DataCallback make_callback(OutputCallbackState state) {
    return [state = std::move(state)](void* buffer, size_t samples, const StreamTiming& timing) mutable {
        output_data_callback<T>(state, std::span<T>(static_cast<T*>(buffer), samples), timing);
    };
}

// Turns the run-time format into a template type. The 24-bit, 64-bit integer and u32 formats have
// no conversion here and give an error instead of a stream.
std::expected<DataCallback, std::string> callback_for(SampleFormat format, OutputCallbackState state) {
    switch (format) {
        case SampleFormat::I8: return make_callback<int8_t>(std::move(state));
        case SampleFormat::I16: return make_callback<int16_t>(std::move(state));
        case SampleFormat::I32: return make_callback<int32_t>(std::move(state));
        case SampleFormat::U8: return make_callback<uint8_t>(std::move(state));
        case SampleFormat::U16: return make_callback<uint16_t>(std::move(state));
        case SampleFormat::F32: return make_callback<float>(std::move(state));
        case SampleFormat::F64: return make_callback<double>(std::move(state));
        default: return std::unexpected("unsupported sample format " + std::string(sample_format_name(format)));
    }
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    // Indexed by the enum's value, so the order must match SampleFormat: I24 is 2 and gives "i24".
    static constexpr std::string_view names[] = {"i8", "i16", "i24", "i32", "i64", "u8",
                                                 "u16", "u24", "u32", "u64", "f32", "f64"};
    return names[size_t(format)];
}

template <> int8_t convert_sample<int8_t>(float s) { return std::isnan(s) ? 0 : to_i8(s); }
template <> int16_t convert_sample<int16_t>(float s) { return std::isnan(s) ? 0 : to_i16(s); }
// Unsigned formats are the signed result shifted up by half the range: -1 gives 0, 0 gives 128 and
// 1 gives 255. NaN gives the midpoint, the same as silence_value.
template <> uint8_t convert_sample<uint8_t>(float s) { return std::isnan(s) ? 128 : uint8_t(to_i8(s) + 128); }
template <> uint16_t convert_sample<uint16_t>(float s) { return std::isnan(s) ? 32768 : uint16_t(to_i16(s) + 32768); }
template <> int32_t convert_sample<int32_t>(float s) {
    if (std::isnan(s)) return 0;
    const float y = clamp_unit(s) * 2147483648.0f;
    // Floats just below 2^31 are 128 apart, so only 2^31 itself exceeds 2147483520. It does not
    // fit an int32_t and becomes the maximum; -2^31 fits and is cast directly.
    return y > 2147483520.0f ? 2147483647 : int32_t(y);
}
template <> float convert_sample<float>(float s) { return std::isnan(s) ? 0.0f : clamp_unit(s); }
template <> double convert_sample<double>(float s) { return std::isnan(s) ? 0.0 : double(clamp_unit(s)); }


template <typename T>
void output_data_callback(OutputCallbackState& state, std::span<T> buffer, const StreamTiming& timing) {
    OutputRing& ring = *state.ring;
    // The playback time is kept from going backwards. The check that follows keeps the unsigned
    // subtraction from wrapping.
    state.latest_playback_ns = std::max(state.latest_playback_ns, timing.playback_ns);
    if (state.latest_playback_ns >= timing.callback_ns) {
        const auto measured = int64_t((state.latest_playback_ns - timing.callback_ns) / 1000);
        // Each measurement counts for one eighth: with 10,000 stored and 18,000 measured, the
        // result is 11,000 microseconds.
        ring.latency_us.store((measured + 7 * ring.latency_us.load()) / 8);
    }
    const T quiet = silence_value<T>();
    const uint64_t dc = std::max<uint64_t>(state.device_channels, 1);
    const uint64_t m = buffer.size() / dc;
    // Returning here leaves the ring's read position and frames_played alone, so playback resumes
    // where it stopped.
    if (ring.paused.load()) {
        std::fill(buffer.begin(), buffer.end(), quiet);
        return;
    }
    const uint64_t rc = std::max<uint64_t>(state.ring_channels, 1);
    // Sized before the lock is taken, so that an allocation does not keep the writer waiting.
    state.scratch.resize(m * rc);
    uint64_t taken = 0;
    {
        std::lock_guard guard(ring.lock);
        taken = std::min(m * rc, ring.write - ring.read);
        const uint64_t size = ring.samples.size();
        // read and write are running counts, not indexes; the remainder gives the slot, and their
        // difference is what is queued.
        for (uint64_t i = 0; i < taken; ++i) state.scratch[i] = ring.samples[(ring.read++) % size];
    }
    const uint64_t k = taken / rc;
    const float volume = ring.volume.load();
    // With 1024 stereo samples to fill and 1000 in the ring, m is 512 and k is 500, so the last 12
    // frames are silence. Device channels beyond the ring's are silent too.
    for (uint64_t i = 0; i < m; ++i) {
        T* frame = buffer.data() + i * dc;
        for (uint64_t j = 0; j < dc; ++j)
            frame[j] = i < k && j < rc ? convert_sample<T>(state.scratch[i * rc + j] * volume) : quiet;
    }
    // Whatever lies after the last whole frame gets silence too, not stale bytes.
    std::fill(buffer.begin() + std::ptrdiff_t(m * dc), buffer.end(), quiet);
    // Counts frames from the ring only, so silence filled in when it runs short does not advance
    // playback.
    ring.frames_played.fetch_add(k);
}

// The template's body is in this file, so other files can link only to the types instantiated
// here. They match those in callback_for.
template void output_data_callback<int8_t>(OutputCallbackState&, std::span<int8_t>, const StreamTiming&);
template void output_data_callback<int16_t>(OutputCallbackState&, std::span<int16_t>, const StreamTiming&);
template void output_data_callback<int32_t>(OutputCallbackState&, std::span<int32_t>, const StreamTiming&);
template void output_data_callback<uint8_t>(OutputCallbackState&, std::span<uint8_t>, const StreamTiming&);
template void output_data_callback<uint16_t>(OutputCallbackState&, std::span<uint16_t>, const StreamTiming&);
template void output_data_callback<float>(OutputCallbackState&, std::span<float>, const StreamTiming&);
template void output_data_callback<double>(OutputCallbackState&, std::span<double>, const StreamTiming&);

std::expected<OpenedDevice, std::string> open_output_device(AudioBackend& backend,
                                                            const std::shared_ptr<OutputRing>& ring, uint32_t rate,
                                                            uint16_t channels) {
    std::unique_ptr<OutputDevice> device = backend.default_device();
    if (!device) return std::unexpected("no audio output device");
    OpenedDevice opened;
    opened.name = device->name().value_or("default");
    const auto config = device->default_config();
    if (!config) return std::unexpected(config.error());

    // If the ranges cannot be read, nothing matches and the device's default rate and channels are
    // used. The sample format comes from the default configuration either way.
    bool matched = false;
    if (const auto ranges = device->supported_configs())
        for (const auto& r : *ranges)
            if (r.channels == channels && r.min_rate <= rate && rate <= r.max_rate) {
                matched = true;
                break;
            }
    const uint32_t stream_rate = matched ? rate : config->rate;
    const uint16_t stream_channels = matched ? channels : config->channels;
    opened.rate = stream_rate;
    // Never more than the device has: asking for 2 channels on a 6-channel stream gives a ring of
    // 2, on a mono stream a ring of 1.
    opened.channels = std::max<uint16_t>(std::min(stream_channels, channels), 1);
    // Must come before the stream starts, since its callback reads the ring from another thread.
    ring->reset(stream_rate, opened.channels);

    OutputCallbackState state{{}, ring, stream_channels, opened.channels, 0};
    auto data = callback_for(config->format, std::move(state));
    if (!data) return std::unexpected(data.error());
    auto stream = device->build_stream(stream_rate, stream_channels, config->format, std::move(*data),
                                       [ring] { ring->device_lost.store(true); });
    if (!stream) return std::unexpected(stream.error());
    if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
    opened.stream = std::move(*stream);
    return opened;
}

}  // namespace kwz::host
