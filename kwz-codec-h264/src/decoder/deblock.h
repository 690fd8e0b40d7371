#pragma once
// The loop filter of one plane of a reconstructed picture.
#include <cstdint>

#include "kwz-codec-h264/src/decoder/picture.h"

namespace kwz::h264::deblock {

void filter_plane(int plane, uint8_t* samples, uint64_t stride, const ParsedPicture& picture);

}  // namespace kwz::h264::deblock
