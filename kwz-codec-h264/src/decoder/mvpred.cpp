#include "kwz-codec-h264/src/decoder/mvpred.h"

namespace kwz::h264::mvpred {
namespace {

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

}  // namespace

Mv32 predict_mv(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape) {
    // Whole-width partitions at the top left (16x16, the upper 16x8) are the common case:
    // their neighbours are all outside the macroblock.
    if (x == 0 && y == 0 && width == 4) return predict(m, list, ref_idx, 0, 0, 4, shape);
    return predict(m, list, ref_idx, x, y, width, shape);
}

Mv32 predict_p_skip(const MbCursor& m) {
    if (!m.a.available || !m.b.available) return {};
    NeighbourMotion a = motion_at(m, 0, -1, 0, 0);
    NeighbourMotion b = motion_at(m, 0, 0, -1, 0);
    auto still = [](const NeighbourMotion& n) { return n.ref_idx == 0 && n.mv.x == 0 && n.mv.y == 0; };
    if (still(a) || still(b)) return {};
    return median_of(0, a, b, above_right(m, 0, 0, 0, 4, 0));
}

}  // namespace kwz::h264::mvpred
