#pragma once
// CAVLC code tables and residual blocks.
#include <cstdint>

#include "kwz-codec-h264/src/bit_reader.h"
#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264::cavlc {

Result<uint32_t> read_vlc(const tables::VlcTable& table, BitReader& r);

// Decodes residual_block_cavlc() into levels[0..max_num_coeff) (cleared first) and returns
// TotalCoeff. nC -1 is chroma DC.
Result<int> residual_block(BitReader& r, int nc, int max_num_coeff, int32_t* levels);

// ref_idx as te(v) for a list of n >= 2 entries.
Result<uint32_t> read_ref_idx(BitReader& r, uint32_t n);

}  // namespace kwz::h264::cavlc
