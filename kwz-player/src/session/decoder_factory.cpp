/*
 * Chooses decoders by codec name and gives both ways of opening video the same ending. open_video
 * runs the software decoder on a thread of its own, while open_video_inline opens it directly for
 * the caller. Each starts from an "unknown codec" refusal, lets the H.264 bit depth check replace
 * it with a more exact error, and otherwise tries to open a decoder. Success or failure, the
 * result then goes through finish_open, where the hardware backend comes in.
 */
#include "kwz-player/src/session/decoder_factory.h"

#include <thread>

#include "kwz-codec-av1/src/lib.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-vp9/src/lib.h"
#include "kwz-core/src/decoder_choice.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/src/hevc_frames.h"
#include "kwz-par/src/threaded_decoder.h"

namespace kwz::player {
namespace {

using core::DecodeError;
using core::StreamInfo;
using core::VideoDecoderResult;

// Slice-data threads of the pipelined H.264 decoder, used for playback on 1 or 2 cores.
constexpr uint64_t kH264JobThreads = 2;

VideoDecoderResult unknown_codec(const StreamInfo& stream) {
    return std::unexpected(DecodeError::unsupported("video codec `" + stream.codec + "`"));
}

// Must list the same names as open_software_video_decoder: a codec missing here is refused by
// open_video without a thread being started.
bool threaded_codec(const std::string& codec) {
    return codec == "h264" || codec == "hevc" || codec == "av1" || codec == "vp9";
}

// The last two steps of both video opens.
VideoDecoderResult finish_open(const std::shared_ptr<const core::HardwareBackend>& backend, VideoDecoderResult result,
                               const StreamInfo& stream) {
    // The inner call settles the result first; the HEVC wrapper then goes around whatever decoder
    // came out of it.
    return wrap_hevc_fallback(backend, core::open_with_hardware_fallback(std::move(result), backend, stream), stream);
}

}  // namespace

VideoDecoderResult open_software_video_decoder(const StreamInfo& stream) {
    // hardware_concurrency may give 0 when the core count is unknown, and that 0 is passed on as
    // it is.
    if (stream.codec == "h264") return par::new_playback_h264(stream, std::thread::hardware_concurrency(), kH264JobThreads);
    if (stream.codec == "hevc") return par::new_playback_hevc(stream, std::thread::hardware_concurrency());
    if (stream.codec == "av1") return av1::Av1Decoder::open(stream);
    if (stream.codec == "vp9") return vp9::Vp9Decoder::open(stream);
    return unknown_codec(stream);
}

VideoDecoderResult wrap_hevc_fallback(const std::shared_ptr<const core::HardwareBackend>& backend,
                                      VideoDecoderResult result, const StreamInfo& stream) {
    // Errors, other codecs and a missing backend pass through unchanged, so the dereference below
    // always has a decoder to take.
    if (!result || stream.codec != "hevc" || !backend) return result;
    return std::make_unique<core::FallbackDecoder>(stream, std::move(*result), backend);
}

AudioDecoderResult DesktopDecoderFactory::open_audio(const StreamInfo& stream) const {
    return audio::open_audio_decoder(stream);
}

VideoDecoderResult DesktopDecoderFactory::open_video(const StreamInfo& stream) const {
    VideoDecoderResult result = unknown_codec(stream);
    // Tested before the thread is spawned, so a refused stream doesn't cost one.
    if (auto gate = core::check_h264_bit_depth(stream); !gate) {
        result = std::unexpected(std::move(gate.error()));
    } else if (threaded_codec(stream.codec)) {
        // The copy moves to the decoder thread, which opens the decoder first.
        result = par::spawn_decoder_thread([copy = stream]() { return open_software_video_decoder(copy); });
    }
    return finish_open(backend_, std::move(result), stream);
}

VideoDecoderResult DesktopDecoderFactory::open_video_inline(const StreamInfo& stream) const {
    VideoDecoderResult result = unknown_codec(stream);
    if (auto gate = core::check_h264_bit_depth(stream); !gate) {
        result = std::unexpected(std::move(gate.error()));
    } else if (stream.codec == "h264") {
        // Opens the plain decoder, bypassing the playback one that is chosen by core count.
        result = h264::H264Decoder::open(stream);
    } else if (stream.codec == "av1") {
        // The caller's thread only: no decoder threads of the library's own.
        result = av1::Av1Decoder::open_single_thread(stream);
    } else {
        // HEVC and VP9 open just as they do for playback; any other name gets the same refusal
        // again.
        result = open_software_video_decoder(stream);
    }
    return finish_open(backend_, std::move(result), stream);
}

}  // namespace kwz::player
