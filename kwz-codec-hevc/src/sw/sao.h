#pragma once
// Sample adaptive offset over a whole picture.
#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc::sao {

void filter_picture(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, sw::Workspace& ws);

}  // namespace kwz::hevc::sao
