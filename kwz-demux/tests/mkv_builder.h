/*
 * Assembles Matroska bytes from the inside out: a helper builds its payload first, then `el` puts
 * the id and the size in front of it. Since the size is taken from the finished payload, nested
 * elements need no patching afterwards, and a child has to be complete before its parent is made.
 * Payloads are not checked, so tests can pass broken bytes as children and still get a well-formed
 * element around them.
 */
#pragma once
// Hand-made Matroska files for tests: EBML elements, a segment with tracks and clusters,
// blocks with each lacing mode.
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mp4_builder.h"

namespace kwz::demux::testing {

// The id's bytes without leading zero bytes; the size as the shortest vint, or 8 bytes of
// "unknown" when `unknown_size`.
inline Bytes el(uint32_t id, const Bytes& payload, bool unknown_size = false) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || !out.empty() || shift == 0) out.push_back(uint8_t(id >> shift));
    if (unknown_size) {
        out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    } else {
        // A vint of n bytes holds 7n bits, and all ones is reserved for unknown, so 126 is the
        // largest size that fits one byte; 127 becomes 0x40 0x7F.
        int length = 1;
        while (length < 8 && payload.size() >= (uint64_t{1} << (7 * length)) - 1) ++length;
        for (int i = length - 1; i >= 0; --i) {
            uint8_t b = uint8_t(payload.size() >> (8 * i));
            if (i == length - 1) b |= uint8_t(0x80 >> (length - 1));
            out.push_back(b);
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
inline Bytes el_uint(uint32_t id, uint64_t value) {
    Bytes bytes;
    // Zero still takes one byte; 1'000'000 becomes 0F 42 40.
    for (int shift = 56; shift >= 0; shift -= 8)
        if (value >> shift || !bytes.empty() || shift == 0) bytes.push_back(uint8_t(value >> shift));
    return el(id, bytes);
}
inline Bytes el_text(uint32_t id, std::string_view value) { return el(id, text(value)); }
inline Bytes el_double(uint32_t id, double value) { return el(id, be64(std::bit_cast<uint64_t>(value))); }

inline Bytes ebml_header() { return el(0x1A45DFA3, el_text(0x4282, "matroska")); }
inline Bytes segment(const std::vector<Bytes>& children, bool unknown_size = false) {
    return el(0x18538067, cat(children), unknown_size);
}
inline Bytes mkv_file(const std::vector<Bytes>& children, bool unknown_size = false) {
    return cat({ebml_header(), segment(children, unknown_size)});
}

inline Bytes info(uint64_t scale = 1'000'000, std::vector<Bytes> more = {}) {
    more.insert(more.begin(), el_uint(0x2AD7B1, scale));
    return el(0x1549A966, cat(more));
}
inline Bytes track_entry(uint64_t number, uint64_t type, std::string_view codec_id, std::vector<Bytes> more = {}) {
    std::vector<Bytes> children = {el_uint(0xD7, number), el_uint(0x83, type), el_text(0x86, codec_id)};
    children.insert(children.end(), more.begin(), more.end());
    return el(0xAE, cat(children));
}
inline Bytes tracks(const std::vector<Bytes>& entries) { return el(0x1654AE6B, cat(entries)); }

inline Bytes cluster(uint64_t timecode, const std::vector<Bytes>& children, bool unknown_size = false) {
    // The timecode goes ahead of the blocks because their times are relative to it.
    return el(0x1F43B675, cat({el_uint(0xE7, timecode), cat(children)}), unknown_size);
}
// A block payload: track number (one-byte vint), relative timecode, flags, then `rest`.
inline Bytes block_payload(uint8_t track, int16_t relative, uint8_t flags, const Bytes& rest) {
    // The marker bit leaves seven bits for the number, so `track` has to stay below 127. The cast
    // keeps two's complement: -500 is written as FE 0C.
    return cat({Bytes{uint8_t(0x80 | track)}, be16(uint16_t(relative)), Bytes{flags}, rest});
}
inline Bytes simple_block(uint8_t track, int16_t relative, uint8_t flags, const Bytes& data) {
    return el(0xA3, block_payload(track, relative, flags, data));
}
inline Bytes block_group(uint8_t track, int16_t relative, const Bytes& data, std::vector<Bytes> more = {}) {
    // The flags are fixed at 0, so a group's block has neither lacing nor the key frame bit that
    // `simple_block` callers can set.
    more.insert(more.begin(), el(0xA1, block_payload(track, relative, 0, data)));
    return el(0xA0, cat(more));
}

}  // namespace kwz::demux::testing
