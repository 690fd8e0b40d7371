/*
 * Blocks and wakes a thread through one futex word that is 0 or 1. A wake stores 1 and enters the
 * kernel only if it found 0; a park takes the 1 if there is one and otherwise sleeps.
 */
#include "kwz-par/src/park.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace kwz::par {
namespace {

uint32_t* futex_word(std::atomic<uint32_t>& token) { return reinterpret_cast<uint32_t*>(&token); }

void futex_wait(std::atomic<uint32_t>& token, const timespec* timeout) {
    // Sleeps only while the token still reads 0; any return is fine, the caller re-checks.
    syscall(SYS_futex, futex_word(token), FUTEX_WAIT_PRIVATE, 0, timeout, nullptr, 0);
}

}  // namespace

void WakeToken::wake() {
    if (token_.exchange(1, std::memory_order_acq_rel) == 0)
        syscall(SYS_futex, futex_word(token_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeToken::park() {
    if (token_.exchange(0, std::memory_order_acq_rel) != 0) return;
    futex_wait(token_, nullptr);
    // Consumes the wake that ended the sleep, so that the next park does not return for it again.
    token_.exchange(0, std::memory_order_acq_rel);
}

void WakeToken::park_for(std::chrono::microseconds timeout) {
    if (token_.exchange(0, std::memory_order_acq_rel) != 0) return;
    const auto micros = std::max<int64_t>(timeout.count(), 0);
    // 2,500,000 microseconds become 2 s and 500,000,000 ns; a negative timeout counts as 0.
    const timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    futex_wait(token_, &ts);
    token_.exchange(0, std::memory_order_acq_rel);
}

ThreadHandle current_thread() {
    thread_local const ThreadHandle self = std::make_shared<WakeToken>();
    return self;
}

}  // namespace kwz::par
