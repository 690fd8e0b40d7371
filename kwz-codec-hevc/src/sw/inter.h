#pragma once
// Inter sample prediction of one prediction block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::inter {

// Interpolates and weights the prediction of the block at (x, y) in luma samples from the motion
// m, writing it into the three planes of the picture being decoded.
Result<void> predict(ctu::CtuContext& c, uint32_t x, uint32_t y, int w, int h, const PuMotion& m);

// Copies the area_w x area_h area at (left, top) of the plane into out (rows edge_stride apart)
// with its coordinates clamped into the plane, for reference areas that reach past an edge.
inline constexpr ptrdiff_t edge_stride = 80;
template <class Pixel>
void copy_clamped(const Plane& ref, Pixel* out, int32_t left, int32_t top, int area_w, int area_h);

}  // namespace kwz::hevc::inter
