/*
 * Shares the indices of a loop among its caller and a set of parked threads. par_for publishes a
 * job, wakes workers and takes indices itself, then waits until all calls have returned; workers
 * serve the oldest job with indices left and park when there is none.
 */
#include "kwz-par/src/worker_pool.h"

#include <algorithm>
#include <mutex>

#include "kwz-par/src/thread.h"

namespace kwz::par {

struct WorkerPool::LoopJob {
    ThreadHandle caller;
    const core::IndexJob* callback;  // borrowed: par_for returns only after every call has
    uint64_t total;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};

    // Takes indices until none is left; the thread that finishes the last one wakes the caller.
    void take_indices() {
        // Each fetch_add hands out a different index. Threads that find none left push next past
        // total: with 5 indices and 3 threads it can end at 8.
        for (uint64_t i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
            (*callback)(i);
            if (done.fetch_add(1) + 1 == total) caller->wake();
        }
    }
};

namespace {

constexpr int caller_spins = 200;
constexpr std::chrono::milliseconds caller_park{2};

}  // namespace

WorkerPool::WorkerPool(uint64_t threads) : threads_(threads) {}

WorkerPool::~WorkerPool() {
    stop_.store(true);
    {
        std::lock_guard lock(workers_lock_);
        for (const auto& worker : workers_) worker->wake();
    }
    for (auto& thread : threads_started_) thread.join();
}

void WorkerPool::start_workers() {
    // Counts from 1 because the caller is one of the threads: 4 gives 3 workers, 0 or 1 gives
    // none.
    for (uint64_t i = 1; i < threads_; ++i) threads_started_.push_back(spawn_worker_thread([this] { worker_main(); }));
}

void WorkerPool::par_for(uint64_t count, const core::IndexJob& job) {
    if (count == 0) return;
    if (has_inline_loops()) {
        for (uint64_t i = 0; i < count; ++i) job(i);
        return;
    }
    bool expected = false;
    if (started_.compare_exchange_strong(expected, true)) start_workers();

    auto loop = std::make_shared<LoopJob>();
    loop->caller = current_thread();
    loop->callback = &job;
    loop->total = count;
    {
        std::lock_guard lock(jobs_lock_);
        jobs_.push_back(loop);
    }
    {
        std::lock_guard lock(workers_lock_);
        // The caller takes a share itself, so 3 indices wake at most 2 workers. One not registered
        // yet finds the published job when it starts.
        const uint64_t wakes = std::min<uint64_t>(count - 1, workers_.size());
        for (uint64_t i = 0; i < wakes; ++i) workers_[i]->wake();
    }
    loop->take_indices();
    // Waits on done, not next: an index taken by a worker may still be running and using the
    // borrowed callback.
    for (int check = 0; loop->done.load() < count; ++check) {
        if (check < caller_spins)
            pause_hint();
        else
            park_for(caller_park);
    }
    std::lock_guard lock(jobs_lock_);
    // A worker may still hold the job through its shared pointer, but it gets no valid index and
    // leaves the callback alone.
    std::erase(jobs_, loop);
}

std::shared_ptr<WorkerPool::LoopJob> WorkerPool::first_open_job() {
    std::lock_guard lock(jobs_lock_);
    // A job with all indices taken stays listed until its caller erases it, so it is passed over.
    for (const auto& job : jobs_)
        if (job->next.load() < job->total) return job;
    return nullptr;
}

void WorkerPool::worker_main() {
    {
        std::lock_guard lock(workers_lock_);
        workers_.push_back(current_thread());
    }
    while (!stop_.load()) {
        if (auto job = first_open_job())
            job->take_indices();
        else
            park();
    }
}

// hardware_concurrency may return 0 when the number is unknown; that gives 2, and 16 gives 8.
uint64_t pool_threads_for(uint64_t logical_processors) { return std::clamp<uint64_t>(logical_processors, 2, 8); }

uint64_t spare_pictures_for(uint64_t workers) { return workers + 10; }

bool install_worker_pool() {
    return core::par::install_executor(std::make_unique<WorkerPool>(pool_threads_for(std::thread::hardware_concurrency())));
}

}  // namespace kwz::par
