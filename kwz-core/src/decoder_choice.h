#pragma once
// The choice between the software video decoders and the platform's hardware decoder:
// hardware serves only H.264 and HEVC streams that the software decoders refuse with
// Unsupported, at open time or, for HEVC, in the middle of playback.
#include <memory>
#include <vector>

#include "kwz-core/src/hardware_backend.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::core {

// Refuses H.264 streams whose avcC high-profile extension gives a luma bit depth above 8
// (Unsupported "bit depth above 8 or lossless coding"); passes every other stream.
std::expected<void, DecodeError> check_h264_bit_depth(const StreamInfo& stream);

// Turns a software refusal of an H.264 or HEVC stream into the backend's decoder, or into a
// refusal that also names the backend and its reason. Anything else passes unchanged.
VideoDecoderResult open_with_hardware_fallback(VideoDecoderResult software,
                                               const std::shared_ptr<const HardwareBackend>& backend,
                                               const StreamInfo& stream);

// Decodes in software and switches to the backend's decoder for good when the software
// decoder refuses the stream, replaying the packets since the last key frame (at most 256).
class FallbackDecoder final : public VideoDecoder {
public:
    static constexpr size_t max_replay = 256;

    FallbackDecoder(StreamInfo stream, std::unique_ptr<VideoDecoder> software,
                    std::shared_ptr<const HardwareBackend> backend);

    std::expected<void, DecodeError> send_packet(const Packet& packet) override;
    std::expected<std::optional<VideoFrame>, DecodeError> receive_frame() override { return active().receive_frame(); }
    void reset() override;
    std::expected<void, DecodeError> drain() override { return active().drain(); }
    uint64_t in_flight() const override { return active().in_flight(); }

private:
    VideoDecoder& active() const { return hardware_ ? *hardware_ : *software_; }
    bool can_switch() const;
    std::expected<void, DecodeError> switch_to_hardware(const DecodeError& refusal);

    StreamInfo stream_;
    std::vector<Packet> replay_;  // packets since the last key frame, while a switch is possible
    std::unique_ptr<VideoDecoder> software_;
    std::shared_ptr<const HardwareBackend> backend_;
    std::unique_ptr<VideoDecoder> hardware_;  // the active decoder once present
};

}  // namespace kwz::core
