#pragma once
// Hand-built RIFF WAVE files for tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "id3_builder.h"

namespace kwz::demux::testing {

inline void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A chunk with an explicit size field (which may differ from the body), padded when odd.
inline std::vector<uint8_t> riff_chunk(std::string_view id, const std::vector<uint8_t>& body, std::optional<uint32_t> size = {}) {
    std::vector<uint8_t> out = bytes(id);
    put_le(out, size.value_or(static_cast<uint32_t>(body.size())), 4);
    append(out, body);
    if (body.size() % 2) out.push_back(0);
    return out;
}

inline std::vector<uint8_t> fmt_body(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> out;
    put_le(out, format, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, uint64_t{rate} * channels * bits / 8, 4);
    put_le(out, channels * bits / 8, 2);
    put_le(out, bits, 2);
    return out;
}

// WAVE_FORMAT_EXTENSIBLE: 40 bytes with the sub-format code first in the GUID.
inline std::vector<uint8_t> extensible_body(uint16_t sub_format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> out = fmt_body(0xFFFE, channels, rate, bits);
    put_le(out, 22, 2);
    put_le(out, bits, 2);
    put_le(out, 3, 4);
    put_le(out, sub_format, 2);
    out.resize(40, 0x11);
    return out;
}

inline std::vector<uint8_t> riff_file(std::string_view form, std::initializer_list<std::vector<uint8_t>> chunks) {
    std::vector<uint8_t> out = bytes(form);
    put_le(out, 0, 4);
    append(out, bytes("WAVE"));
    for (const auto& c : chunks) append(out, c);
    return out;
}

// Sample frames whose bytes count up, so each frame can be recognised.
inline std::vector<uint8_t> counting_samples(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return out;
}

}  // namespace kwz::demux::testing
