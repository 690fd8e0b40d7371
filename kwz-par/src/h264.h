#pragma once
// What the H.264 decoder needs of the worker threads: the two executors it can be built
// with, and the process-wide wait hook of its spin waits.
//
// A decoder given a JobExecutor hands it the slice-data job of each picture; a decoder
// given a PictureExecutor sends it every message for its reconstruction stage, in order,
// and collects the finished pictures. JobPool and PicturePipeline<Stage> implement them.
#include <cstdint>
#include <deque>
#include <functional>

namespace kwz::par {

// A one-shot job. A job dropped without having run (its pool was destroyed first) is only
// destroyed, on the destroying thread: a job whose result somebody waits for must tell that
// waiter from its destructor, for example by marking its slot abandoned.
using Job = std::move_only_function<void()>;

class JobExecutor {
public:
    virtual ~JobExecutor() = default;
    // Queues the job; waits first while the executor holds its limit of unfinished jobs.
    virtual void submit(Job job) = 0;
};

// Carries Messages to a reconstruction stage on another thread and Finished pictures back.
template <class Message, class Finished>
class PictureExecutor {
public:
    virtual ~PictureExecutor() = default;
    // Queues the message; a picture message first waits while 3 pictures are outstanding.
    virtual void submit(Message message) = 0;
    // Moves every finished picture to the back of out, oldest first.
    virtual void collect(std::deque<Finished>& out) = 0;
    // Messages submitted and not yet carried out.
    virtual uint64_t pending() const = 0;
    // Returns once every submitted message has been carried out.
    virtual void wait_idle() = 0;
};

// The process-wide wait hook: a function that parks the calling thread for at most the
// given microseconds, or null before the first JobPool or PicturePipeline is built. It is
// filled once and never cleared.
using WaitHook = void (*)(uint32_t micros);
WaitHook wait_hook();
void install_wait_hook();

// Parks the calling thread for at most micros microseconds; a wake ends it early.
void park_for_micros(uint32_t micros);

}  // namespace kwz::par
