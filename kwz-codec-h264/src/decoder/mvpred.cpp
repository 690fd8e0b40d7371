/*
 * Predicts motion vectors from the blocks to the left, above and above right. predict_mv only
 * picks a copy of predict compiled for the position, so the result is the same whichever copy
 * runs.
 */
#include "kwz-codec-h264/src/decoder/mvpred.h"

namespace kwz::h264::mvpred {
namespace {

// Blocks of this macroblock numbered cur or higher are not yet decoded and count as unavailable.
// Shape 1 prefers the block above for the upper half and the left one for the lower; shape 2
// prefers left for the left half and above right for the right. If the preferred block uses
// another reference, the median decides.
[[gnu::always_inline]] inline Mv32 predict(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape) {
    int cur = block_index(x, y);
    NeighbourMotion a = motion_at(m, list, x - 1, y, cur);
    NeighbourMotion b = motion_at(m, list, x, y - 1, cur);
    NeighbourMotion c = above_right(m, list, x, y, width, cur);
    if (shape == 1) {
        if (y == 0 && b.ref_idx == ref_idx) return b.mv;
        if (y != 0 && a.ref_idx == ref_idx) return a.mv;
    } else if (shape == 2) {
        if (x == 0 && a.ref_idx == ref_idx) return a.mv;
        if (x != 0 && c.ref_idx == ref_idx) return c.mv;
    }
    return median_of(ref_idx, a, b, c);
}

template <int X, int Y, int Width>
Mv32 predict_at(const MbCursor& m, int list, int ref_idx, int shape) {
    return predict(m, list, ref_idx, X, Y, Width, shape);
}

}  // namespace

// Partitions 16 and 8 wide (all but the 4x4 and 4x8 ones) each take the copy made for their
// position, with the choice of neighbours folded away; the narrow ones share one.
Mv32 predict_mv(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape) {
    if (width == 4) {
        if (y == 0) return predict_at<0, 0, 4>(m, list, ref_idx, shape);
        if (y == 2) return predict_at<0, 2, 4>(m, list, ref_idx, shape);
    } else if (width == 2 && (x == 0 || x == 2)) {
        // Numbers the eight positions row by row: x = 2, y = 3 gives 7.
        switch (2 * y + x / 2) {
        case 0: return predict_at<0, 0, 2>(m, list, ref_idx, shape);
        case 1: return predict_at<2, 0, 2>(m, list, ref_idx, shape);
        case 2: return predict_at<0, 1, 2>(m, list, ref_idx, shape);
        case 3: return predict_at<2, 1, 2>(m, list, ref_idx, shape);
        case 4: return predict_at<0, 2, 2>(m, list, ref_idx, shape);
        case 5: return predict_at<2, 2, 2>(m, list, ref_idx, shape);
        case 6: return predict_at<0, 3, 2>(m, list, ref_idx, shape);
        case 7: return predict_at<2, 3, 2>(m, list, ref_idx, shape);
        default: break;
        }
    }
    return predict(m, list, ref_idx, x, y, width, shape);
}

// The vector is zero when the left or upper macroblock is unavailable, or when either neighbour
// has reference 0 and a zero vector. Otherwise it is the median prediction for reference 0 over
// the full width.
Mv32 predict_p_skip(const MbCursor& m) {
    if (!m.a.available || !m.b.available) return {};
    NeighbourMotion a = motion_at(m, 0, -1, 0, 0);
    NeighbourMotion b = motion_at(m, 0, 0, -1, 0);
    auto still = [](const NeighbourMotion& n) { return n.ref_idx == 0 && n.mv.x == 0 && n.mv.y == 0; };
    if (still(a) || still(b)) return {};
    return median_of(0, a, b, above_right(m, 0, 0, 0, 4, 0));
}

}  // namespace kwz::h264::mvpred
