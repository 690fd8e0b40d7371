/*
 * Moves the front block out before popping it, so its sample buffer is not copied.
 */
#include "kwz-codec-audio/src/decoder.h"

namespace kwz::audio {

std::expected<std::optional<PcmBlock>, DecodeError> QueuedDecoder::next_block() {
    if (queue_.empty()) return std::nullopt;
    PcmBlock block = std::move(queue_.front());
    queue_.pop_front();
    return block;
}

}  // namespace kwz::audio
