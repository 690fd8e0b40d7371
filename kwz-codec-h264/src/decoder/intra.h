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
// The neighbour samples of the n x n block whose first sample is `at` (top_n of them above),
// as far as `avail` has them; 128 where it has not.
Edges gather(const uint8_t* at, size_t stride, int n, int top_n, int avail);

// Reference sample filtering of Intra_8x8 (top holds 16 samples, the last 8 already
// substituted when above right is missing).
Edges filter_8x8_neighbours(const Edges& e, int avail);

// The filtered neighbours of the 8x8 block at `at`, its above right samples taken where
// `above_right` (else the last above one repeated): gathered, then filtered. The plain form,
// and the SSE2 one where the build has SSE2 (else the plain one again), which reads the picture
// straight into registers.
Edges filtered_8x8_edges_plain(const uint8_t* at, size_t stride, int avail, bool above_right);
Edges filtered_8x8_edges(const uint8_t* at, size_t stride, int avail, bool above_right);

}  // namespace kwz::h264::intra
