/*
 * Runs index loops on an installed executor, which is not owned here and must outlive its use, or
 * else in order on the calling thread.
 */
#include "kwz-ui/src/par_hook.h"

namespace kwz::ui::par_hook {
namespace {
Executor* g_executor = nullptr;
}

void install(Executor* executor) { g_executor = executor; }

uint64_t threads() { return g_executor ? g_executor->threads() : 0; }

void for_each(uint64_t n, const std::function<void(uint64_t)>& job) {
    if (n > 1 && g_executor && g_executor->threads() > 1) {
        g_executor->par_for(n, job);
        return;
    }
    for (uint64_t i = 0; i < n; ++i) job(i);
}

}  // namespace kwz::ui::par_hook
