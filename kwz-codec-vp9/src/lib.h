#pragma once
// VP9 video through libvpx behind the VideoDecoder interface. The adapter reads each frame's
// header itself first: it refuses what the player cannot show before the library sees it,
// waits for a key frame, and keeps the stream's colour description for the pictures.
#include <deque>
#include <memory>

#include "kwz-codec-vp9/src/header.h"
#include "kwz-codec-vp9/src/library.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::vp9 {

class Vp9Decoder final : public core::VideoDecoder {
public:
    // Unsupported "not a VP9 stream: {codec}" for anything but a video stream "vp9".
    static core::VideoDecoderResult open(const core::StreamInfo& stream);
    // The same over another library (tests drive the adapter with a scripted one).
    static core::VideoDecoderResult open_with(const core::StreamInfo& stream, LibraryFactory factory);

    std::expected<void, core::DecodeError> send_packet(const core::Packet& packet) override;
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override;
    void reset() override;
    // Every picture is collected during the send.
    std::expected<void, core::DecodeError> drain() override { return {}; }

    static core::DecodeError convert_error(const LibraryError& error);

private:
    explicit Vp9Decoder(LibraryFactory factory) : factory_(std::move(factory)) {}

    // Starts over with a fresh library decoder, waiting for a key frame.
    void replace_library();
    std::expected<void, core::DecodeError> check_frames(std::span<const uint8_t> data,
                                                         const std::vector<FrameSlice>& frames);
    std::expected<void, core::DecodeError> collect_pictures(size_t requests, int64_t pts);
    core::ColorMatrix matrix_for(uint32_t width, uint32_t height) const;

    LibraryFactory factory_;
    std::unique_ptr<Library> library_;  // null only after the factory failed; made again on the next send
    std::deque<core::VideoFrame> frames_;
    bool key_frame_seen_ = false;
    bool full_range_ = false;
    bool size_rule_ = true;  // the matrix follows the picture size while the stream names none
    core::ColorMatrix matrix_ = core::ColorMatrix::Bt601;
};

}  // namespace kwz::vp9
