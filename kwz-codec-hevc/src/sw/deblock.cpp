#include "kwz-codec-hevc/src/sw/deblock.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kwz-codec-hevc/src/sw/dsp.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::deblock {

namespace {

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool mv_differs(const Mv& a, const Mv& b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// bS from the motion of two inter units (clause 8.7.2.4), references compared by POC (pocs by
// place in the reference set): units of two slices name them by different indices.
uint8_t motion_strength(const PuMotion& p, const PuMotion& q, const std::array<int32_t, 256>& pocs) {
    const int np = (p.ref_idx[0] >= 0) + (p.ref_idx[1] >= 0);
    const int nq = (q.ref_idx[0] >= 0) + (q.ref_idx[1] >= 0);
    if (np != nq) return 1;
    if (np == 1) {
        const int lp = p.ref_idx[0] >= 0 ? 0 : 1, lq = q.ref_idx[0] >= 0 ? 0 : 1;
        return pocs[p.ref_pos[lp]] != pocs[q.ref_pos[lq]] || mv_differs(p.mv[lp], q.mv[lq]);
    }
    const int32_t p0 = pocs[p.ref_pos[0]], p1 = pocs[p.ref_pos[1]], q0 = pocs[q.ref_pos[0]], q1 = pocs[q.ref_pos[1]];
    if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return 1;
    if (p0 != p1) {
        if (p0 == q0) return mv_differs(p.mv[0], q.mv[0]) || mv_differs(p.mv[1], q.mv[1]);
        return mv_differs(p.mv[0], q.mv[1]) || mv_differs(p.mv[1], q.mv[0]);
    }
    return (mv_differs(p.mv[0], q.mv[0]) || mv_differs(p.mv[1], q.mv[1])) &&
           (mv_differs(p.mv[0], q.mv[1]) || mv_differs(p.mv[1], q.mv[0]));
}

// Boundary strength of a marked edge (tu_bit set when it is a transform block edge, pu_bit when
// a prediction block edge) between unit q and its neighbour p (left or above), with their
// motion; the caller has checked that the edge is filtered at all. Inlined: it is the scan's body.
[[gnu::always_inline]] inline uint8_t strength(const BlockInfo& q, const BlockInfo& p, const PuMotion& mq,
                                               const PuMotion& mp, const std::array<int32_t, 256>& pocs,
                                               uint8_t tu_bit, uint8_t pu_bit) {
    if (p.pred_mode == 1 || q.pred_mode == 1) return 2;
    if ((q.flags & tu_bit) && ((p.flags | q.flags) & block_flag::coded)) return 1;
    // Units of one prediction unit share their motion: its records are not even loaded.
    if (!(q.flags & pu_bit)) return 0;
    return mp == mq ? 0 : motion_strength(mp, mq, pocs);
}

// Rows [j0, j1) of 4x4 units.
struct UnitRows {
    uint32_t j0, j1;
};

// One unit row's edges of one direction: units q with their motion, the neighbour across the
// edge at q + to_p, the strengths out, and the marks of that direction's edges.
struct EdgeRow {
    const BlockInfo* q;
    const PuMotion* mq;
    ptrdiff_t to_p;
    uint8_t* bs;
    uint8_t tu_bit, pu_bit;

    [[gnu::always_inline]] void at(size_t i, const std::array<int32_t, 256>& pocs) const {
        // The neighbour by a signed step: `i + to_p` in size_t would wrap above the row.
        const BlockInfo* u = q + i;
        const PuMotion* mu = mq + i;
        if (u->flags & (tu_bit | pu_bit)) bs[i] = strength(*u, u[to_p], *mu, mu[to_p], pocs, tu_bit, pu_bit);
    }
    // Units [i0, i1) a step apart; most of a row has no edge, so four units at a time without a
    // mark are passed over.
    template <size_t Step>
    void span(size_t i0, size_t i1, const std::array<int32_t, 256>& pocs) const {
        const uint8_t bits = tu_bit | pu_bit;
        size_t i = i0;
        for (; i + 4 * Step <= i1; i += 4 * Step) {
            const BlockInfo* u = q + i;
            if ((u[0].flags | u[Step].flags | u[2 * Step].flags | u[3 * Step].flags) & bits)
                for (size_t k = 0; k < 4 * Step; k += Step) at(i + k, pocs);
        }
        for (; i < i1; i += Step) at(i, pocs);
    }
};

// May the edges between CTB cq and its neighbour cp (left or above) be filtered?
bool across_usable(const PictureMaps& m, const Pps& pps, const SliceSegmentHeader& qs, uint32_t cq, uint32_t cp) {
    if (m.slice_addr_rs[cp] != m.slice_addr_rs[cq] && !qs.slice_loop_filter_across_slices_enabled_flag) return false;
    return m.tile_id[cp] == m.tile_id[cq] || pps.loop_filter_across_tiles_enabled_flag;
}

// The strengths of the rows alone, from row j0 on, left 0 where no edge is marked: arrays of the
// whole picture were cleared in one pass and written in another, the two far apart, and missed
// the caches twice. Units of one CTB share its slice and tile, so those are looked at once a CTB,
// and once more for the edges on its left and top border.
void compute_strengths(const PictureMaps& m, const Pps& pps, sw::Workspace& ws, UnitRows rows) {
    const uint32_t w4 = m.geo.width4;
    ws.bs_vertical.assign(size_t(w4) * (rows.j1 - rows.j0), 0);
    ws.bs_horizontal.assign(size_t(w4) * (rows.j1 - rows.j0), 0);
    const uint32_t ctb_units_log2 = m.geo.ctb_log2 - 2u, ctb_units_mask = (1u << ctb_units_log2) - 1;
    using namespace block_flag;
    // Edges lie on the 8x8 grid: every second unit column (vertical), every second row (horizontal).
    for (uint32_t j = rows.j0; j < rows.j1; ++j) {
        const size_t at = size_t(j) * w4, out = size_t(j - rows.j0) * w4;
        const EdgeRow vertical{m.blocks.data() + at, m.motion.data() + at, -1, ws.bs_vertical.data() + out,
                               tu_left, pu_left};
        const EdgeRow horizontal{vertical.q, vertical.mq, -ptrdiff_t(w4), ws.bs_horizontal.data() + out, tu_top,
                                 pu_top};
        const bool horizontal_edges = !(j & 1) && j > 0, ctb_top = (j & ctb_units_mask) == 0;
        const uint32_t ctb_row = (j >> ctb_units_log2) * m.geo.width_ctbs;
        for (uint32_t cx = 0; cx < m.geo.width_ctbs; ++cx) {
            const uint32_t cq = ctb_row + cx;
            const SliceSegmentHeader& qs = *m.headers[m.header_idx[cq]];
            if (qs.slice_deblocking_filter_disabled_flag) continue;
            const uint32_t i0 = cx << ctb_units_log2, i1 = std::min(i0 + (1u << ctb_units_log2), w4);
            // The picture's left edge is not filtered, nor a CTB's left edge its neighbour bars.
            const bool left = cx > 0 && across_usable(m, pps, qs, cq, cq - 1);
            vertical.span<2>(left ? i0 : i0 + 2, i1, m.ref_pocs);
            if (horizontal_edges && (!ctb_top || across_usable(m, pps, qs, cq, cq - m.geo.width_ctbs)))
                horizontal.span<1>(i0, i1, m.ref_pocs);
        }
    }
}

struct EdgeSides {
    int qp_avg;
    bool no_p, no_q;
};

EdgeSides edge_sides(const BlockInfo* q, ptrdiff_t p_step) {
    const BlockInfo* p = q - p_step;
    return {(p->qp_y + q->qp_y + 1) >> 1, (p->flags & block_flag::no_filter) != 0,
            (q->flags & block_flag::no_filter) != 0};
}

// The slice segment header of the CTB holding luma sample (x, y).
const SliceSegmentHeader& slice_at(const PictureMaps& m, uint32_t x, uint32_t y) {
    return *m.headers[m.header_idx[m.ctb_addr(x, y)]];
}

// Inlined: with a filter per sample type the compiler stopped inlining it on its own.
[[gnu::always_inline]] inline dsp::LumaSegment luma_segment(const SliceSegmentHeader& slice, const BlockInfo* q, ptrdiff_t p_step, uint8_t bs,
                              int bit_depth) {
    if (!bs) return {};  // tc 0: left as it is
    const EdgeSides e = edge_sides(q, p_step);
    const int beta = tables::beta_prime[std::clamp(e.qp_avg + 2 * slice.slice_beta_offset_div2, 0, 51)]
                     << (bit_depth - 8);
    const int tc = tables::tc_prime[std::clamp(e.qp_avg + 2 * (bs - 1) + 2 * slice.slice_tc_offset_div2, 0, 53)]
                   << (bit_depth - 8);
    return {beta, tc, e.no_p, e.no_q};
}

// Segments go to the kernel four at a time along each edge: four unit rows of a vertical edge,
// four unit columns of a horizontal one, always in one CTB (a CTB is a multiple of four units
// wide and high); two at the end of a CTB row or picture row. Unit rows and columns come in even
// counts (coding blocks are at least 8x8) and a CTB row starts on a multiple of four unit rows.
template <class Pixel>
void filter_luma(const PictureMaps& m, Plane& plane, const std::vector<uint8_t>& bs, bool vertical, int bit_depth,
                 UnitRows rows) {
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    const uint32_t w4 = m.geo.width4;
    const ptrdiff_t across = vertical ? 1 : ptrdiff_t(plane.stride), along = vertical ? ptrdiff_t(plane.stride) : 1;
    const ptrdiff_t p_step = vertical ? 1 : ptrdiff_t(w4);
    const size_t next = vertical ? w4 : 1;  // the next segment along the edge, in units
    const uint32_t j_step = vertical ? 4 : 2, i_step = vertical ? 2 : 4;
    for (uint32_t j = rows.j0; j < rows.j1; j += j_step) {
        const uint8_t* row = bs.data() + size_t(j - rows.j0) * w4;
        const BlockInfo* blocks = m.blocks.data() + size_t(j) * w4;
        for (uint32_t i = 0; i < w4; i += i_step) {
            const int count = (vertical ? j + 2 < rows.j1 : i + 2 < w4) ? 4 : 2;
            // Most of a row has no edge to filter: eight units at a time are passed over.
            if (i + 8 <= w4) {
                uint64_t any = load64(row + i);
                if (vertical)
                    for (int k = 1; k < count; ++k) any |= load64(row + k * next + i);
                if (!any) {
                    i += 8 - i_step;
                    continue;
                }
            }
            uint8_t strengths[4], any = 0;
            for (int k = 0; k < count; ++k) any |= strengths[k] = row[i + k * next];
            if (!any) continue;
            const uint32_t x = i << 2, y = j << 2;
            const SliceSegmentHeader& slice = slice_at(m, x, y);
            dsp::LumaSegment seg[4];
            for (int k = 0; k < count; ++k)
                seg[k] = luma_segment(slice, blocks + i + k * next, p_step, strengths[k], bit_depth);
            d.deblock_luma_lines(plane.row<Pixel>(y) + x, across, along, seg, count, bit_depth);
        }
    }
}

template <class Pixel>
void filter_chroma(const PictureMaps& m, Plane& plane, const std::vector<uint8_t>& bs, bool vertical, int qp_offset,
                   int bit_depth, UnitRows rows) {
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    const uint32_t w4 = m.geo.width4;
    const ptrdiff_t across = vertical ? 1 : ptrdiff_t(plane.stride), along = vertical ? ptrdiff_t(plane.stride) : 1;
    const ptrdiff_t p_step = vertical ? 1 : ptrdiff_t(w4);
    // Edges on the 8x8 chroma grid, in segments of four chroma lines (two luma units); a CTB
    // row starts on that grid.
    for (uint32_t j = rows.j0; j < rows.j1; j += vertical ? 2 : 4)
        for (uint32_t i = 0; i < w4; i += vertical ? 4 : 2) {
            const uint8_t* at = bs.data() + size_t(j - rows.j0) * w4 + i;
            // Eight units at a time without a strength of 2 (the only strength with bit 1 set)
            // are passed over.
            if (i + 8 <= w4 && !(load64(at) & 0x0202020202020202u)) {
                i += vertical ? 4 : 6;
                continue;
            }
            if (*at != 2) continue;
            const uint32_t x = i << 2, y = j << 2;
            const EdgeSides e = edge_sides(m.blocks.data() + size_t(j) * w4 + i, p_step);
            const int qpc = tables::chroma_qp(e.qp_avg + qp_offset);
            const int tc = tables::tc_prime[std::clamp(qpc + 2 + 2 * slice_at(m, x, y).slice_tc_offset_div2, 0, 53)]
                           << (bit_depth - 8);
            d.deblock_chroma(plane.row<Pixel>(y / 2) + x / 2, across, along, tc, e.no_p, e.no_q, bit_depth);
        }
}

}  // namespace

void filter_rows(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, sw::Workspace& ws,
                 uint32_t first, uint32_t end) {
    const uint32_t units = (1u << maps.geo.ctb_log2) >> 2;
    const UnitRows rows{first * units, std::min(end * units, maps.geo.height4)};
    if (rows.j0 >= rows.j1) return;
    compute_strengths(maps, pps, ws, rows);
    with_pixel(bit_depth, [&](auto px) {
        using Pixel = decltype(px);
        for (const bool vertical : {true, false}) {
            const auto& bs = vertical ? ws.bs_vertical : ws.bs_horizontal;
            filter_luma<Pixel>(maps, pic.planes[0], bs, vertical, bit_depth, rows);
            filter_chroma<Pixel>(maps, pic.planes[1], bs, vertical, pps.pps_cb_qp_offset, bit_depth, rows);
            filter_chroma<Pixel>(maps, pic.planes[2], bs, vertical, pps.pps_cr_qp_offset, bit_depth, rows);
        }
    });
}

}  // namespace kwz::hevc::deblock
