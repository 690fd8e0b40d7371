#pragma once
// The residual of a macroblock in both entropy modes, dequantised while it is read, and the
// quantiser update.
#include <cstdint>

#include "kwz-codec-h264/src/bit_reader.h"
#include "kwz-codec-h264/src/decoder/cabac.h"
#include "kwz-codec-h264/src/decoder/level_sink.h"
#include "kwz-codec-h264/src/decoder/mb_cursor.h"

namespace kwz::h264 {

// Coefficient block readers of the two entropy modes behind one shape: each returns the
// number of non-zero levels with their scan positions (from the block's first coded
// position) and values, or stores them dequantised through a sink.
struct CavlcBlocks {
    static constexpr bool kCabac = false;
    BitReader& r;
    Result<int> block(MbCursor& m, int cat, int index, int max_num_coeff, uint8_t* positions, int32_t* levels);
    Result<int> block(MbCursor& m, int cat, int index, int max_num_coeff, const LevelSink& sink);
};

struct CabacBlocks {
    static constexpr bool kCabac = true;
    Cabac& e;
    Result<int> block(MbCursor& m, int cat, int index, int max_num_coeff, uint8_t* positions, int32_t* levels);
    Result<int> block(MbCursor& m, int cat, int index, int max_num_coeff, const LevelSink& sink);
};

namespace entropy {

// Applies mb_qp_delta (checking its range) to the running QP.
Result<void> apply_qp_delta(MbCursor& m, int32_t delta);
Result<void> read_mb_qp_delta(MbCursor& m, BitReader& r);

template <class Blocks>
Result<void> read_residual(MbCursor& m, Blocks& blocks, bool is_intra, int cbp, bool transform_8x8, bool is_intra16x16);

extern template Result<void> read_residual<CavlcBlocks>(MbCursor&, CavlcBlocks&, bool, int, bool, bool);
extern template Result<void> read_residual<CabacBlocks>(MbCursor&, CabacBlocks&, bool, int, bool, bool);

}  // namespace entropy
}  // namespace kwz::h264
