#include "kwz-core/src/task.h"

namespace kwz::core {

void TaskList::poll_all() {
    // Tasks pushed while polling wait for the next step.
    const size_t count = tasks_.size();
    size_t kept = 0;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        if (i < count && tasks_[i]->poll() == Poll::Ready) continue;
        if (kept != i) tasks_[kept] = std::move(tasks_[i]);
        ++kept;
    }
    tasks_.resize(kept);
}

}  // namespace kwz::core
