#pragma once
// FLAC files: the Vorbis comment block and the PICTURE blocks are rewritten, every other
// metadata block and the audio frames are copied.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite::flac {

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit);

}  // namespace kwz::tagwrite::flac
