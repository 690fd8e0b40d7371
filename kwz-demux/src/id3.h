#pragma once
// ID3v2 (versions 2.2 to 2.4) and ID3v1 tags read from bytes already in memory into the tag
// record. These readers never fail: damage only leaves fields unset.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-demux/src/tags.h"

namespace kwz::demux::id3 {

// The whole size of the ID3v2 tag whose 10-byte header this is (header and footer
// included), or none when the bytes are no such header.
std::optional<uint64_t> v2_tag_size(std::span<const uint8_t> header);

// A whole ID3v2 tag, starting at its 10-byte header.
void read_v2(std::span<const uint8_t> tag, Tags& tags);
// A 128-byte ID3v1 tag at the start of `bytes`.
void read_v1(std::span<const uint8_t> bytes, Tags& tags);

// The bytes with every 0x00 that directly follows a 0xFF removed.
std::vector<uint8_t> remove_unsynchronisation(std::span<const uint8_t> bytes);
// An encoding byte and a text: decoded, trimmed; none when empty.
std::optional<std::string> text_frame_value(std::span<const uint8_t> data);
// bytes[start, end) up to the first 0x00, as ISO-8859-1, trimmed; none when empty.
std::optional<std::string> latin1_field(std::span<const uint8_t> bytes, size_t start, size_t end);
// The name of an ID3v1 genre index; none from 192 up.
std::optional<std::string_view> genre_name(uint32_t index);

}  // namespace kwz::demux::id3
