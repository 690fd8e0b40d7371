#pragma once
// Hand-built FLAC streams for tests: real frame headers and CRCs around arbitrary payloads
// (the demuxer never decodes the subframes).
#include <cstdint>
#include <string_view>
#include <vector>

#include "id3_builder.h"

namespace kwz::demux::testing {

inline uint8_t flac_crc8(const std::vector<uint8_t>& bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint16_t flac_crc16(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The UTF-8-like coded number of a frame header.
inline std::vector<uint8_t> flac_coded_number(uint64_t n) {
    if (n < 0x80) return {uint8_t(n)};
    std::vector<uint8_t> tail;
    uint64_t lead_bits = 6;
    while (n >= (uint64_t{1} << lead_bits)) {
        tail.insert(tail.begin(), uint8_t(0x80 | (n & 0x3F)));
        n >>= 6;
        --lead_bits;
    }
    const uint8_t marker = static_cast<uint8_t>(0xFF00 >> (tail.size() + 1));
    tail.insert(tail.begin(), uint8_t(marker | n));
    return tail;
}

// One frame of 4096 samples at 44.1 kHz, stereo, 16 bits: a header numbering it (frame
// number, or sample number when `variable`), the payload, the CRC-16 footer.
inline std::vector<uint8_t> flac_frame(uint64_t number, const std::vector<uint8_t>& payload, bool variable = false) {
    std::vector<uint8_t> f{0xFF, uint8_t(variable ? 0xF9 : 0xF8), 0xC9, 0x18};
    append(f, flac_coded_number(number));
    f.push_back(flac_crc8(f));
    append(f, payload);
    const uint16_t crc = flac_crc16(f);
    append(f, {uint8_t(crc >> 8), uint8_t(crc)});
    return f;
}

// A metadata block header and body.
inline std::vector<uint8_t> flac_block(uint8_t type, const std::vector<uint8_t>& body, bool last) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> out{uint8_t((last ? 0x80 : 0) | type), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    append(out, body);
    return out;
}

// STREAMINFO: block sizes 4096, 44.1 kHz, stereo, 16 bits, the given total samples.
inline std::vector<uint8_t> flac_streaminfo(uint64_t total, uint32_t rate = 44100) {
    std::vector<uint8_t> s{0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
    const uint64_t packed = uint64_t{rate} << 44 | uint64_t{1} << 41 | uint64_t{15} << 36 | (total & 0xF'FFFF'FFFF);
    for (int i = 7; i >= 0; --i) s.push_back(uint8_t(packed >> (8 * i)));
    s.resize(34, 0);
    return s;
}

// "fLaC", STREAMINFO, the given further blocks (the last one flagged), then the frames.
inline std::vector<uint8_t> flac_file(uint64_t total, const std::vector<std::vector<uint8_t>>& frames,
                                      const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& blocks = {}) {
    std::vector<uint8_t> out = bytes("fLaC");
    append(out, flac_block(0, flac_streaminfo(total), blocks.empty()));
    for (size_t i = 0; i < blocks.size(); ++i) append(out, flac_block(blocks[i].first, blocks[i].second, i + 1 == blocks.size()));
    for (const auto& f : frames) append(out, f);
    return out;
}

// A payload that holds no 0xFF byte, so no false frame sync.
inline std::vector<uint8_t> flac_payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
    return p;
}

}  // namespace kwz::demux::testing
