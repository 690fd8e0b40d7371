#pragma once
// Fills the vector entries of a kernel table (only for CPUs that have the instructions).
#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::dsp {

void fill_avx2(Table& t);

}  // namespace kwz::hevc::dsp
