#pragma once
// The interface of every video decoder. One owner at a time; every operation is called
// on the owner's thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "kwz-core/src/error.h"
#include "kwz-core/src/media.h"
#include "kwz-core/src/picture.h"

namespace kwz::core {

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Feeds one access unit. Unsupported means this decoder will never decode the stream.
    virtual std::expected<void, DecodeError> send_packet(const Packet& packet) = 0;
    // The oldest finished picture, nothing when none is ready, or an error.
    virtual std::expected<std::optional<VideoFrame>, DecodeError> receive_frame() = 0;
    // Drops pending output, references and partial pictures (after a seek).
    virtual void reset() = 0;
    // End of stream: finish every picture still held back so receive_frame hands them out.
    virtual std::expected<void, DecodeError> drain() = 0;
    // Pictures still being worked on by threads of the decoder's own.
    virtual uint64_t in_flight() const { return 0; }
};

// What opening a decoder gives: the decoder, or why it cannot be had.
using VideoDecoderResult = std::expected<std::unique_ptr<VideoDecoder>, DecodeError>;

}  // namespace kwz::core
