#include "kwz-codec-h264/src/decoder/deblock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264::deblock {
namespace {

inline uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct BlockMotion {
    int count = 0;
    int32_t pic[2] = {-1, -1};
    MotionVector mv[2];
};

BlockMotion block_motion(const MotionField& f, uint64_t x4, uint64_t y4) {
    BlockMotion b;
    size_t ri = (y4 / 2) * 2 * f.width_mbs + x4 / 2, mi = y4 * 4 * f.width_mbs + x4;
    for (int l = 0; l < 2; ++l) {
        if (f.ref_idx[l][ri] < 0) continue;
        b.pic[b.count] = f.ref_pic[l][ri];
        b.mv[b.count] = f.mv[l][mi];
        ++b.count;
    }
    return b;
}

bool far(MotionVector a, MotionVector b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Two blocks with the same indices and vectors in both lists: the blocks of one partition,
// which most edges inside a macroblock separate.
bool same_motion(const MotionField& f, uint64_t px, uint64_t py, uint64_t qx, uint64_t qy) {
    const size_t pr = (py / 2) * 2 * f.width_mbs + px / 2, qr = (qy / 2) * 2 * f.width_mbs + qx / 2;
    const size_t pm = py * 4 * f.width_mbs + px, qm = qy * 4 * f.width_mbs + qx;
    return f.ref_idx[0][pr] == f.ref_idx[0][qr] && f.ref_idx[1][pr] == f.ref_idx[1][qr] && f.mv[0][pm] == f.mv[0][qm] &&
           f.mv[1][pm] == f.mv[1][qm];
}

int motion_strength(const MotionField& f, uint64_t px, uint64_t py, uint64_t qx, uint64_t qy) {
    if (same_motion(f, px, py, qx, qy)) return 0;
    BlockMotion p = block_motion(f, px, py), q = block_motion(f, qx, qy);
    if (p.count != q.count) return 1;
    if (p.count == 1) return p.pic[0] != q.pic[0] || far(p.mv[0], q.mv[0]) ? 1 : 0;
    if (p.count == 0) return 0;
    bool same_pair = (p.pic[0] == q.pic[0] && p.pic[1] == q.pic[1]) || (p.pic[0] == q.pic[1] && p.pic[1] == q.pic[0]);
    if (!same_pair) return 1;
    if (p.pic[0] != p.pic[1]) {
        if (p.pic[0] == q.pic[0]) return far(p.mv[0], q.mv[0]) || far(p.mv[1], q.mv[1]) ? 1 : 0;
        return far(p.mv[0], q.mv[1]) || far(p.mv[1], q.mv[0]) ? 1 : 0;
    }
    bool straight = far(p.mv[0], q.mv[0]) || far(p.mv[1], q.mv[1]);
    bool crossed = far(p.mv[0], q.mv[1]) || far(p.mv[1], q.mv[0]);
    return straight && crossed ? 1 : 0;
}

void filter_edge_scalar(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, int index_a, int index_b, bool chroma) {
    int alpha = tables::alpha[index_a], beta = tables::beta[index_b];
    const int n = chroma ? 8 : 16;
    for (int k = 0; k < n; ++k, s += along) {
        int strength = bs[chroma ? k / 2 : k / 4];
        if (strength == 0) continue;
        int p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) continue;
        if (chroma) {
            if (strength < 4) {
                int tc = tables::tc0[index_a][strength - 1] + 1;
                int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
                s[-step] = clip(p0 + delta);
                s[0] = clip(q0 - delta);
            } else {
                s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            }
            continue;
        }
        int p2 = s[-3 * step], q2 = s[2 * step];
        int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
        if (strength < 4) {
            int tc0 = tables::tc0[index_a][strength - 1];
            int tc = tc0 + (ap < beta) + (aq < beta);
            int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
            s[-step] = clip(p0 + delta);
            s[0] = clip(q0 - delta);
            if (ap < beta) s[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1, -tc0, tc0));
            if (aq < beta) s[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1, -tc0, tc0));
        } else {
            int p3 = s[-4 * step], q3 = s[3 * step];
            bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
            if (ap < beta && strong) {
                s[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                s[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
                s[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            } else {
                s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            }
            if (aq < beta && strong) {
                s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
                s[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
                s[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
            } else {
                s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            }
        }
    }
}

bool any_strength(const MbStrengths& m) {
    uint64_t words[sizeof m.bs / 8];
    std::memcpy(words, m.bs, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// The strengths of the macroblock at (mx, my); untouched where it is not filtered.
void mb_strengths(const ParsedPicture& pic, uint64_t mx, uint64_t my, MbStrengths& out) {
    const MotionField& f = *pic.motion;
    const uint64_t w = pic.width_mbs, a = my * w + mx;
    const MbInfo& m = pic.mbs[a];
    if (m.slice_num == 0 || m.slice_num > pic.slices.size()) return;
    const ReconSlice& s = pic.slices[m.slice_num - 1];
    if (s.disable_deblocking_filter_idc == 1) return;
    auto edge_ok = [&](uint64_t n) {
        const MbInfo& o = pic.mbs[n];
        return o.slice_num != 0 && (o.slice_num == m.slice_num || s.disable_deblocking_filter_idc != 2);
    };
    bool left = mx > 0 && edge_ok(a - 1);
    bool top = my > 0 && edge_ok(a - w);
    bool intra = m.mb_flags & kMbIntra;
    bool t8 = m.mb_flags & kMbTransform8x8;
    for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal edges
        uint8_t (&bs)[4][4] = out.bs[dir];
        for (int e = 0; e < 4; ++e) {
            if (e == 0) {
                if (!(dir == 0 ? left : top)) continue;
                uint64_t n = dir == 0 ? a - 1 : a - w;
                const MbInfo& o = pic.mbs[n];
                bool both_single = (o.mb_flags & kMbSingleMotion) && (m.mb_flags & kMbSingleMotion);
                int shared = -1;
                for (int k = 0; k < 4; ++k) {
                    if (intra || (o.mb_flags & kMbIntra)) {
                        bs[e][k] = 4;
                        continue;
                    }
                    int qb = dir == 0 ? 4 * k : k;
                    int pb = dir == 0 ? 4 * k + 3 : 12 + k;
                    if (((m.nonzero_mask >> qb) & 1) || ((o.nonzero_mask >> pb) & 1)) {
                        bs[e][k] = 2;
                        continue;
                    }
                    uint64_t qx = 4 * mx + (dir == 0 ? 0 : k), qy = 4 * my + (dir == 0 ? k : 0);
                    uint64_t px = dir == 0 ? qx - 1 : qx, py = dir == 0 ? qy : qy - 1;
                    if (both_single && shared >= 0) {
                        bs[e][k] = static_cast<uint8_t>(shared);
                        continue;
                    }
                    bs[e][k] = static_cast<uint8_t>(motion_strength(f, px, py, qx, qy));
                    if (both_single) shared = bs[e][k];
                }
                continue;
            }
            if (t8 && (e & 1)) continue;
            if (intra) {
                for (int k = 0; k < 4; ++k) bs[e][k] = 3;
                continue;
            }
            // One motion for the whole macroblock: no inside edge has a motion strength.
            const bool single = m.mb_flags & kMbSingleMotion;
            if (single && m.nonzero_mask == 0) continue;
            for (int k = 0; k < 4; ++k) {
                int qb = dir == 0 ? 4 * k + e : 4 * e + k;
                int pb = dir == 0 ? qb - 1 : qb - 4;
                if (((m.nonzero_mask >> qb) & 1) || ((m.nonzero_mask >> pb) & 1)) {
                    bs[e][k] = 2;
                    continue;
                }
                if (single) continue;
                uint64_t qx = 4 * mx + (dir == 0 ? e : k), qy = 4 * my + (dir == 0 ? k : e);
                bs[e][k] = static_cast<uint8_t>(motion_strength(f, dir == 0 ? qx - 1 : qx, dir == 0 ? qy : qy - 1, qx, qy));
            }
        }
    }
}

}  // namespace

EdgeFilter scalar_edge_filter() { return filter_edge_scalar; }

EdgeFilter edge_filter() {
    static const EdgeFilter f = avx2_edge_filter() ? avx2_edge_filter() : sse2_edge_filter() ? sse2_edge_filter() : scalar_edge_filter();
    return f;
}

void strengths(const ParsedPicture& pic, std::vector<MbStrengths>& out) {
    out.assign(pic.mbs.size(), MbStrengths{});
    strengths_of_rows(pic, 0, pic.height_mbs, out);
}

void strengths_of_rows(const ParsedPicture& pic, uint64_t first_row, uint64_t end_row, std::vector<MbStrengths>& out) {
    const uint64_t w = pic.width_mbs;
    end_row = std::min<uint64_t>(end_row, pic.mbs.size() / std::max<uint64_t>(w, 1));
    for (uint64_t my = first_row; my < end_row; ++my)
        for (uint64_t mx = 0; mx < w; ++mx) mb_strengths(pic, mx, my, out[my * w + mx]);
}

void filter_plane(int plane, uint8_t* samples, uint64_t stride, const ParsedPicture& pic,
                  const std::vector<MbStrengths>& strengths) {
    filter_rows(plane, samples, stride, pic, strengths, 0, pic.height_mbs);
}

void filter_rows(int plane, uint8_t* samples, uint64_t stride, const ParsedPicture& pic,
                 const std::vector<MbStrengths>& strengths, uint64_t first_row, uint64_t end_row) {
    const EdgeFilter filter_edge = edge_filter();
    const uint64_t w = pic.width_mbs;
    const bool chroma = plane != 0;
    const int size = chroma ? 8 : 16;
    const int edge_step = chroma ? 2 : 1;  // chroma has the outer and the middle edge only
    auto qp_of = [&](const MbInfo& m) { return plane == 0 ? m.qp : plane == 1 ? m.qp_cb : m.qp_cr; };
    end_row = std::min<uint64_t>(end_row, pic.mbs.size() / std::max<uint64_t>(w, 1));
    for (uint64_t my = first_row; my < end_row; ++my) {
        for (uint64_t mx = 0, a = my * w; mx < w; ++mx, ++a) {
            if (!any_strength(strengths[a])) continue;  // most macroblocks of a still scene
            const MbInfo& m = pic.mbs[a];
            if (m.slice_num == 0 || m.slice_num > pic.slices.size()) continue;
            const ReconSlice& s = pic.slices[m.slice_num - 1];
            const int qp = qp_of(m);
            uint8_t* origin = samples + size * (my * stride + mx);
            for (int dir = 0; dir < 2; ++dir) {
                const uint8_t (&bs)[4][4] = strengths[a].bs[dir];
                for (int e = 0; e < 4; e += edge_step) {
                    uint32_t any;
                    std::memcpy(&any, bs[e], 4);
                    if (any == 0) continue;
                    // The outer edge's filter follows the average of both sides' parameters.
                    const int edge_qp = e == 0 ? (qp_of(pic.mbs[dir == 0 ? a - 1 : a - w]) + qp + 1) >> 1 : qp;
                    const int ia = std::clamp(edge_qp + s.filter_offset_a, 0, 51), ib = std::clamp(edge_qp + s.filter_offset_b, 0, 51);
                    const int offset = chroma ? 2 * e : 4 * e;
                    if (dir == 0) filter_edge(origin + offset, 1, static_cast<ptrdiff_t>(stride), bs[e], ia, ib, chroma);
                    else filter_edge(origin + offset * stride, static_cast<ptrdiff_t>(stride), 1, bs[e], ia, ib, chroma);
                }
            }
        }
    }
}

}  // namespace kwz::h264::deblock
