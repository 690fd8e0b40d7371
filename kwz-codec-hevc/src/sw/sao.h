#pragma once
// Sample adaptive offset, a range of CTB rows at a time.
#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc::sao {

// Applies SAO to CTB rows [first, end), after the rows before them; the rows and the one below
// them must be deblocked.
void filter_rows(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, sw::Workspace& ws,
                 uint32_t first, uint32_t end);

}  // namespace kwz::hevc::sao
