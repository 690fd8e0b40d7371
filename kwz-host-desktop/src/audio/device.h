#pragma once
// Opening the sound device for the audio output, and the data and error callbacks that
// the audio output library runs on its own thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kwz-host-desktop/src/audio/backend.h"
#include "kwz-host-desktop/src/audio/ring.h"

namespace kwz::host {

// What the data callback of one open stream owns.
struct OutputCallbackState {
    std::vector<float> scratch;  // samples taken from the ring; its capacity only grows
    std::shared_ptr<OutputRing> ring;
    uint64_t device_channels = 1;
    uint64_t ring_channels = 1;  // never more than device_channels
    uint64_t latest_playback_ns = 0;
};

// Fills the whole device buffer: ring samples times the volume, converted to the device
// format, and silence wherever the ring has nothing (paused, ran short, or samples after
// the last whole frame).
template <typename T>
void output_data_callback(OutputCallbackState& state, std::span<T> buffer, const StreamTiming& timing);

// Sample conversions of the seven served device formats; NaN becomes silence.
template <typename T>
T convert_sample(float s);
template <> int8_t convert_sample<int8_t>(float s);
template <> int16_t convert_sample<int16_t>(float s);
template <> int32_t convert_sample<int32_t>(float s);
template <> uint8_t convert_sample<uint8_t>(float s);
template <> uint16_t convert_sample<uint16_t>(float s);
template <> float convert_sample<float>(float s);
template <> double convert_sample<double>(float s);

template <typename T>
constexpr T silence_value() {
    if constexpr (std::is_same_v<T, uint8_t>) return 128;
    else if constexpr (std::is_same_v<T, uint16_t>) return 32768;
    else return T(0);
}

struct OpenedDevice {
    std::unique_ptr<OutputStream> stream;
    std::string name;
    uint32_t rate = 0;
    uint16_t channels = 0;  // of the ring
};

// Opens and starts a stream on the default device, preferring the asked format; resets
// the ring for the format it chose. A failure gives the text for the warning line.
std::expected<OpenedDevice, std::string> open_output_device(AudioBackend& backend,
                                                            const std::shared_ptr<OutputRing>& ring, uint32_t rate,
                                                            uint16_t channels);

}  // namespace kwz::host
