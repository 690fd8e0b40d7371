#include "kwz-par/src/h264.h"

#include <atomic>
#include <mutex>

#include "kwz-par/src/park.h"

namespace kwz::par {
namespace {

std::atomic<WaitHook> hook{nullptr};

}  // namespace

WaitHook wait_hook() { return hook.load(std::memory_order_acquire); }

void install_wait_hook() {
    static std::once_flag once;
    std::call_once(once, [] { hook.store(park_for_micros, std::memory_order_release); });
}

void park_for_micros(uint32_t micros) { park_for(std::chrono::microseconds(micros)); }

}  // namespace kwz::par
