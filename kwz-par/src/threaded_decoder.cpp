/*
 * Runs a decoder on its own thread and feeds it through a locked queue. Packets, resets and drains
 * go in as items that the thread carries out in order; pictures come back through a second list
 * and errors through a single slot. Items and pictures carry a generation number that a reset
 * raises, so that results of work already under way at the reset are recognised as stale and
 * dropped.
 */
#include "kwz-par/src/threaded_decoder.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kwz-par/src/thread.h"

namespace kwz::par {
namespace {

// Polling while the inner decoder still works on pictures by itself: 100, 200, 400, 800,
// then 1000 microseconds.
constexpr int64_t min_poll_micros = 100;
constexpr int64_t max_poll_micros = 1000;

}  // namespace

ThreadedDecoder::ThreadedDecoder(DecoderFactory factory) {
    thread_ = spawn_worker_thread([this, factory = std::move(factory)]() mutable { thread_main(std::move(factory)); });
}

ThreadedDecoder::~ThreadedDecoder() {
    stop_.store(true);
    wake_thread();
    thread_.join();
}

std::unique_ptr<ThreadedDecoder> spawn_decoder_thread(DecoderFactory factory) {
    return std::make_unique<ThreadedDecoder>(std::move(factory));
}

void ThreadedDecoder::wake_thread() {
    std::lock_guard lock(thread_lock_);
    // Without a handle the thread has not reached its loop yet; it looks at stop_ and the queue
    // before its first park, so it needs no wake.
    if (thread_handle_) thread_handle_->wake();
}

void ThreadedDecoder::queue(Input input) {
    // Counted before the item is visible: otherwise the decoder thread could finish it and
    // subtract first, wrapping the unsigned count below 0.
    in_flight_.fetch_add(1);
    {
        std::lock_guard lock(requests_lock_);
        requests_.push_back(std::move(input));
    }
    wake_thread();
}

std::expected<void, core::DecodeError> ThreadedDecoder::send_packet(const core::Packet& packet) {
    {
        std::lock_guard lock(open_error_lock_);
        if (open_error_) return std::unexpected(core::DecodeError::unsupported(*open_error_));
    }
    queue({Input::Kind::Packet, generation_.load(), packet});
    // The error comes from earlier work as a rule; the packet just queued stays queued even when
    // this returns an error.
    if (auto error = take_error(false)) return std::unexpected(std::move(*error));
    return {};
}

std::expected<std::optional<core::VideoFrame>, core::DecodeError> ThreadedDecoder::receive_frame() {
    const uint64_t generation = generation_.load();
    {
        std::lock_guard lock(frames_lock_);
        while (!frames_.empty()) {
            TaggedFrame front = std::move(frames_.front());
            frames_.pop_front();
            // A picture with another generation was added by the decoder thread after a reset had
            // cleared the list; it is dropped here and the next one tried.
            if (front.generation == generation) return std::move(front.frame);
        }
    }
    if (auto refusal = take_error(true)) return std::unexpected(std::move(*refusal));
    return std::nullopt;
}

std::optional<core::DecodeError> ThreadedDecoder::take_error(bool refusals_only) {
    std::lock_guard lock(decode_error_lock_);
    // Damage stays stored when only refusals are asked for, and the next send gives it back.
    if (!decode_error_ || (refusals_only && decode_error_->kind != core::DecodeError::Kind::Unsupported))
        return std::nullopt;
    return std::exchange(decode_error_, std::nullopt);
}

// The first error is kept, except that a refusal takes the place of damage: it ends the
// stream for good and must not be lost behind it. Checked under the lock that reset clears
// it under, so an error of work from before a reset is never kept after it.
void ThreadedDecoder::keep_error(core::DecodeError error, uint64_t generation) {
    using Kind = core::DecodeError::Kind;
    std::lock_guard lock(decode_error_lock_);
    if (generation != generation_.load()) return;
    if (!decode_error_ || (error.kind == Kind::Unsupported && decode_error_->kind != Kind::Unsupported))
        decode_error_ = std::move(error);
}

void ThreadedDecoder::reset() {
    // Raised before anything is cleared, so that an error or picture of the item now being decoded
    // is either cleared below or seen as stale later.
    const uint64_t generation = generation_.fetch_add(1) + 1;
    {
        std::lock_guard lock(requests_lock_);
        // Subtracts just the items erased under this lock. One the thread has already taken is not
        // among them and is counted off by the thread itself.
        in_flight_.fetch_sub(requests_.size());
        requests_.clear();
    }
    {
        std::lock_guard lock(frames_lock_);
        frames_.clear();
    }
    {
        // A stored error belongs to packets before the seek: it must not fail the first send after it.
        std::lock_guard lock(decode_error_lock_);
        decode_error_.reset();
    }
    queue({Input::Kind::Reset, generation, {}});
}

std::expected<void, core::DecodeError> ThreadedDecoder::drain() {
    queue({Input::Kind::Drain, generation_.load(), {}});
    return {};
}

std::optional<ThreadedDecoder::Input> ThreadedDecoder::take_request() {
    std::lock_guard lock(requests_lock_);
    if (requests_.empty()) return std::nullopt;
    Input input = std::move(requests_.front());
    requests_.pop_front();
    return input;
}

void ThreadedDecoder::thread_main(DecoderFactory factory) {
    {
        std::lock_guard lock(thread_lock_);
        thread_handle_ = current_thread();
    }
    auto inner = factory();
    // Destroys the factory and what it captured now, not when the thread ends.
    factory = nullptr;
    if (!inner) {
        {
            std::lock_guard lock(open_error_lock_);
            open_error_ = inner.error().display();
        }
        // Items queued before the failure was stored still have to be taken, or in_flight would
        // not return to 0.
        drop_requests_until_stopped();
        return;
    }
    run_decoder(**inner);
}

void ThreadedDecoder::drop_requests_until_stopped() {
    while (!stop_.load()) {
        if (take_request())
            in_flight_.fetch_sub(1);
        else
            park();
    }
}

void ThreadedDecoder::collect(core::VideoDecoder& inner, uint64_t generation) {
    for (;;) {
        auto frame = inner.receive_frame();
        if (!frame || !*frame) return;
        // Locked for one append at a time and not during the inner call, so receive_frame does not
        // wait for decoding.
        std::lock_guard lock(frames_lock_);
        frames_.push_back({generation, std::move(**frame)});
    }
}

void ThreadedDecoder::run_decoder(core::VideoDecoder& inner) {
    // The generation of the last item carried out, given to pictures that the inner decoder
    // finishes between items.
    uint64_t tag = generation_.load();
    int64_t poll_micros = 0;
    while (!stop_.load()) {
        auto input = take_request();
        if (!input) {
            // Read before collecting. In the other order, a picture finished after the collect but
            // before a read of 0 would lie in the inner decoder until the next wake.
            const uint64_t busy = inner.in_flight();
            collect(inner, tag);
            if (busy == 0) {
                park();
                poll_micros = 0;
            } else {
                // Starts from 0, which the clamp lifts to 100; after 800, the doubled 1600 is cut
                // to 1000.
                poll_micros = std::clamp(2 * poll_micros, min_poll_micros, max_poll_micros);
                park_for(std::chrono::microseconds(poll_micros));
            }
            continue;
        }
        poll_micros = 0;
        // A packet or drain overtaken by a reset is skipped but still counted off below.
        const bool current = input->generation == generation_.load();
        switch (input->kind) {
            case Input::Kind::Packet:
                if (current) {
                    if (auto sent = inner.send_packet(input->packet); !sent) keep_error(std::move(sent.error()), input->generation);
                    collect(inner, input->generation);
                    tag = input->generation;
                }
                break;
            case Input::Kind::Reset:
                inner.reset();
                tag = input->generation;
                break;
            case Input::Kind::Drain:
                if (current) {
                    // Only a refusal matters by now: what the last pictures lost is past mending.
                    if (auto drained = inner.drain(); !drained && drained.error().kind == core::DecodeError::Kind::Unsupported)
                        keep_error(std::move(drained.error()), input->generation);
                    collect(inner, input->generation);
                    tag = input->generation;
                }
                break;
        }
        input.reset();
        // Comes after the collect, so a caller that sees the count fall finds the item's pictures
        // already in the list.
        in_flight_.fetch_sub(1);
    }
}

}  // namespace kwz::par
