#pragma once
// The Vorbis comment list of FLAC files and Ogg Vorbis, Opus and FLAC streams.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-demux/src/tags.h"

namespace kwz::demux::tags {

// A comment list starting at its vendor length (little-endian fields). Never fails:
// damage only leaves fields unset. Pictures in METADATA_BLOCK_PICTURE comments fill the
// cover when none is set yet.
void read_vorbis_comments(std::span<const uint8_t> bytes, Tags& tags);

// Base64 of either alphabet ("+/" or "-_"), ignoring every other character; stops once more
// than `limit` bytes have been produced.
std::vector<uint8_t> decode_base64(std::string_view text, size_t limit);

}  // namespace kwz::demux::tags
