/*
 * Drives the pool from outside through par_for and checks index order, worker count, nesting,
 * overlapping callers and equal output from pooled and serial picture conversion. Worker counts
 * are relative: live_workers is read before a pool exists, and workers_reach compares against that
 * number while the pool lives and after it is gone. Checks that depend on a thread's inline mark
 * run on a fresh thread, so the mark ends with it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kwz-core/src/color.h"
#include "kwz-core/tests/frames.h"
#include "kwz-par/src/thread.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using testing::live_workers;
using testing::workers_reach;

// Runs f on a fresh thread and waits for it, so marks on that thread stay there.
template <class F>
void on_new_thread(F&& f) {
    std::thread(std::forward<F>(f)).join();
}

// Index and thread id are pushed under one lock, so entry k of both vectors comes from the same
// call even when several threads record.
struct IndexLog {
    std::mutex lock;
    std::vector<uint64_t> indices;
    std::vector<std::thread::id> threads;
    void record(uint64_t i) {
        std::lock_guard guard(lock);
        indices.push_back(i);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST(WorkerPool, RunsInOrderOnTheCallerWithoutWorkers) {
    const size_t before = live_workers();
    const std::vector<uint64_t> in_order{0, 1, 2, 3, 4};
    {
        WorkerPool pool(4);
        IndexLog log;
        pool.par_for(0, [&](uint64_t i) { log.record(i); });  // nothing, starts nothing
        on_new_thread([&] {
            // The mark makes loops started on this thread run here and in order, while the pool
            // still reports its four threads.
            set_inline_loops();
            EXPECT_EQ(pool.threads(), 4u);
            pool.par_for(5, [&](uint64_t i) { log.record(i); });
            EXPECT_EQ(log.indices, in_order);
            for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
        });
        // The pool is still alive at this point, so the old count shows that neither loop started
        // a worker, not that workers were joined.
        EXPECT_TRUE(workers_reach(before));
    }
    WorkerPool single(1);
    IndexLog log;
    single.par_for(5, [&](uint64_t i) { log.record(i); });
    EXPECT_EQ(log.indices, in_order);
    EXPECT_TRUE(workers_reach(before));
}

TEST(WorkerPool, StartsThreadsLessOneWorkersOnceAndJoinsThem) {
    const size_t before = live_workers();
    // The thread count includes the caller, so 2 and 5 should give 1 and 4 workers.
    for (uint64_t threads : {2u, 5u}) {
        {
            WorkerPool pool(threads);
            int runs = 0;
            pool.par_for(1, [&](uint64_t) { ++runs; });  // even a loop of one starts them
            EXPECT_EQ(runs, 1);
            EXPECT_TRUE(workers_reach(before + threads - 1));
            // Twenty more loops must reuse the same workers; a pool that started some per loop
            // would exceed the count checked next.
            for (int loop = 0; loop < 20; ++loop) pool.par_for(64, [](uint64_t) {});
            EXPECT_TRUE(workers_reach(before + threads - 1));
        }
        // The pool's destructor ran at the closing brace, so its workers must be gone by now.
        EXPECT_TRUE(workers_reach(before));
    }
}

TEST(WorkerPool, RunsEveryIndexOnceUnderNestedAndConcurrentLoops) {
    WorkerPool pool(4);
    constexpr uint64_t outer = 16, inner = 37, callers = 3;
    std::vector<std::atomic<int>> hits(callers * outer * inner);
    std::vector<std::thread> threads;
    for (uint64_t c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 5; ++round)
                pool.par_for(outer, [&](uint64_t o) {
                    // Each (caller, outer, inner) triple has its own counter: c = 1, o = 2, i = 3
                    // lands on (16 + 2) * 37 + 3 = 669. Five rounds must leave 5 in each.
                    pool.par_for(inner, [&](uint64_t i) { hits[(c * outer + o) * inner + i].fetch_add(1); });
                });
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 5) << i;
}

TEST(WorkerPool, ALoopReturnsWhileAnOlderLoopIsStillRunning) {
    WorkerPool pool(3);
    std::atomic<bool> release{false}, blocked{false};
    std::thread slow([&] {
        pool.par_for(2, [&](uint64_t i) {
            if (i != 0) return;
            blocked = true;
            while (!release) std::this_thread::yield();
        });
    });
    // Waits until index 0 is really held, so the second loop surely starts while the first is
    // unfinished.
    ASSERT_TRUE(testing::eventually([&] { return blocked.load(); }));
    std::atomic<uint64_t> sum{0};
    // release is set only after this loop returns, so a pool that waited for the older loop here
    // would hang. The sum of 0 to 99 is 4950.
    pool.par_for(100, [&](uint64_t i) { sum += i; });
    EXPECT_EQ(sum.load(), 4950u);
    release = true;
    slow.join();
}

TEST(WorkerPool, ConvertsPicturesLikeTheSerialPath) {
    WorkerPool pool(4);
    // The second size is odd both ways, so its rows split evenly neither into pairs nor among four
    // threads.
    for (auto [w, h] : {std::pair{1920u, 1080u}, {521u, 517u}}) {
        const core::VideoFrame f = core::testing::random_frame(w, h, w);
        std::vector<uint8_t> serial(uint64_t{w} * h * 4), pooled(serial.size());
        core::to_rgba(f, serial, nullptr);
        core::to_rgba(f, pooled, &pool);
        EXPECT_EQ(pooled, serial) << w << "x" << h;
    }
}

TEST(InstallWorkerPool, SizesThePoolToTheMachineAndInstallsOnce) {
    // The result stays within 2 to 8. The zero case matters because hardware_concurrency may
    // return 0 when the count is unknown.
    const struct {
        uint64_t processors, threads;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {16, 8}};
    for (const auto& c : cases) EXPECT_EQ(pool_threads_for(c.processors), c.threads) << c.processors;

    on_new_thread([] {
        // The first call may succeed or find an executor already installed; what must not happen
        // is that both calls succeed.
        const bool first = install_worker_pool();
        EXPECT_FALSE(has_inline_loops());  // the window thread's picture loops use the workers
        EXPECT_FALSE(install_worker_pool() && first);
    });
    ASSERT_NE(core::par::installed_executor(), nullptr);
    EXPECT_EQ(core::par::installed_executor()->threads(), pool_threads_for(std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace kwz::par
