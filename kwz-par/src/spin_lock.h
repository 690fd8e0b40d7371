#pragma once
// A one-byte lock for the few reads and writes of a shared queue or list. It is never
// held across a callback or a park, and no thread holds two locks of one structure.
#include <atomic>
#include <cstdint>

namespace kwz::par {

inline void pause_hint() { __builtin_ia32_pause(); }

class SpinLock {
public:
    void lock() {
        for (;;) {
            uint8_t expected = 0;
            if (held_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
            while (held_.load(std::memory_order_relaxed) != 0) pause_hint();
        }
    }
    void unlock() { held_.store(0, std::memory_order_release); }

private:
    std::atomic<uint8_t> held_{0};
};

}  // namespace kwz::par
