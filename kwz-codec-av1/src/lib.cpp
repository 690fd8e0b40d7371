/*
 * Adapts dav1d's send and get calls to the VideoDecoder interface. send_packet copies a packet
 * into a dav1d buffer and moves finished pictures, converted to VideoFrame, into a queue that
 * receive_frame empties from the front. Pictures may lag behind their packets when dav1d runs
 * several threads, so drain is needed at the end to collect the rest.
 */
#include "kwz-codec-av1/src/lib.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kwz-codec-av1/src/picture.h"

namespace kwz::av1 {
namespace {

using core::DecodeError;

constexpr int try_again = DAV1D_ERR(EAGAIN);

DecodeError library_error(const char* call, int code) {
    return DecodeError::invalid(std::string(call) + " failed (" + std::to_string(code) + ")");
}

}  // namespace

int decoding_threads(const core::ParallelExecutor* executor) {
    if (!executor) return 1;
    return static_cast<int>(std::clamp<uint64_t>(executor->threads(), 1, 8));
}

Dav1dSettings library_settings(int threads) {
    Dav1dSettings s;
    dav1d_default_settings(&s);
    s.n_threads = std::max(threads, 1);
    // With several threads, 0 lets dav1d choose the delay itself.
    s.max_frame_delay = s.n_threads == 1 ? 1 : 0;
    s.apply_grain = 1;
    s.operating_point = 0;
    s.all_layers = 1;
    // Counted in pixels: 0x2200000 is 35,651,584, so a frame of 8192 x 4352 just fits and a larger
    // one is refused.
    s.frame_size_limit = 0x2200000;
    return s;
}

core::VideoDecoderResult Av1Decoder::open(const core::StreamInfo& stream) {
    return open_with_threads(stream, decoding_threads(core::par::installed_executor()));
}

core::VideoDecoderResult Av1Decoder::open_single_thread(const core::StreamInfo& stream) {
    return open_with_threads(stream, 1);
}

core::VideoDecoderResult Av1Decoder::open_with_threads(const core::StreamInfo& stream, int threads) {
    if (stream.kind != core::TrackKind::Video || stream.codec != "av1")
        return std::unexpected(DecodeError::unsupported("not an AV1 stream: " + stream.codec));
    const Dav1dSettings settings = library_settings(threads);
    Dav1dContext* context = nullptr;
    if (int rc = dav1d_open(&context, &settings); rc < 0) return std::unexpected(library_error("dav1d_open", rc));
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<core::VideoDecoder>(new Av1Decoder(context));
}

Av1Decoder::~Av1Decoder() { dav1d_close(&context_); }

std::expected<void, DecodeError> Av1Decoder::send_packet(const core::Packet& packet) {
    if (packet.data.empty()) return {};
    Dav1dData data{};
    uint8_t* bytes = dav1d_data_create(&data, packet.data.size());
    if (!bytes) return std::unexpected(DecodeError::invalid("dav1d cannot allocate a packet"));
    std::memcpy(bytes, packet.data.data(), packet.data.size());
    // dav1d hands this time back with the picture, which keeps times right when output is delayed.
    data.m.timestamp = packet.pts;
    // One picture per call while streaming, as dav1d's own loop does: asking again at once
    // would make it wait for every frame in flight on its threads. What it cannot take yet
    // waits until a picture has been taken.
    while (data.sz > 0) {
        // try_again is no failure: dav1d is full and data.sz stays above 0, so the loop takes a
        // picture to make room and offers the data again.
        if (int rc = dav1d_send_data(context_, &data); rc < 0 && rc != try_again) {
            dav1d_data_unref(&data);
            return std::unexpected(library_error("dav1d_send_data", rc));
        }
        if (auto fetched = fetch_pictures(1); !fetched) {
            // Bytes that dav1d has not taken still belong to this function and must be released on
            // each error path.
            dav1d_data_unref(&data);
            return fetched;
        }
    }
    return {};
}

std::expected<void, DecodeError> Av1Decoder::fetch_pictures(size_t limit) {
    for (size_t taken = 0; taken < limit; ++taken) {
        Dav1dPicture picture{};
        const int rc = dav1d_get_picture(context_, &picture);
        // No picture is ready, which is a normal end; drain, with its limit of SIZE_MAX, stops
        // here.
        if (rc == try_again) return {};
        if (rc < 0) return std::unexpected(library_error("dav1d_get_picture", rc));
        auto frame = frame_from_picture(picture);
        // Released before the result is checked, so a failed conversion does not leak the picture.
        dav1d_picture_unref(&picture);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames_.push_back(std::move(*frame));
    }
    return {};
}

std::expected<std::optional<core::VideoFrame>, DecodeError> Av1Decoder::receive_frame() {
    if (frames_.empty()) return std::nullopt;
    core::VideoFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

// Both stores must be emptied: the converted frames here and the data and pictures inside dav1d.
// Otherwise frames from before a seek would come out after it.
void Av1Decoder::reset() {
    frames_.clear();
    dav1d_flush(context_);
}

}  // namespace kwz::av1
