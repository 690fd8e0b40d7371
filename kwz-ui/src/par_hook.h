#pragma once
// Stand-in for the process-wide worker-pool hook until it lands in kwz-core.
#include <cstdint>
#include <functional>

namespace kwz::ui::par_hook {

struct Executor {
    virtual ~Executor() = default;
    virtual uint64_t threads() const = 0;
    virtual void par_for(uint64_t count, const std::function<void(uint64_t)>& job) = 0;
};

void install(Executor* executor);
// Threads taking part in a parallel loop; 0 without an executor.
uint64_t threads();
// Runs job(0) .. job(n - 1); spread over the executor when it has 2 or more threads.
void for_each(uint64_t n, const std::function<void(uint64_t)>& job);

}  // namespace kwz::ui::par_hook
