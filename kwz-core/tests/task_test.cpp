/*
 * Checks that a task list drops tasks once they are ready and leaves tasks pushed during a step
 * for the next one.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/task.h"

namespace kwz::core {
namespace {

// Becomes ready on its n-th poll. With spawn_into set, its first poll also pushes a task into that
// list, and clearing the pointer limits this to once.
struct Countdown : Task {
    int left;
    int* polls;
    TaskList* spawn_into = nullptr;
    Countdown(int n, int* p) : left(n), polls(p) {}
    Poll poll() override {
        ++*polls;
        if (spawn_into) {
            spawn_into->push(std::make_unique<Countdown>(1, polls));
            spawn_into = nullptr;
        }
        return --left <= 0 ? Poll::Ready : Poll::Pending;
    }
};

TEST(TaskList, DropsFinishedTasksAndDefersNewOnes) {
    TaskList list;
    int polls = 0;
    auto first = std::make_unique<Countdown>(2, &polls);
    first->spawn_into = &list;
    list.push(std::move(first));
    list.push(std::make_unique<Countdown>(1, &polls));
    list.poll_all();
    EXPECT_EQ(polls, 2);  // the task pushed during the step was not polled yet
    EXPECT_EQ(list.size(), 2u);
    list.poll_all();
    // The second step polls the first task for the last time and the spawned one once: 2 + 2 = 4.
    EXPECT_EQ(polls, 4);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace kwz::core
