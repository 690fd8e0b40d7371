#pragma once
// The state shared between the main thread, which writes audio, and the sound device's
// callback thread, which reads it: a one-second ring of f32 samples under a lock, plus
// atomics that either side reads without the lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kwz::host {

struct OutputRing {
    std::mutex lock;  // guards samples, read and write only
    std::vector<float> samples = std::vector<float>(1, 0.0f);  // rate x channels, at least 1
    uint64_t read = 0;   // samples ever taken since the last reset; next at read % size
    uint64_t write = 0;  // samples ever put in; read <= write <= read + size
    std::atomic<int64_t> latency_us{40000};    // callback to audible, smoothed
    std::atomic<uint64_t> frames_played{0};    // never reset
    std::atomic<float> volume{1.0f};
    std::atomic<bool> paused{true};
    std::atomic<bool> device_lost{false};  // set by the stream's error callback

    // A new zero-filled buffer of one second of the format, emptied.
    void reset(uint32_t rate, uint16_t channels);
};

}  // namespace kwz::host
