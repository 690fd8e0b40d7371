#pragma once
// The interface of every audio decoder and the decoded block it hands out.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "kwz-core/src/error.h"
#include "kwz-core/src/media.h"

namespace kwz::audio {

using core::DecodeError;

// One decoded block, moved by value from the decoder to its consumer.
struct PcmBlock {
    std::vector<float> samples;  // interleaved, nominally -1 .. 1, not clamped; whole frames
    uint32_t rate = 0;
    uint16_t channels = 0;
    int64_t timestamp = 0;  // media time of the first frame, microseconds
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // Decodes one packet, queueing at most one block.
    virtual std::expected<void, DecodeError> decode(const core::Packet& packet) = 0;
    // The oldest queued block, or nothing when the queue is empty.
    virtual std::expected<std::optional<PcmBlock>, DecodeError> next_block() = 0;
    // Drops queued blocks and returns the codec to the state of a fresh stream (after a seek).
    virtual void reset() = 0;
};

// Opens the decoder for an audio track by its codec identifier.
std::expected<std::unique_ptr<AudioDecoder>, DecodeError> open_audio_decoder(const core::StreamInfo& stream);

// A decoder that keeps its blocks in a first-in first-out queue.
class QueuedDecoder : public AudioDecoder {
public:
    std::expected<std::optional<PcmBlock>, DecodeError> next_block() override;

protected:
    void push(PcmBlock block) { queue_.push_back(std::move(block)); }
    void clear_queue() { queue_.clear(); }

private:
    std::deque<PcmBlock> queue_;
};

}  // namespace kwz::audio
