#pragma once
// MP3 files: a fresh ID3v2.4 tag in front of the audio, and the ID3v1 trailer, when there
// is one, updated in place.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite::id3 {

// Where the bytes behind an ID3v2 tag at the start of `file` begin: its 10-byte header, the
// body its size gives and, with `footer`, 10 more. The file must be at least 10 bytes.
Result<size_t> tag_end(std::span<const uint8_t> file, bool footer);

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit);

}  // namespace kwz::tagwrite::id3
