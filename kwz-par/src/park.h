#pragma once
// Park and wake with a per-thread wake token. A wake that comes before the park is not
// lost: the park returns at once and clears the token. A park may also return early, so
// every waiter checks its condition again afterwards.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace kwz::par {

class WakeToken {
public:
    void wake();
    void park();
    void park_for(std::chrono::microseconds timeout);

private:
    std::atomic<uint32_t> token_{0};  // 1: a wake is waiting to be consumed
};

// A shared reference to a thread's token, through which any thread can wake it; it stays
// valid after the thread has ended.
using ThreadHandle = std::shared_ptr<WakeToken>;

ThreadHandle current_thread();
inline void park() { current_thread()->park(); }
inline void park_for(std::chrono::microseconds timeout) { current_thread()->park_for(timeout); }

}  // namespace kwz::par
