#pragma once
// The hardware decoding backend: the platform's synchronous H.264 and HEVC decoder
// transforms (Media Foundation on Windows) behind the HardwareBackend interface. The
// software decoders hand it only the streams they refuse.
#include <deque>
#include <memory>

#include "kwz-core/src/hardware_backend.h"
#include "kwz-platform-video/src/lib.h"
#include "kwz-platform-video/src/stream_setup.h"
#include "kwz-platform-video/src/transform.h"

namespace kwz::platform_video {

class MediaFoundationBackend final : public core::HardwareBackend {
public:
    explicit MediaFoundationBackend(std::shared_ptr<const DecoderSource> decoders = platform_decoders())
        : decoders_(std::move(decoders)) {}

    std::string name() const override { return "Media Foundation"; }
    std::optional<std::string> probe(const core::StreamInfo& stream) const override;
    core::VideoDecoderResult open(const core::StreamInfo& stream) const override;

private:
    std::shared_ptr<const DecoderSource> decoders_;
};

// The hardware decoding service the decoder choice falls back to: none where the platform
// has no decoders (here), so that a stream the software decoders refuse keeps their own
// reason instead of advice about a service that does not exist.
std::shared_ptr<const core::HardwareBackend> platform_backend();

// One stream on a platform decoder transform: packets go in as Annex-B samples, pictures
// come out through the transform's output loop.
class MfDecoder final : public core::VideoDecoder {
public:
    MfDecoder(std::unique_ptr<Transform> transform, StreamSetup setup, uint64_t output_stride);

    std::expected<void, core::DecodeError> send_packet(const core::Packet& packet) override;
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override;
    void reset() override;
    std::expected<void, core::DecodeError> drain() override;

    // Sets the NV12 (P010 for 10 bits) output type; an error text when the transform offers
    // none or will not take it.
    std::expected<void, std::string> choose_output_type();
    // Tells the transform that streaming starts.
    void start_streaming();

private:
    std::vector<uint8_t> annexb_sample(const core::Packet& packet);
    // Collects every picture the transform has finished.
    std::expected<void, core::DecodeError> receive_frames();

    std::unique_ptr<Transform> transform_;
    StreamSetup setup_;
    std::deque<core::VideoFrame> frames_;
    uint64_t output_stride_;
    bool parameter_sets_sent_ = false;
};

}  // namespace kwz::platform_video
