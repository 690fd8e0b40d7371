#pragma once
// Every thread of the media core is made here: named "kwz-worker", default stack size.
#include <functional>
#include <thread>

namespace kwz::par {

// Starts a "kwz-worker" thread running the job; the caller joins it (or detaches it, for a
// library that owns its threads). A thread that cannot be created stops the program.
std::thread spawn_worker_thread(std::move_only_function<void()> job);

// Marks the calling thread so that every parallel loop it starts runs in order on it and
// never waits for a worker; nothing clears it.
void set_inline_loops();
bool has_inline_loops();

}  // namespace kwz::par
