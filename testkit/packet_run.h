#pragma once
// The input of the video decoder fuzz targets: a run of packets, each behind a 16-bit
// big-endian length; a length of 0 resets the decoder. Every picture is taken out.
#include <algorithm>
#include <cstdint>

#include "kwz-core/src/video_decoder.h"

namespace kwz::fuzz {

inline void feed_packet_run(core::VideoDecoder& decoder, const uint8_t* data, size_t size) {
    int64_t pts = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t len = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
        at += 2;
        if (len == 0) {
            decoder.reset();
            continue;
        }
        core::Packet packet;
        packet.data.assign(data + at, data + at + len);
        packet.pts = pts++;
        at += len;
        (void)decoder.send_packet(packet);
        while (auto frame = decoder.receive_frame())
            if (!*frame) break;
    }
    (void)decoder.drain();
    while (auto frame = decoder.receive_frame())
        if (!*frame) break;
}

}  // namespace kwz::fuzz
