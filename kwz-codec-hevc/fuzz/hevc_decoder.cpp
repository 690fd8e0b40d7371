// Feeds arbitrary bytes to the HEVC decoder as a raw (Annex B) stream: parameter sets, slice
// headers and slice data all come from the input. Pictures above 512x512 are skipped so each
// input stays fast.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"

namespace {

bool small_pictures_only(std::span<const uint8_t> bytes) {
    for (const auto nal : kwz::hevc::annexb::split(bytes)) {
        if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != 33) continue;
        std::vector<uint8_t> rbsp;
        std::vector<uint64_t> removed;
        kwz::hevc::remove_emulation_prevention(nal.subspan(2), rbsp, removed);
        const auto sps = kwz::hevc::ps::parse_sps(rbsp);
        if (sps && uint64_t(sps->pic_width_in_luma_samples) * sps->pic_height_in_luma_samples > 512 * 512) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (!small_pictures_only(bytes)) return 0;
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
