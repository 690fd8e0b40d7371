#pragma once
// Hand-built ID3 tags for tests, including the forms no Debian tool writes (version 2.2,
// unsynchronisation, footers, grouped frames).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::demux::testing {

inline std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// (resize and copy: g++ 12 at -O3 warns falsely about inserts into small vectors)
inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    const size_t at = out.size();
    out.resize(at + more.size());
    if (!more.empty()) std::memcpy(out.data() + at, more.data(), more.size());
}

inline std::vector<uint8_t> syncsafe(uint32_t value) {
    return {uint8_t(value >> 21 & 0x7F), uint8_t(value >> 14 & 0x7F), uint8_t(value >> 7 & 0x7F), uint8_t(value & 0x7F)};
}

// A text frame body: encoding byte, then the text.
inline std::vector<uint8_t> id3_text(std::string_view text, uint8_t encoding = 3) {
    std::vector<uint8_t> data{encoding};
    append(data, bytes(text));
    return data;
}

// One frame with the header of the tag's major version (4 uses a syncsafe size).
inline std::vector<uint8_t> id3_frame(uint8_t version, std::string_view id, const std::vector<uint8_t>& data,
                                      uint8_t format_flags = 0) {
    std::vector<uint8_t> out = bytes(id);
    const uint32_t n = static_cast<uint32_t>(data.size());
    if (version == 2) {
        append(out, {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    } else {
        append(out, version == 4 ? syncsafe(n) : std::vector<uint8_t>{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        append(out, {0, format_flags});
    }
    append(out, data);
    return out;
}

inline std::vector<uint8_t> concat_frames(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) append(out, p);
    return out;
}

// A whole tag around a body; a version 4 tag with flag 0x10 gets its footer.
inline std::vector<uint8_t> id3_tag(uint8_t version, uint8_t flags, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = bytes("ID3");
    append(out, {version, 0, flags});
    append(out, syncsafe(static_cast<uint32_t>(body.size())));
    append(out, body);
    if (version == 4 && (flags & 0x10)) {
        append(out, bytes("3DI"));
        append(out, {version, 0, flags});
        append(out, syncsafe(static_cast<uint32_t>(body.size())));
    }
    return out;
}

// A 128-byte ID3v1 trailer.
inline std::vector<uint8_t> id3v1(std::string_view title, std::string_view year, uint8_t byte125, uint8_t byte126,
                                  uint8_t genre) {
    std::vector<uint8_t> out(128, 0);
    std::copy(title.begin(), title.end(), out.begin() + 3);
    std::copy(year.begin(), year.end(), out.begin() + 93);
    out[0] = 'T', out[1] = 'A', out[2] = 'G';
    out[125] = byte125;
    out[126] = byte126;
    out[127] = genre;
    return out;
}

}  // namespace kwz::demux::testing
