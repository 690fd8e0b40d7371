#pragma once
// How many rows of a picture are final, shared between the thread that decodes the picture
// and the threads whose pictures predict from it. The count only grows.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace kwz::core {

class RowProgress {
public:
    static constexpr uint64_t all_rows = std::numeric_limits<uint64_t>::max();

    // Rows [0, rows) are final; wakes every reader waiting for them.
    void publish(uint64_t rows) {
        {
            std::lock_guard lock(lock_);
            if (rows <= rows_.load(std::memory_order_relaxed)) return;
            rows_.store(rows, std::memory_order_release);
        }
        changed_.notify_all();
    }
    // Marks every row final, also of a picture that was never decoded, so no wait on it lasts.
    void finish() { publish(all_rows); }

    // Returns once rows [0, rows) are final.
    void wait_for(uint64_t rows) const {
        if (rows_.load(std::memory_order_acquire) >= rows) return;
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return rows_.load(std::memory_order_relaxed) >= rows; });
    }

private:
    mutable std::mutex lock_;  // guards the wait on rows_ against a lost wake
    mutable std::condition_variable changed_;
    std::atomic<uint64_t> rows_{0};
};

}  // namespace kwz::core
