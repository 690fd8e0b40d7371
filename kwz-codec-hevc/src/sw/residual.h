#pragma once
// residual_coding(): coefficient levels of one transform block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::residual {

// Decodes the levels of a 2^log2_size block of component ci into the scratch coefficient block
// (which must be all zero), clamped to 16 bits.
Result<ctu::CoeffInfo> residual_coding(ctu::CtuContext& c, int log2_size, int ci, int scan_idx);

}  // namespace kwz::hevc::residual
