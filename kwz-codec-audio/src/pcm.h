#pragma once
// Uncompressed little-endian PCM in six sample formats.
#include "kwz-codec-audio/src/decoder.h"

namespace kwz::audio {

enum class PcmFormat : uint8_t { U8 = 0, S16 = 1, S24 = 2, S32 = 3, F32 = 4, F64 = 5 };

class PcmDecoder final : public QueuedDecoder {
public:
    // For a codec identifier beginning with "pcm_".
    static std::expected<std::unique_ptr<PcmDecoder>, DecodeError> open(const core::StreamInfo& stream);

    std::expected<void, DecodeError> decode(const core::Packet& packet) override;
    void reset() override { clear_queue(); }

private:
    PcmDecoder(uint32_t rate, uint16_t channels, PcmFormat format) : rate_(rate), channels_(channels), format_(format) {}

    uint32_t rate_;
    uint16_t channels_;
    PcmFormat format_;
};

}  // namespace kwz::audio
