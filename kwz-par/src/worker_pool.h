#pragma once
// The process's parallel-loop executor: a fixed set of "kwz-worker" threads that take the
// indices of published loops together with the thread that started each loop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "kwz-core/src/par.h"
#include "kwz-par/src/park.h"
#include "kwz-par/src/spin_lock.h"

namespace kwz::par {

class WorkerPool final : public core::ParallelExecutor {
public:
    // threads counts the calling thread too; the first loop not run inline starts threads - 1 workers.
    explicit WorkerPool(uint64_t threads);
    // Stops the workers (each first finishes the loop it is serving) and joins them.
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    uint64_t threads() const override { return threads_; }
    void par_for(uint64_t count, const core::IndexJob& job) override;

private:
    struct LoopJob;
    void start_workers();
    void worker_main();
    std::shared_ptr<LoopJob> first_open_job();

    const uint64_t threads_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    SpinLock jobs_lock_;
    std::vector<std::shared_ptr<LoopJob>> jobs_;  // published loops, oldest first
    SpinLock workers_lock_;
    std::vector<ThreadHandle> workers_;  // registered workers, in registration order
    std::vector<std::thread> threads_started_;  // written once, by the thread that starts them
};

// Pool size for a machine: its logical processors clamped to 2..8.
uint64_t pool_threads_for(uint64_t logical_processors);

// Spare picture buffers a frame-parallel decoder of `workers` keeps for reuse: enough for its
// pictures in flight and for a player's queued and shown ones, which a late player lets go
// of several at a time. Keeping fewer frees buffers that are made again (faulted in, filled)
// a moment later: at 4K that took a sixth of a playing decoder's processor time.
uint64_t spare_pictures_for(uint64_t workers);

// Start-up of the host, on the window thread before the event loop runs: builds a pool sized
// to the machine and installs it as the process-wide executor (a second call leaves the first
// pool in place). Returns whether this call installed it. The window thread is not marked
// inline: a 4K picture converted and scaled there on one thread takes longer than a frame.
bool install_worker_pool();

}  // namespace kwz::par
