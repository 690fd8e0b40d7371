#pragma once
// CABAC syntax elements of the slice data and the macroblock layer.
#include <cstdint>

#include "kwz-codec-h264/src/decoder/cabac.h"
#include "kwz-codec-h264/src/decoder/level_sink.h"
#include "kwz-codec-h264/src/decoder/mb_cursor.h"

namespace kwz::h264::cabac_syntax {

int decode_mb_skip_flag(Cabac& e, const MbCursor& m);
// mb_type of the slice's type: I 0..25, P 0..30, B 0..48.
int decode_mb_type(Cabac& e, const MbCursor& m);
int decode_sub_mb_type(Cabac& e, const MbCursor& m);
int decode_transform_8x8_flag(Cabac& e, const MbCursor& m);
// (prev_intra_pred_mode_flag, rem_intra_pred_mode)
std::pair<int, int> decode_intra_pred_mode(Cabac& e);
int decode_intra_chroma_pred_mode(Cabac& e, const MbCursor& m);
int decode_coded_block_pattern(Cabac& e, const MbCursor& m);
Result<int> decode_mb_qp_delta(Cabac& e, const MbCursor& m);
Result<uint32_t> decode_ref_idx(Cabac& e, const MbCursor& m, int list, int x8, int y8);
Result<int32_t> decode_mvd(Cabac& e, const MbCursor& m, int list, int component, int x4, int y4);
// coded_block_flag of a block of categories 0 to 4 (8x8 blocks have none): block 0 for cat 0,
// the component for cat 3, the raster 4x4 index for cats 1 and 2, component * 4 + 2 * row +
// column for cat 4.
int decode_coded_block_flag(Cabac& e, const MbCursor& m, int cat, int block);
// The coefficients of a coded block, whose number follows from its category (4:2:0).
// A DC block (cat 0 or 3): scan positions (increasing) and levels; returns the count.
Result<int> decode_dc_block(Cabac& e, int cat, uint8_t* positions, int32_t* levels);
// An AC, 4x4 or 8x8 block, its levels stored dequantised; on an error the block is left zero.
Result<int> decode_residual_block(Cabac& e, int cat, const LevelSink& sink);

}  // namespace kwz::h264::cabac_syntax
