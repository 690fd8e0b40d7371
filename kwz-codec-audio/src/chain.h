#pragma once
// Chained streams: one audio track made of consecutive streams, each starting with its own
// identification headers, which the container hands over as packets of the same track.
#include "kwz-codec-audio/src/decoder.h"

namespace kwz::audio {

// Wraps the Opus, FLAC or Vorbis decoder of a track: recognises identification headers in
// the packet stream, rebuilds the inner decoder from them, and after a new Opus header
// drops the leading frames its pre-skip names.
class ChainedDecoder final : public AudioDecoder {
public:
    ChainedDecoder(core::StreamInfo stream, std::unique_ptr<AudioDecoder> inner)
        : stream_(std::move(stream)), inner_(std::move(inner)) {}

    std::expected<void, DecodeError> decode(const core::Packet& packet) override;
    std::expected<std::optional<PcmBlock>, DecodeError> next_block() override;
    void reset() override;

private:
    // Whether the packet was a header; a header's result is in `result`.
    bool take_opus_header(const core::Packet& packet, std::expected<void, DecodeError>& result);
    bool take_flac_header(const core::Packet& packet, std::expected<void, DecodeError>& result);
    bool take_vorbis_header(const core::Packet& packet, std::expected<void, DecodeError>& result);
    std::expected<void, DecodeError> rebuild();

    core::StreamInfo stream_;  // audio parameters and codec private follow the latest headers
    std::vector<std::vector<uint8_t>> vorbis_headers_;  // collected since the last identification header
    std::unique_ptr<AudioDecoder> inner_;
    int64_t trim_ = 0;  // frames still to drop from the front of the inner decoder's output
};

// The inner decoder for a stream: Opus from its codec private bytes, otherwise the library adapter.
std::expected<std::unique_ptr<AudioDecoder>, DecodeError> open_inner_decoder(const core::StreamInfo& stream);

}  // namespace kwz::audio
