#pragma once
// AV1 video through dav1d behind the VideoDecoder interface. dav1d starts and owns its own
// decoding threads; it has no hook for the program's thread spawner.
#include <dav1d/dav1d.h>

#include <deque>

#include "kwz-core/src/par.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::av1 {

// The executor's thread count clamped to 1..8; 1 without an executor.
int decoding_threads(const core::ParallelExecutor* executor);

// dav1d's settings for the thread count: one thread decodes with a frame delay of 1.
Dav1dSettings library_settings(int threads);

class Av1Decoder final : public core::VideoDecoder {
public:
    // As many decoding threads as the installed executor has, at most 8.
    static core::VideoDecoderResult open(const core::StreamInfo& stream);
    static core::VideoDecoderResult open_single_thread(const core::StreamInfo& stream);
    ~Av1Decoder() override;

    std::expected<void, core::DecodeError> send_packet(const core::Packet& packet) override;
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override;
    void reset() override;
    std::expected<void, core::DecodeError> drain() override { return fetch_pictures(SIZE_MAX); }

private:
    explicit Av1Decoder(Dav1dContext* context) : context_(context) {}
    static core::VideoDecoderResult open_with_threads(const core::StreamInfo& stream, int threads);
    // Queues up to `limit` pictures; more than one makes dav1d finish the frames in flight.
    std::expected<void, core::DecodeError> fetch_pictures(size_t limit);

    std::deque<core::VideoFrame> frames_;
    Dav1dContext* context_;  // owned
};

}  // namespace kwz::av1
