#pragma once
// One "kwz-worker" thread that carries out a decoder's reconstruction messages in order on
// a stage of its own, keeping the finished pictures until the decoder collects them.
//
// Stage is default-constructible (it is built on the worker and used by that thread alone)
// and provides:
//   using Message = ...; using Finished = ...;
//   static bool is_picture(const Message&);  // counts toward the limit of 3 outstanding
//   void process(Message&&, std::deque<Finished>& out);  // appends what it finishes
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "kwz-par/src/h264.h"
#include "kwz-par/src/park.h"
#include "kwz-par/src/spin_lock.h"
#include "kwz-par/src/thread.h"

namespace kwz::par {

template <class Stage>
class PicturePipeline {
public:
    using Message = typename Stage::Message;
    using Finished = typename Stage::Finished;

    // Pictures queued or being reconstructed when a submit returns, at most.
    static constexpr uint64_t max_pictures = 3;

    PicturePipeline() {
        install_wait_hook();
        thread_ = spawn_worker_thread([this] { worker_main(); });
    }

    // Lets the worker finish the message it carries out and joins it; queued messages are
    // destroyed without being carried out.
    ~PicturePipeline() {
        stop_.store(true);
        {
            std::lock_guard lock(worker_lock_);
            if (worker_) worker_->wake();
        }
        thread_.join();
    }
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Queues the message; a picture message first waits while max_pictures are outstanding.
    void submit(Message message) {
        const bool picture = Stage::is_picture(message);
        if (picture) wait_while([this] { return pictures_.load() >= max_pictures; });
        if (picture) pictures_.fetch_add(1);
        pending_.fetch_add(1);
        {
            std::lock_guard lock(messages_lock_);
            messages_.push_back(std::move(message));
        }
        std::lock_guard lock(worker_lock_);
        if (worker_) worker_->wake();
    }

    // Moves every finished picture to the back of out, oldest first.
    void collect(std::deque<Finished>& out) {
        std::lock_guard lock(finished_lock_);
        for (auto& picture : finished_) out.push_back(std::move(picture));
        finished_.clear();
    }

    // Messages submitted and not yet carried out.
    uint64_t pending() const { return pending_.load(); }

    // Returns once every submitted message has been carried out.
    void wait_idle() {
        wait_while([this] { return pending_.load() != 0; });
    }

private:
    // Parks in 5 ms steps while busy() holds; the worker wakes the waiter after every message.
    template <class Busy>
    void wait_while(Busy busy) {
        while (busy()) {
            {
                std::lock_guard lock(waiter_lock_);
                waiter_ = current_thread();
            }
            if (!busy()) return;
            park_for(std::chrono::milliseconds(5));
        }
    }

    void worker_main() {
        {
            std::lock_guard lock(worker_lock_);
            worker_ = current_thread();
        }
        Stage stage;
        std::deque<Finished> output;
        while (!stop_.load()) {
            std::optional<Message> message;
            {
                std::lock_guard lock(messages_lock_);
                if (!messages_.empty()) {
                    message.emplace(std::move(messages_.front()));
                    messages_.pop_front();
                }
            }
            if (!message) {
                park();
                continue;
            }
            const bool picture = Stage::is_picture(*message);
            stage.process(std::move(*message), output);
            message.reset();
            if (!output.empty()) {
                std::lock_guard lock(finished_lock_);
                for (auto& done : output) finished_.push_back(std::move(done));
                output.clear();
            }
            if (picture) pictures_.fetch_sub(1);
            pending_.fetch_sub(1);
            std::lock_guard lock(waiter_lock_);
            if (waiter_) waiter_->wake();
        }
    }

    std::atomic<uint64_t> pending_{0};   // messages submitted and not yet carried out
    std::atomic<uint64_t> pictures_{0};  // picture messages submitted and not yet carried out
    std::atomic<bool> stop_{false};
    SpinLock worker_lock_;
    ThreadHandle worker_;  // stored by the worker when it starts
    SpinLock waiter_lock_;
    ThreadHandle waiter_;  // the last thread that had to wait; kept after its wait
    SpinLock messages_lock_;
    std::deque<Message> messages_;
    SpinLock finished_lock_;
    std::deque<Finished> finished_;
    std::thread thread_;
};

}  // namespace kwz::par
