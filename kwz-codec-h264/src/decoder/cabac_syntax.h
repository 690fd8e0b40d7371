#pragma once
// CABAC syntax elements of the slice data and the macroblock layer.
#include <climits>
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
// Both components of the mvd of the partition whose top-left 4x4 block is (x4, y4), in one call
// on one copy of the engine; x is kMvdOutOfRange where either value does not fit. Plain numbers
// come back in a register, a result object through memory.
struct MvdPair {
    int32_t x, y;
};
inline constexpr int32_t kMvdOutOfRange = INT32_MIN;
MvdPair decode_mvd(Cabac& e, const MbCursor& m, int list, int x4, int y4);
// The coefficients of a coded block, whose number follows from its category (4:2:0). The
// readers return the count, or one of these errors: a plain number comes back in a register,
// a result object through memory, once per block.
inline constexpr int kBlockOutOfRange = -1;  // a level does not fit
inline constexpr int kBlockPastEnd = -2;     // the bins ran past the end of the data
// A DC block (cat 0 or 3): scan positions (increasing) and levels.
int decode_dc_block(Cabac& e, int cat, uint8_t* positions, int32_t* levels);
// An AC, 4x4 or 8x8 block, its levels stored dequantised; on an error the block is left zero.
int decode_residual_block(Cabac& e, int cat, const LevelSink& sink);
// The error of a block reader's negative result.
Result<int> block_error(int code);
// A block reader's count, or its error.
[[gnu::always_inline]] inline Result<int> block_result(int count) { return count >= 0 ? Result<int>(count) : block_error(count); }

// The neighbour macroblock's record, or null when not available.
inline const MbInfo* nb(const MbCursor& m, const Neighbour& n) { return n.available ? &m.at(n.addr) : nullptr; }

// The fixed properties of a block category (4:2:0): its number of coefficients and the first
// context of its coded_block_flag, significance, last-significance and level bins. As
// compile-time constants they leave the decoding loops registers for the engine.
template <int Cat>
struct Category {
    static constexpr int kCbfOffset[5] = {0, 4, 8, 12, 16};
    static constexpr int kSigOffset[5] = {0, 15, 29, 44, 47};
    static constexpr int kLevelOffset[5] = {0, 10, 20, 30, 39};

    static constexpr int kCoeffs = Cat == 5 ? 64 : Cat == 3 ? 4 : Cat == 1 || Cat == 4 ? 15 : 16;
    static constexpr int kCbf = Cat == 5 ? -1 : 85 + kCbfOffset[Cat];
    static constexpr int kSig = Cat == 5 ? 402 : 105 + kSigOffset[Cat];
    static constexpr int kLast = Cat == 5 ? 417 : 166 + kSigOffset[Cat];
    static constexpr int kLevel = Cat == 5 ? 426 : 227 + kLevelOffset[Cat];
};

// condTermFlagA + 2 * condTermFlagB of coded_block_flag. Luma 4x4 blocks read the neighbours'
// non-zero bit masks; chroma AC blocks their counts.
template <int Cat>
[[gnu::always_inline]] inline int coded_block_flag_inc(const MbCursor& m, int block) {
    const MbInfo& cur = m.at(m.mb_addr);
    const int unavailable = cur.mb_flags & kMbIntra ? 1 : 0;
    // A neighbour macroblock's flag: unavailable ones follow the current one, PCM ones are coded.
    auto outside = [&](const Neighbour& n, auto coded) {
        const MbInfo* o = nb(m, n);
        return !o ? unavailable : (o->mb_flags & kMbPcm) ? 1 : coded(*o);
    };
    if constexpr (Cat == 0 || Cat == 3) {
        const int bit = Cat == 0 ? 0 : 1 + block;
        auto dc = [=](const MbInfo& o) { return (o.dc_coded >> bit) & 1; };
        return outside(m.a, dc) + 2 * outside(m.b, dc);
    } else if constexpr (Cat == 1 || Cat == 2) {
        auto luma = [](const MbInfo& o, int k) { return (o.nonzero_mask >> k) & 1; };
        int a = (block & 3) ? luma(cur, block - 1) : outside(m.a, [&](const MbInfo& o) { return luma(o, block + 3); });
        int b = block >= 4 ? luma(cur, block - 4) : outside(m.b, [&](const MbInfo& o) { return luma(o, block + 12); });
        return a + 2 * b;
    } else {
        auto chroma = [](const MbInfo& o, int k) { return o.total_coeff_chroma[k] != 0 ? 1 : 0; };
        int a = (block & 1) ? chroma(cur, block - 1) : outside(m.a, [&](const MbInfo& o) { return chroma(o, block + 1); });
        int b = (block & 2) ? chroma(cur, block - 2) : outside(m.b, [&](const MbInfo& o) { return chroma(o, block + 2); });
        return a + 2 * b;
    }
}

// coded_block_flag of a block of categories 0 to 4 (8x8 blocks have none): block 0 for cat 0,
// the component for cat 3, the raster 4x4 index for cats 1 and 2, component * 4 + 2 * row +
// column for cat 4. Inline: the residual reader's categories are constants at most places, and
// the flag costs one decision where the block is not coded.
[[gnu::always_inline]] inline int decode_coded_block_flag(Cabac& e, const MbCursor& m, int cat, int block) {
    auto flag = [&]<int Cat>() { return e.decode_decision(Category<Cat>::kCbf + coded_block_flag_inc<Cat>(m, block)); };
    switch (cat) {
    case 0: return flag.operator()<0>();
    case 1: return flag.operator()<1>();
    case 2: return flag.operator()<2>();
    case 3: return flag.operator()<3>();
    default: return flag.operator()<4>();
    }
}

}  // namespace kwz::h264::cabac_syntax
