#pragma once
// Inter macroblocks: the macroblock layer of P and B macroblocks, skipped macroblocks, motion
// vector prediction and direct prediction.
#include <cstdint>
#include <cstring>

#include "kwz-codec-h264/src/bit_reader.h"
#include "kwz-codec-h264/src/decoder/cabac.h"
#include "kwz-codec-h264/src/decoder/mb_cursor.h"

namespace kwz::h264 {

struct Mv32 {
    int32_t x = 0;
    int32_t y = 0;
};

namespace mvpred {

// shape: 1 16x8, 2 8x16, 0 anything else.
Mv32 predict_mv(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape);
// The motion vector of a P_Skip macroblock (list 0, reference 0).
Mv32 predict_p_skip(const MbCursor& m);

}  // namespace mvpred

namespace direct {

// Both lists' motion of the 8x8 blocks in `mask` (bit k: block k in raster order).
Result<void> predict_direct(MbCursor& m, int mask);

}  // namespace direct

namespace inter_mb {

int ref_idx_at(const MbCursor& m, int list, int x, int y);

// Both writers take a base pointer once (byte stores could alias the vectors' own pointers)
// and store each row of a partition at once: partitions are 1, 2 or 4 blocks wide.
inline int32_t set_partition_ref(MbCursor& m, int list, int x, int y, int width, int height, int ref_idx) {
    const int32_t id = ref_idx < 0 ? -1 : static_cast<int32_t>((*m.ref_list[list])[ref_idx].pic_id);
    MotionField& f = *m.motion;
    const int x8 = x / 2, y8 = y / 2;
    const bool pair = (x + width + 1) / 2 - x8 == 2;
    const int rows = (y + height + 1) / 2 - y8;
    const size_t stride = 2 * f.width_mbs, at = m.ref_at + y8 * stride + x8;
    int8_t* idx = f.ref_idx[list].data() + at;
    int32_t* pic = f.ref_pic[list].data() + at;
    const auto ref = static_cast<int8_t>(ref_idx);
    for (int j = 0; j < rows; ++j, idx += stride, pic += stride) {
        idx[0] = ref;
        pic[0] = id;
        if (pair) {
            idx[1] = ref;
            pic[1] = id;
        }
    }
    return id;
}

inline void set_partition_mv(MbCursor& m, int list, int x, int y, int width, int height, Mv32 mv) {
    const uint32_t one = static_cast<uint16_t>(mv.x) | static_cast<uint32_t>(static_cast<uint16_t>(mv.y)) << 16;
    const uint64_t two = one * 0x100000001ull;
    MotionField& f = *m.motion;
    const size_t stride = 4 * f.width_mbs;
    MotionVector* row = f.mv[list].data() + m.mv_at + y * stride + x;
    for (int j = 0; j < height; ++j, row += stride) {
        if (width == 1) {
            std::memcpy(static_cast<void*>(row), &one, 4);
            continue;
        }
        std::memcpy(static_cast<void*>(row), &two, 8);
        if (width == 4) std::memcpy(static_cast<void*>(row + 2), &two, 8);
    }
}

Result<void> skip_motion(MbCursor& m);
Result<void> read_inter_macroblock(MbCursor& m, BitReader& r, int mb_type);
Result<void> read_inter_macroblock(MbCursor& m, Cabac& e, int mb_type);

}  // namespace inter_mb
}  // namespace kwz::h264
