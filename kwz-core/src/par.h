#pragma once
// Parallel loops through the one process-wide executor that the host installs at start-up.
// Without an executor, or with one of a single thread, every loop runs in order on the
// caller with the same results.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace kwz::core {

using IndexJob = std::function<void(uint64_t index)>;

class ParallelExecutor {
public:
    virtual ~ParallelExecutor() = default;
    // Threads that take part in a loop, the calling thread included.
    virtual uint64_t threads() const = 0;
    // Runs job(i) once for every i below count and returns when all calls have returned.
    // The calling thread may run some of them; the job must be safe to call concurrently.
    virtual void par_for(uint64_t count, const IndexJob& job) = 0;
};

namespace par {

// Makes the executor the process-wide one. The first install wins and lives until the
// process ends; a later executor is dropped and false is returned.
bool install_executor(std::unique_ptr<ParallelExecutor> executor);

// The installed executor, or null before the install.
ParallelExecutor* installed_executor();

// The band's index from 0 and its bytes.
using BandJob = std::function<void(uint64_t index, std::span<uint8_t> band)>;

// Cuts the buffer into consecutive bands of band_size bytes (the last may be shorter; 0 is
// taken as 1) and runs the job once per band, through the executor when it has 2 or more
// threads and there are 2 or more bands.
void split_bands(std::span<uint8_t> buffer, uint64_t band_size, const BandJob& job,
                 ParallelExecutor* executor = installed_executor());

// Runs the job for every index below count, through the executor when count >= 2 and it
// has 2 or more threads.
void for_each(uint64_t count, const IndexJob& job, ParallelExecutor* executor = installed_executor());

}  // namespace par
}  // namespace kwz::core
