#pragma once
// Video files in the library: their probe results and posters.
#include <cstdint>
#include <string_view>

#include "kwz-library/src/index/model.h"

namespace kwz::library {

// The key of a video's poster, from the file's identity: stable across runs, new when the
// file changes, never 0 or 1.
ArtKey video_poster_key(uint16_t root, std::string_view rel_path, uint64_t mtime, uint64_t size);

}  // namespace kwz::library
