#pragma once
// Neighbour motion for motion vector prediction, inline for the callers that read it with
// constant block positions (the compiler then folds the choice of neighbour away).
#include <algorithm>
#include <cstddef>

#include "kwz-codec-h264/src/decoder/inter_mb.h"

namespace kwz::h264::mvpred {

inline int block_index(int x, int y) { return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2; }

inline int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

struct NeighbourMotion {
    bool available = false;
    int32_t ref_idx = -1;
    Mv32 mv;
};

// Inlined wherever the block position is a constant, so the neighbour choice folds away.
[[gnu::always_inline]] inline NeighbourMotion motion_at(const MbCursor& m, int list, int x, int y, int current_block) {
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
    const auto r = static_cast<ptrdiff_t>(m.ref_at) + (y >> 1) * 2 * width + (x >> 1);
    int ref = f.ref_idx[list][static_cast<size_t>(r)];
    if (ref < 0) return {true, -1, {}};
    const auto i = static_cast<ptrdiff_t>(m.mv_at) + y * 4 * width + x;
    MotionVector v = f.mv[list][static_cast<size_t>(i)];
    return {true, ref, {v.x, v.y}};
}

// The median prediction of neighbours a, b and c (c already replaced by d when absent).
[[gnu::always_inline]] inline Mv32 median_of(int ref_idx, NeighbourMotion a, NeighbourMotion b, NeighbourMotion c) {
    if (!b.available && !c.available && a.available) b = c = a;
    int matches = (a.ref_idx == ref_idx) + (b.ref_idx == ref_idx) + (c.ref_idx == ref_idx);
    if (matches == 1) {
        if (a.ref_idx == ref_idx) return a.mv;
        if (b.ref_idx == ref_idx) return b.mv;
        return c.mv;
    }
    return {median(a.mv.x, b.mv.x, c.mv.x), median(a.mv.y, b.mv.y, c.mv.y)};
}

[[gnu::always_inline]] inline NeighbourMotion above_right(const MbCursor& m, int list, int x, int y, int width, int cur) {
    NeighbourMotion c = motion_at(m, list, x + width, y - 1, cur);
    return c.available ? c : motion_at(m, list, x - 1, y - 1, cur);
}

// Spatial direct's reference per list (the smallest the neighbours use, -1 for none) and,
// where there is one, the vector predicted for it: the neighbours are read once for both.
// Inline: returned through memory, the pair of references stalled the caller's load.
struct DirectNeighbours {
    int ref[2];
    Mv32 mv[2];
};

[[gnu::always_inline]] inline DirectNeighbours predict_spatial_direct(const MbCursor& m) {
    DirectNeighbours d;
    auto min_positive = [](int a, int b) { return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b); };
    // Unrolled: the two lists' branches go different ways.
#pragma GCC unroll 2
    for (int list = 0; list < 2; ++list) {
        NeighbourMotion a = motion_at(m, list, -1, 0, 0);
        NeighbourMotion b = motion_at(m, list, 0, -1, 0);
        NeighbourMotion c = above_right(m, list, 0, 0, 4, 0);
        const int ref = min_positive(a.ref_idx, min_positive(b.ref_idx, c.ref_idx));
        d.ref[list] = ref;
        if (ref >= 0) d.mv[list] = median_of(ref, a, b, c);
    }
    return d;
}

}  // namespace kwz::h264::mvpred
