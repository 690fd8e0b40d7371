#pragma once
// Inter macroblocks: the macroblock layer of P and B macroblocks, skipped macroblocks, motion
// vector prediction and direct prediction.
#include <cstdint>

#include "kwz-codec-h264/src/bit_reader.h"
#include "kwz-codec-h264/src/decoder/cabac.h"
#include "kwz-codec-h264/src/decoder/mb_cursor.h"

namespace kwz::h264 {

struct Mv32 {
    int32_t x = 0;
    int32_t y = 0;
};

namespace mvpred {

struct NeighbourMotion {
    bool available = false;
    int32_t ref_idx = -1;
    Mv32 mv;
};

NeighbourMotion neighbour_motion(const MbCursor& m, int list, int x, int y, int current_block);
// shape: 1 16x8, 2 8x16, 0 anything else.
Mv32 predict_mv(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape);

}  // namespace mvpred

namespace direct {

// Both lists' motion of the 8x8 blocks in `mask` (bit k: block k in raster order).
Result<void> predict_direct(MbCursor& m, int mask);

}  // namespace direct

namespace inter_mb {

int ref_idx_at(const MbCursor& m, int list, int x, int y);
int32_t set_partition_ref(MbCursor& m, int list, int x, int y, int width, int height, int ref_idx);
void set_partition_mv(MbCursor& m, int list, int x, int y, int width, int height, Mv32 mv);
Result<void> skip_motion(MbCursor& m);
Result<void> read_inter_macroblock(MbCursor& m, BitReader& r, int mb_type);
Result<void> read_inter_macroblock(MbCursor& m, Cabac& e, int mb_type);

}  // namespace inter_mb
}  // namespace kwz::h264
