#pragma once
// A count of jobs handed to a pool and not yet finished or dropped, with a wait for none.
#include <atomic>
#include <cstdint>

namespace kwz::par {

class JobCount {
public:
    void add() { count_.fetch_add(1); }
    void done() {
        count_.fetch_sub(1);
        count_.notify_all();
    }
    uint64_t pending() const { return count_.load(); }
    void wait_idle() const {
        for (uint64_t n = count_.load(); n != 0; n = count_.load()) count_.wait(n);
    }

private:
    std::atomic<uint64_t> count_{0};
};

}  // namespace kwz::par
