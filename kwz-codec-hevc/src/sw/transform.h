#pragma once
// Scaling, inverse transforms and reconstruction of one transform block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::transform {

// Turns the levels in the scratch block into residual samples, adds them to the prediction in
// the plane of component ci at (x, y), and leaves the scratch block all zero again.
void reconstruct_residual(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size,
                          const ctu::CoeffInfo& info);

}  // namespace kwz::hevc::transform
