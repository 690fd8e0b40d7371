#pragma once
// Intra sample prediction of one transform block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::intra {

// Writes the prediction of the 2^log2_size block of component ci at (x, y) (in that
// component's samples) into the picture plane.
void predict(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size, int mode);

// The prediction from prepared reference samples: left[0] and top[0] are the corner p[-1][-1],
// left[1 + i] = p[-1][i] and top[1 + i] = p[i][-1] for i < 2N.
// The references are 16-bit whatever the sample type.
template <class Pixel>
void predict_from_references(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top,
                             int log2_size, int mode, bool luma, bool filter_edges, int bit_depth);

}  // namespace kwz::hevc::intra
