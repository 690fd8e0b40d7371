#pragma once
// Counting the live "kwz-worker" threads of this process, waiting for a condition, and
// starting a thread that tears something down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kwz::par::testing {

// The start of a file under /proc, read with plain read(): a thread's files fail to read once
// it has ended, and a stream would throw then.
inline std::string read_proc(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// A thread that has let go of the process's memory is ending: a join may already have
// returned for it, while the kernel still lists the task for a moment.
inline size_t live_workers() {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (read_proc(task.path() / "comm") == "kwz-worker\n" && !read_proc(task.path() / "statm").starts_with("0 "))
            ++count;
    return count;
}

// Polls until the condition holds or 10 s pass; gives the condition's last value.
template <class F>
bool eventually(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the live workers come to number count; a thread that is ending is still counted
// for the moment between clearing its id (which ends a join) and letting go of the memory.
inline ::testing::AssertionResult workers_reach(size_t count) {
    size_t live = 0;
    if (eventually([&] { return (live = live_workers()) == count; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << live << " live workers, not " << count;
}

// Whether the thread sleeps in a blocking call (state S in its stat line).
inline bool sleeping(pid_t tid) {
    const std::string text = read_proc("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// Runs destroy on a thread of its own and returns once that thread sleeps or is done. A
// destructor that sets its stop flag and then joins its workers blocks nowhere else, so by
// then the stop is set and the workers have been woken.
template <class F>
std::thread start_teardown(F destroy) {
    struct State {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    std::thread thread([state, destroy]() mutable {
        state->tid.store(::gettid());
        destroy();
        state->done.store(true);
    });
    eventually([&] {
        const pid_t id = state->tid.load();
        return state->done.load() || (id != 0 && sleeping(id));
    });
    return thread;
}

}  // namespace kwz::par::testing
