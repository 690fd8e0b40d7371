#include "kwz-par/src/thread.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "kwz-core/src/fatal.h"

namespace kwz::par {
namespace {

thread_local bool inline_loops = false;

}  // namespace

std::thread spawn_worker_thread(std::move_only_function<void()> job) {
    try {
        std::thread thread(std::move(job));
        // Named from here so that the name is in place when this returns.
        pthread_setname_np(thread.native_handle(), "kwz-worker");
        return thread;
    } catch (const std::system_error& e) {
        core::fatal(std::string("spawn a thread: ") + e.what());
    }
}

void set_inline_loops() { inline_loops = true; }
bool has_inline_loops() { return inline_loops; }

}  // namespace kwz::par
