#pragma once
// Inter sample prediction of one prediction block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::inter {

// Interpolates and weights the prediction of the block at (x, y) in luma samples from the motion
// m, writing it into the three planes of the picture being decoded.
Result<void> predict(ctu::CtuContext& c, uint32_t x, uint32_t y, int w, int h, const PuMotion& m);

}  // namespace kwz::hevc::inter
