#pragma once
// Intra prediction of luma (4x4, 8x8, 16x16) and chroma (8x8) blocks from gathered
// neighbour samples.
#include <cstddef>
#include <cstdint>

#include "kwz-codec-h264/src/result.h"

namespace kwz::h264::intra {

enum Avail : int { kAbove = 1, kLeft = 2, kCorner = 4 };

// Neighbour samples of a block: top[0..2n) (above and above right), left[0..n), corner.
struct Edges {
    uint8_t top[16];
    uint8_t left[16];
    uint8_t corner;
};

// The directional modes 3..8 of an n x n block (n 4 or 8) over samples p(x, -1) = T(x),
// p(-1, y) = L(y), p(-1, -1) = corner, sample by sample as the equations read: the twin the
// faster forms prediction uses are tested against.
void directional(uint8_t* dst, size_t stride, int n, int mode, const Edges& e);

Result<void> predict_4x4(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail);
Result<void> predict_8x8(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail);
Result<void> predict_16x16(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail);
Result<void> predict_chroma(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail);
// Reference sample filtering of Intra_8x8 (top holds 16 samples, the last 8 already
// substituted when above right is missing): the plain form, and the SSE2 one where the build
// has SSE2 (else the plain one again).
Edges filter_8x8_neighbours_plain(const Edges& e, int avail);
Edges filter_8x8_neighbours(const Edges& e, int avail);

}  // namespace kwz::h264::intra
