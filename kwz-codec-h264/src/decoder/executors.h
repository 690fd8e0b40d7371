#pragma once
// The two executors the decoder can hand its later stages to. The worker pool implements
// them (a job pool for slice-data jobs, a single-thread picture pipeline for the
// reconstruction stage); without them every stage runs on the caller's thread.
#include <cstdint>
#include <deque>
#include <functional>

#include "kwz-codec-h264/src/decoder/picture.h"

namespace kwz::h264 {

class JobExecutor {
public:
    virtual ~JobExecutor() = default;
    // Queues a job; may wait while the pool is full. Jobs run once each, in queue order.
    virtual void submit(std::move_only_function<void()> job) = 0;
};

class PictureExecutor {
public:
    virtual ~PictureExecutor() = default;
    // Queues a message for the worker's own reconstruction stage; waits while more than two
    // Reconstruct messages are unprocessed.
    virtual void submit(ReconMessage message) = 0;
    // Appends every picture the worker has finished, oldest first.
    virtual void collect(std::deque<FinishedPicture>& out) = 0;
    // Messages submitted and not yet processed.
    virtual uint64_t pending() const = 0;
    virtual void wait_idle() = 0;
    // Whether Reconstruct messages carry their picture's slice-data job for the executor to run.
    virtual bool runs_slice_data() const { return false; }
};

}  // namespace kwz::h264
