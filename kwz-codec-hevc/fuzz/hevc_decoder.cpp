// Feeds arbitrary bytes to the HEVC decoder as a raw (Annex B) stream: parameter sets, slice
// headers and slice data all come from the input. Pictures above 512x512 are skipped so each
// input stays fast.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-codec-hevc/fuzz/small_pictures.h"
#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (!kwz::hevc::fuzz::small_pictures_only(bytes)) return 0;
    const auto stream = kwz::hevc::annexb::to_access_units(bytes);
    kwz::core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = stream.hvcc;
    auto decoder = kwz::hevc::HevcDecoder::open(info);
    if (!decoder) return 0;
    int64_t pts = 0;
    for (const auto& au : stream.access_units) {
        kwz::core::Packet packet;
        packet.data = au;
        packet.pts = pts++;
        (void)(*decoder)->send_packet(packet);
        while (auto f = (*decoder)->receive_frame())
            if (!*f) break;
    }
    (void)(*decoder)->drain();
    (*decoder)->reset();
    return 0;
}
