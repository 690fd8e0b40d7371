#pragma once
// A video decoder moved onto a "kwz-worker" thread of its own. Calls on it never decode:
// they queue work for the decoder thread or take finished pictures, and return at once.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "kwz-core/src/video_decoder.h"
#include "kwz-par/src/park.h"
#include "kwz-par/src/spin_lock.h"

namespace kwz::par {

// Builds the inner decoder; called once, on the decoder thread.
using DecoderFactory = std::move_only_function<core::VideoDecoderResult()>;

class ThreadedDecoder final : public core::VideoDecoder {
public:
    explicit ThreadedDecoder(DecoderFactory factory);
    // Lets the decoder thread finish its current item, joins it; the inner decoder is
    // destroyed on that thread. Queued work and untaken pictures are dropped.
    ~ThreadedDecoder() override;
    ThreadedDecoder(const ThreadedDecoder&) = delete;
    ThreadedDecoder& operator=(const ThreadedDecoder&) = delete;

    // Queues a copy of the packet. Gives Unsupported (the factory's error as text) once the
    // factory has failed, or the first error of an earlier inner send, of its own kind (a
    // refusal before any damage).
    std::expected<void, core::DecodeError> send_packet(const core::Packet& packet) override;
    // The oldest picture decoded since the last reset. Once none is left, a refusal
    // (Unsupported) of the inner decoder that no send has given back yet: a refusal of the
    // last packets must arrive although no send follows them.
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override;
    // Drops queued work and pictures at once and resets the inner decoder in turn.
    void reset() override;
    // Asks the inner decoder to finish and hand out what it holds; always succeeds.
    std::expected<void, core::DecodeError> drain() override;
    // Queued items not yet finished by the decoder thread.
    uint64_t in_flight() const override { return in_flight_.load(); }

private:
    struct Input {
        enum class Kind : uint8_t { Packet, Reset, Drain };
        Kind kind;
        uint64_t generation;
        core::Packet packet;  // Packet items only
    };
    struct TaggedFrame {
        uint64_t generation;
        core::VideoFrame frame;
    };

    void queue(Input input);
    void wake_thread();
    void thread_main(DecoderFactory factory);
    void drop_requests_until_stopped();
    void run_decoder(core::VideoDecoder& inner);
    void collect(core::VideoDecoder& inner, uint64_t generation);
    void keep_error(core::DecodeError error, uint64_t generation);
    std::optional<core::DecodeError> take_error(bool refusals_only);
    std::optional<Input> take_request();

    std::atomic<uint64_t> generation_{0};  // +1 per reset
    std::atomic<uint64_t> in_flight_{0};
    std::atomic<bool> stop_{false};
    SpinLock decode_error_lock_;
    std::optional<core::DecodeError> decode_error_;  // first inner error since last taken
    SpinLock open_error_lock_;
    std::optional<std::string> open_error_;  // the factory's error, once it failed
    SpinLock thread_lock_;
    ThreadHandle thread_handle_;  // stored by the decoder thread when it starts
    SpinLock requests_lock_;
    std::deque<Input> requests_;
    SpinLock frames_lock_;
    std::deque<TaggedFrame> frames_;
    std::thread thread_;
};

// Starts the decoder thread, which runs the factory; returns before the factory has run.
std::unique_ptr<ThreadedDecoder> spawn_decoder_thread(DecoderFactory factory);

}  // namespace kwz::par
