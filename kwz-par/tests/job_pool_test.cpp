/*
 * Checks that a wake ends a park, then how a pool accepts, starts and drops jobs. Jobs are held
 * open on an atomic gate, so a test decides when a worker may go on and can look at the pool in a
 * known state. Thread counts are compared with the number alive when the test began, and results
 * shared with workers go through atomics or a mutex.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "kwz-par/src/h264.h"
#include "kwz-par/src/job_pool.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using testing::eventually;
using testing::live_workers;
using testing::workers_reach;
using testing::start_teardown;

TEST(WakeToken, AWakeBeforeTheParkIsNotLost) {
    WakeToken token;
    token.wake();
    token.park();  // returns at once
    std::atomic<ThreadHandle*> published{nullptr};
    ThreadHandle handle;
    std::thread sleeper([&] {
        handle = current_thread();
        published = &handle;
        const auto start = std::chrono::steady_clock::now();
        // The 1.5 s is only a ceiling: finishing within 1 s shows that the wake ended the park.
        // The 3 ms park after it must last at least 2 ms, so no wake may be left over from the
        // first.
        park_for_micros(1'500'000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        const auto timed = std::chrono::steady_clock::now();
        park_for_micros(3000);
        EXPECT_GE(std::chrono::steady_clock::now() - timed, std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(eventually([&] { return published.load() != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (*published.load())->wake();
    sleeper.join();
}

TEST(JobPool, StartsItsWorkersAtOnceAndJoinsThem) {
    const size_t before = live_workers();
    {
        JobPool pool(0);
        // Asking for no workers still gives one, and the limit is one more than the workers: 1 + 1
        // = 2 here, 2 + 1 = 3 below.
        EXPECT_EQ(pool.limit(), 2u);
        EXPECT_TRUE(workers_reach(before + 1));
    }
    {
        JobPool pool(2);
        EXPECT_EQ(pool.limit(), 3u);
        EXPECT_TRUE(workers_reach(before + 2));
    }
    EXPECT_TRUE(workers_reach(before));
}

TEST(JobPool, JobsStartInSubmissionOrder) {
    // With a single worker the jobs cannot overlap, so the order of the pushes is the order of the
    // starts.
    JobPool pool(1);
    std::mutex lock;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        pool.submit([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
        });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return order.size() == 20;
    }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(JobPool, ASubmitWaitsOnlyAtTheLimit) {
    JobPool pool(2);
    std::atomic<bool> gate{false};
    std::atomic<int> running{0}, finished{0};
    auto blocking = [&] {
        ++running;
        while (!gate) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++finished;
    };
    pool.submit(blocking);
    pool.submit(blocking);
    ASSERT_TRUE(eventually([&] { return running == 2; }));
    pool.submit(blocking);  // queued beside the two running: returns at once
    std::atomic<bool> fourth_returned{false};
    std::thread fourth([&] {
        pool.submit(blocking);
        fourth_returned = true;
    });
    // Two running and one queued job fill the limit of 3. A waiting submit shows only by not
    // returning, so it gets 50 ms in which it could return wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourth_returned);
    gate = true;
    fourth.join();
    EXPECT_TRUE(eventually([&] { return finished == 4; }));
}

// Counts whether the job that owns it ran or was destroyed unrun.
struct RunProbe {
    std::atomic<int>* dropped;
    bool ran = false;
    explicit RunProbe(std::atomic<int>* d) : dropped(d) {}
    // Leaves the source without a counter, so a probe moved along with its job is counted once, by
    // its last holder.
    RunProbe(RunProbe&& other) noexcept : dropped(std::exchange(other.dropped, nullptr)), ran(other.ran) {}
    ~RunProbe() {
        if (dropped && !ran) ++*dropped;
    }
};

TEST(JobPool, DestroyingItRunsNoQueuedJob) {
    const size_t before = live_workers();
    auto pool = std::make_unique<JobPool>(1);
    std::atomic<bool> gate{false}, first_started{false}, first_done{false};
    std::atomic<int> dropped{0}, ran{0};
    pool->submit([&] {
        first_started = true;
        while (!gate) std::this_thread::sleep_for(std::chrono::microseconds(200));
        first_done = true;
    });
    pool->submit([&, probe = RunProbe(&dropped)]() mutable {
        probe.ran = true;
        ++ran;
    });
    // Without this wait the teardown could come before the first job starts, and both jobs would
    // be dropped.
    ASSERT_TRUE(eventually([&] { return first_started.load(); }));
    std::thread destroyer = start_teardown([&] { pool.reset(); });
    gate = true;
    destroyer.join();
    EXPECT_TRUE(first_done);  // the running job completed first
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(workers_reach(before));
}

}  // namespace
}  // namespace kwz::par
