/*
 * Runs queued jobs on a fixed set of threads that park when idle. submit counts a job, queues it
 * and wakes the workers; worker_main runs it outside the locks, lowers the count and wakes the
 * last submitter that waited.
 */
#include "kwz-par/src/job_pool.h"

#include <algorithm>
#include <mutex>

#include "kwz-par/src/h264.h"
#include "kwz-par/src/thread.h"

namespace kwz::par {
namespace {

constexpr std::chrono::milliseconds submit_park{5};

}  // namespace

// For 2 threads limit_ is 3: two workers start, and a third job can wait queued.
JobPool::JobPool(uint64_t threads) : limit_(std::max<uint64_t>(threads, 1) + 1) {
    install_wait_hook();
    for (uint64_t i = 1; i < limit_; ++i) threads_.push_back(spawn_worker_thread([this] { worker_main(); }));
}

JobPool::~JobPool() {
    // Set before the wakes, so a worker registering after them sees it and never parks.
    stop_.store(true);
    {
        std::lock_guard lock(workers_lock_);
        for (const auto& worker : workers_) worker->wake();
    }
    for (auto& thread : threads_) thread.join();
}

void JobPool::submit(Job job) {
    while (pending_.load() >= limit_) {
        {
            std::lock_guard lock(waiter_lock_);
            waiter_ = current_thread();
        }
        // A job that ended before waiter_ was set woke nobody here, so look again before parking.
        if (pending_.load() < limit_) break;
        park_for(submit_park);
    }
    pending_.fetch_add(1);
    {
        std::lock_guard lock(queue_lock_);
        queue_.push_back(std::move(job));
    }
    std::lock_guard lock(workers_lock_);
    for (const auto& worker : workers_) worker->wake();
}

void JobPool::worker_main() {
    {
        std::lock_guard lock(workers_lock_);
        workers_.push_back(current_thread());
    }
    while (!stop_.load()) {
        Job job;
        {
            std::lock_guard lock(queue_lock_);
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (!job) {
            park();
            continue;
        }
        job();
        // Destroyed before the count drops, so its destructor has run when a submitter sees the
        // free place.
        job = nullptr;
        pending_.fetch_sub(1);
        std::lock_guard lock(waiter_lock_);
        if (waiter_) waiter_->wake();
    }
}

}  // namespace kwz::par
