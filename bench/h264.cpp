// Single-thread H.264 decoding speed next to libavcodec's decoder, both fed the same packets from
// memory, on the x264 streams of bench/make_streams.sh (presets veryfast, medium and slow at
// CRF 18, 23 and 28, with and without noise, 1080p and 4K) or on the raw .264 files given.
// See bench/decoder_race.h for the options and what is printed.
#include <memory>
#include <optional>

#include "bench/decoder_race.h"
#include "bench/h264_streams.h"
#include "bench/reference_decoder.h"
#include "kwz-codec-h264/src/decoder/decoder.h"

using namespace kwz;
using namespace bench;

int main(int argc, char** argv) {
    return race("h264", argc, argv, ReferenceDecoder::version(), [](const fs::path& file) -> std::optional<Contestants> {
        auto packets = std::make_shared<const std::vector<core::Packet>>(h264_packets(file));
        auto info = std::make_shared<core::StreamInfo>();
        info->codec = "h264";
        info->codec_private = avcc_record(*packets);
        if (info->codec_private.empty()) return std::nullopt;
        auto reference = std::make_shared<const ReferenceDecoder>("h264", info->codec_private, *packets);
        return Contestants{[=] { return decode_frames(*packets, [&] { return h264::H264Decoder::open(*info); }, [] {}); },
                           [=] { return reference->decode_all(1); }};
    });
}
