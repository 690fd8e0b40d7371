#pragma once
// A small fixed set of "kwz-worker" threads that run one-shot jobs in the order they are
// handed in: the slice-data jobs of a pipelined H.264 decoder.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "kwz-codec-h264/src/decoder/executors.h"
#include "kwz-par/src/park.h"
#include "kwz-par/src/spin_lock.h"

namespace kwz::par {

// A one-shot job. A job still queued when its pool is destroyed is only destroyed, on the
// destroying thread: a job whose result somebody waits for must tell that waiter from its
// destructor (mark its slot abandoned).
using Job = std::move_only_function<void()>;

class JobPool final : public h264::JobExecutor {
public:
    // Starts max(threads, 1) workers; a submit waits while that many + 1 jobs are unfinished.
    explicit JobPool(uint64_t threads);
    // Lets each worker finish the job it runs, joins them, then destroys the queued jobs unrun.
    ~JobPool() override;
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Queues the job, first waiting while the limit of unfinished jobs is reached.
    void submit(Job job) override;
    uint64_t limit() const { return limit_; }

private:
    void worker_main();

    const uint64_t limit_;
    std::atomic<uint64_t> pending_{0};  // submitted and not yet finished (queued or running)
    std::atomic<bool> stop_{false};
    SpinLock workers_lock_;
    std::vector<ThreadHandle> workers_;
    SpinLock waiter_lock_;
    ThreadHandle waiter_;  // the last submitter that had to wait; kept after its wait
    SpinLock queue_lock_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace kwz::par
