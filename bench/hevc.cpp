// Single-thread HEVC decoding speed next to libavcodec's decoder, both fed the same packets from
// memory, on the x265 streams of bench/make_streams.sh (presets ultrafast, medium and slow at
// CRF 20, 24 and 28, Main and Main 10, with and without noise, 1080p and 4K) or on the raw
// .hevc files given. See bench/decoder_race.h for the options and what is printed.
#include <memory>
#include <optional>

#include "bench/decoder_race.h"
#include "bench/h264_streams.h"
#include "bench/reference_decoder.h"
#include "kwz-codec-hevc/src/stream.h"

using namespace kwz;
using namespace bench;

int main(int argc, char** argv) {
    return race("hevc", argc, argv, ReferenceDecoder::version(), [](const fs::path& file) -> std::optional<Contestants> {
        auto input = std::make_shared<const HevcInput>(hevc_input(file));
        if (input->packets.empty()) return std::nullopt;
        auto reference = std::make_shared<const ReferenceDecoder>("hevc", input->info.codec_private, input->packets);
        return Contestants{
            [=] { return decode_frames(input->packets, [&] { return hevc::HevcDecoder::open(input->info); }, [] {}); },
            [=] { return reference->decode_all(1); }};
    });
}
