#pragma once
// The deblocking filter, a range of CTB rows at a time.
#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc::deblock {

// Filters the edges of CTB rows [first, end), which must be decoded, after the rows before
// them: vertical edges, then horizontal ones (which reach three lines into the row above).
void filter_rows(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, sw::Workspace& ws,
                 uint32_t first, uint32_t end);

}  // namespace kwz::hevc::deblock
