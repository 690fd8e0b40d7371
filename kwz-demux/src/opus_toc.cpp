/*
 * Works out an Opus packet's sample count from its first byte and, for frame code 3, the frame
 * count in the second.
 */
#include "kwz-demux/src/opus_toc.h"

namespace kwz::demux {

int64_t opus_packet_samples(std::span<const uint8_t> packet) {
    if (packet.empty()) return 0;
    const uint8_t toc = packet[0];
    static constexpr int64_t kSilk[4] = {10'000, 20'000, 40'000, 60'000};
    static constexpr int64_t kCelt[4] = {2'500, 5'000, 10'000, 20'000};
    static constexpr int64_t kHybrid[2] = {10'000, 20'000};
    const int64_t frame_us = toc < 96 ? kSilk[(toc >> 3) & 3] : toc >= 128 ? kCelt[(toc >> 3) & 3] : kHybrid[(toc >> 3) & 1];
    const uint32_t code = toc & 3;
    const int64_t frames = code == 0 ? 1 : code < 3 ? 2 : packet.size() > 1 ? packet[1] & 0x3F : 0;
    // A first byte of 0xFC means one frame of 20,000 us: 20,000 * 48 / 1000 = 960 samples.
    return frame_us * frames * 48 / 1000;
}

}  // namespace kwz::demux
