/*
 * Keeps the one installed executor and decides, loop by loop, whether work goes through it or runs
 * in index order on the caller. Both loop functions read the installed pointer as a default
 * argument at each call, so a loop started before the install simply runs serially.
 */
#include "kwz-core/src/par.h"

#include <algorithm>
#include <atomic>

#include "kwz-core/src/fatal.h"

namespace kwz::core::par {
namespace {

std::atomic<bool> install_claimed{false};
// Written once before any reader runs; never cleared, never freed.
std::atomic<ParallelExecutor*> hooked{nullptr};

bool runs_parallel(const ParallelExecutor* executor) { return executor && executor->threads() >= 2; }

}  // namespace

bool install_executor(std::unique_ptr<ParallelExecutor> executor) {
    // The exchange lets one caller through even when several install at once; a loser's executor
    // is destroyed with its unique_ptr.
    if (install_claimed.exchange(true)) return false;
    hooked.store(executor.release(), std::memory_order_release);
    return true;
}

ParallelExecutor* installed_executor() { return hooked.load(std::memory_order_acquire); }

void split_bands(std::span<uint8_t> buffer, uint64_t band_size, const BandJob& job, ParallelExecutor* executor) {
    const uint64_t band = std::max<uint64_t>(band_size, 1);
    const uint64_t length = buffer.size();
    // Rounds up without a sum that could overflow: 10 bytes in bands of 4 give 2 + 1 = 3 bands,
    // the last of 2 bytes, and an empty buffer gives none.
    const uint64_t count = length / band + (length % band != 0);
    auto band_at = [&](uint64_t i) { return buffer.subspan(i * band, std::min(band, length - i * band)); };
    if (count < 2 || !runs_parallel(executor)) {
        for (uint64_t i = 0; i < count; ++i) job(i, band_at(i));
        return;
    }
    // One flag per band, so a band runs at most once even if an index came twice.
    const auto taken = std::make_unique<std::atomic<bool>[]>(count);
    executor->par_for(count, [&](uint64_t i) {
        if (i >= count) fatal("parallel loop index out of range");
        if (!taken[i].exchange(true)) job(i, band_at(i));
    });
}

void for_each(uint64_t count, const IndexJob& job, ParallelExecutor* executor) {
    if (count >= 2 && runs_parallel(executor)) {
        executor->par_for(count, job);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) job(i);
}

}  // namespace kwz::core::par
