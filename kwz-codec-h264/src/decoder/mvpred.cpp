#include "kwz-codec-h264/src/decoder/inter_mb.h"

#include <algorithm>
#include <cstddef>

namespace kwz::h264::mvpred {
namespace {

int block_index(int x, int y) { return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2; }

int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

NeighbourMotion neighbour_motion(const MbCursor& m, int list, int x, int y, int current_block) {
    if (x >= 0 && x <= 3 && y >= 0 && y <= 3) {
        if (block_index(x, y) >= current_block) return {};
    } else {
        const Neighbour* n = nullptr;
        if (y == -1) n = x == -1 ? &m.d : x <= 3 ? &m.b : x == 4 ? &m.c : nullptr;
        else if (x == -1 && y <= 3) n = &m.a;
        if (!n || !n->available) return {};
    }
    // The picture-wide arrays hold a neighbour's blocks at signed offsets from this
    // macroblock's first block: no neighbour address to take apart.
    const MotionField& f = *m.motion;
    const auto width = static_cast<ptrdiff_t>(f.width_mbs);
    const auto r = static_cast<ptrdiff_t>(f.ref_index(m.mb_x, m.mb_y, 0, 0)) + (y >> 1) * 2 * width + (x >> 1);
    int ref = f.ref_idx[list][static_cast<size_t>(r)];
    if (ref < 0) return {true, -1, {}};
    const auto i = static_cast<ptrdiff_t>(f.mv_index(m.mb_x, m.mb_y, 0, 0)) + y * 4 * width + x;
    MotionVector v = f.mv[list][static_cast<size_t>(i)];
    return {true, ref, {v.x, v.y}};
}

Mv32 predict_mv(const MbCursor& m, int list, int ref_idx, int x, int y, int width, int shape) {
    int cur = block_index(x, y);
    NeighbourMotion a = neighbour_motion(m, list, x - 1, y, cur);
    NeighbourMotion b = neighbour_motion(m, list, x, y - 1, cur);
    NeighbourMotion c = neighbour_motion(m, list, x + width, y - 1, cur);
    if (!c.available) c = neighbour_motion(m, list, x - 1, y - 1, cur);
    if (shape == 1) {
        if (y == 0 && b.ref_idx == ref_idx) return b.mv;
        if (y != 0 && a.ref_idx == ref_idx) return a.mv;
    } else if (shape == 2) {
        if (x == 0 && a.ref_idx == ref_idx) return a.mv;
        if (x != 0 && c.ref_idx == ref_idx) return c.mv;
    }
    if (!b.available && !c.available && a.available) b = c = a;
    int matches = (a.ref_idx == ref_idx) + (b.ref_idx == ref_idx) + (c.ref_idx == ref_idx);
    if (matches == 1) {
        if (a.ref_idx == ref_idx) return a.mv;
        if (b.ref_idx == ref_idx) return b.mv;
        return c.mv;
    }
    return {median(a.mv.x, b.mv.x, c.mv.x), median(a.mv.y, b.mv.y, c.mv.y)};
}

}  // namespace kwz::h264::mvpred
