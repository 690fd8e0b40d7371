#pragma once
// Hand-built Ogg pages and Opus streams for tests.
#include <cstdint>
#include <vector>

#include "id3_builder.h"

namespace kwz::demux::testing {

// One page holding whole packets; with `open_end` the last packet continues on the next page
// (its lacing ends in 255). Packet lengths must suit that (multiples of 255 for `open_end`).
inline std::vector<uint8_t> ogg_page(uint32_t serial, uint8_t header_type, int64_t granule,
                                     const std::vector<std::vector<uint8_t>>& packets, bool open_end = false,
                                     uint8_t version = 0) {
    std::vector<uint8_t> lacing, body;
    for (size_t i = 0; i < packets.size(); ++i) {
        size_t n = packets[i].size();
        while (n >= 255) {
            lacing.push_back(255);
            n -= 255;
        }
        if (!(open_end && i + 1 == packets.size())) lacing.push_back(uint8_t(n));
        append(body, packets[i]);
    }
    std::vector<uint8_t> page = bytes("OggS");
    page.push_back(version);
    page.push_back(header_type);
    for (int i = 0; i < 8; ++i) page.push_back(uint8_t(uint64_t(granule) >> (8 * i)));
    for (int i = 0; i < 4; ++i) page.push_back(uint8_t(serial >> (8 * i)));
    append(page, std::vector<uint8_t>(8, 0));  // sequence number and checksum, not read
    page.push_back(uint8_t(lacing.size()));
    append(page, lacing);
    append(page, body);
    return page;
}

inline std::vector<uint8_t> opus_head(uint16_t pre_skip, uint8_t channels = 2, uint32_t input_rate = 48000) {
    std::vector<uint8_t> head = bytes("OpusHead");
    append(head, {1, channels, uint8_t(pre_skip), uint8_t(pre_skip >> 8)});
    for (int i = 0; i < 4; ++i) head.push_back(uint8_t(input_rate >> (8 * i)));
    append(head, {0, 0, 0});
    return head;
}

inline std::vector<uint8_t> opus_tags(std::string_view comment) {
    std::vector<uint8_t> tags = bytes("OpusTags");
    append(tags, {0, 0, 0, 0, 1, 0, 0, 0, uint8_t(comment.size()), 0, 0, 0});
    append(tags, bytes(comment));
    return tags;
}

// A 20 ms Opus packet (configuration 1, one frame) with a recognisable payload.
inline std::vector<uint8_t> opus_packet(uint8_t marker) { return {0x08, marker, marker}; }

}  // namespace kwz::demux::testing
