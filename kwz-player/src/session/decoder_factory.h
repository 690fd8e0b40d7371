#pragma once
// The one place where a stream description becomes a decoder: audio by codec id, video on a
// decoder thread of its own (or on the caller's thread), with the H.264 bit-depth gate and
// the hand-over of refused H.264 and HEVC streams to a hardware backend.
#include <expected>
#include <memory>

#include "kwz-codec-audio/src/decoder.h"
#include "kwz-core/src/hardware_backend.h"
#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::player {

using AudioDecoderResult = std::expected<std::unique_ptr<audio::AudioDecoder>, core::DecodeError>;

// Shared by the host, the application and every session; main thread only.
class DecoderFactory {
public:
    virtual ~DecoderFactory() = default;
    virtual AudioDecoderResult open_audio(const core::StreamInfo& stream) const = 0;
    // For playback: H.264, HEVC, AV1 and VP9 decode on a worker thread of their own.
    virtual core::VideoDecoderResult open_video(const core::StreamInfo& stream) const = 0;
    // Decodes on the caller's thread inside send_packet.
    virtual core::VideoDecoderResult open_video_inline(const core::StreamInfo& stream) const = 0;
};

class DesktopDecoderFactory final : public DecoderFactory {
public:
    // Without a backend no hardware decoder is ever tried.
    explicit DesktopDecoderFactory(std::shared_ptr<const core::HardwareBackend> backend = nullptr)
        : backend_(std::move(backend)) {}

    AudioDecoderResult open_audio(const core::StreamInfo& stream) const override;
    core::VideoDecoderResult open_video(const core::StreamInfo& stream) const override;
    core::VideoDecoderResult open_video_inline(const core::StreamInfo& stream) const override;

private:
    std::shared_ptr<const core::HardwareBackend> backend_;
};

// The software decoder for a codec id, or Unsupported "video codec `<id>`".
core::VideoDecoderResult open_software_video_decoder(const core::StreamInfo& stream);

// Puts a successfully opened HEVC decoder behind a FallbackDecoder when a backend exists.
core::VideoDecoderResult wrap_hevc_fallback(const std::shared_ptr<const core::HardwareBackend>& backend,
                                            core::VideoDecoderResult result, const core::StreamInfo& stream);

}  // namespace kwz::player
