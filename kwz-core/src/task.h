#pragma once
// Cooperative tasks: resumable jobs with no result, polled once per frame on the main
// thread. A task keeps its progress in its own members between polls.
#include <cstdint>
#include <memory>
#include <vector>

namespace kwz::core {

enum class Poll : uint8_t { Pending, Ready };

class Task {
public:
    virtual ~Task() = default;
    virtual Poll poll() = 0;
};

// Polls every task once per step; a task that reports Ready is dropped.
class TaskList {
public:
    void push(std::unique_ptr<Task> task) { tasks_.push_back(std::move(task)); }
    void poll_all();
    void clear() { tasks_.clear(); }
    bool empty() const { return tasks_.empty(); }
    size_t size() const { return tasks_.size(); }

private:
    std::vector<std::unique_ptr<Task>> tasks_;
};

}  // namespace kwz::core
