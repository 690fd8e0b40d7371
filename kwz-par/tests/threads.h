#pragma once
// Counting the live "kwz-worker" threads of this process, waiting for a condition, and
// starting a thread that tears something down.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace kwz::par::testing {

inline size_t live_workers() {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "kwz-worker") ++count;
    }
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

// Whether the thread sleeps in a blocking call (state S in its stat line).
inline bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
