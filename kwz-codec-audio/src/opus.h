#pragma once
// Adapter over libopus for mono and stereo Opus (channel mapping family 0).
#include <span>

#include "kwz-codec-audio/src/decoder.h"

struct OpusDecoder;

namespace kwz::audio {

class OpusDecoder final : public QueuedDecoder {
public:
    // From an Ogg or Matroska "OpusHead" packet or the payload of an MP4 'dOps' box.
    static std::expected<std::unique_ptr<OpusDecoder>, DecodeError> open(std::span<const uint8_t> header);

    std::expected<void, DecodeError> decode(const core::Packet& packet) override;
    void reset() override;

private:
    struct StateFree {
        void operator()(::OpusDecoder* d) const;
    };
    using State = std::unique_ptr<::OpusDecoder, StateFree>;

    OpusDecoder(State state, int32_t gain, bool stereo) : state_(std::move(state)), gain_(gain), stereo_(stereo) {}
    static std::expected<State, DecodeError> create(int channels, int32_t gain);
    int channels() const { return stereo_ ? 2 : 1; }

    State state_;
    int32_t gain_;  // output gain of the header, 1/256 dB
    bool stereo_;
};

// "opus: " texts of the decoder's result codes.
std::string opus_create_error_text(int code);
std::string opus_decode_error_text(int code);

}  // namespace kwz::audio
