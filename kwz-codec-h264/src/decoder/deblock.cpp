#include "kwz-codec-h264/src/decoder/deblock.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The lists a block uses are data, and branches on them mispredict: each list's motion is
// written in the next place and counted only when used (an unused list's is overwritten or
// lies past `count`, where nothing reads).
BlockMotion block_motion(const MotionField& f, uint64_t x4, uint64_t y4) {
    BlockMotion b;
    size_t ri = (y4 / 2) * 2 * f.width_mbs + x4 / 2, mi = y4 * 4 * f.width_mbs + x4;
    for (int l = 0; l < 2; ++l) {
        b.pic[b.count] = f.ref_pic[l][ri];
        b.mv[b.count] = f.mv[l][mi];
        b.count += f.ref_idx[l][ri] >= 0;
    }
    return b;
}

bool far(MotionVector a, MotionVector b) { return (std::abs(a.x - b.x) >= 4) | (std::abs(a.y - b.y) >= 4); }

// Strength of an edge between two blocks whose motion differs in some index or vector.
int motion_strength(const MotionField& f, uint64_t px, uint64_t py, uint64_t qx, uint64_t qy) {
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

// The motion of a 4x4 block (vector index m, reference index r): its vectors and references
// in both lists as words, so that two blocks compare with one test for all six.
struct MotionWords {
    uint32_t w[6];
};

[[gnu::always_inline]] inline MotionWords motion_words(const MotionField& f, size_t m, size_t r) {
    static_assert(sizeof(MotionVector) == 4);
    auto bits = [](const auto& v) {
        uint32_t w = 0;
        std::memcpy(&w, &v, sizeof v);
        return w;
    };
    return {{bits(f.mv[0][m]), bits(f.mv[1][m]), bits(f.ref_idx[0][r]), bits(f.ref_idx[1][r]), bits(f.ref_pic[0][r]),
             bits(f.ref_pic[1][r])}};
}

// Whether two blocks have the same vectors and references in both lists: no motion strength,
// found without sorting the lists out as motion_strength does.
[[gnu::always_inline]] inline bool same_motion(const MotionWords& p, const MotionWords& q) {
    uint32_t differ = 0;
    for (int i = 0; i < 6; ++i) differ |= p.w[i] ^ q.w[i];
    return differ == 0;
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

uint32_t vector_match_scalar(const MotionField& f, uint64_t mx, uint64_t my) {
    uint32_t left = 0, up = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const size_t q = f.mv_index(mx, my, x, y);
            auto same_as = [&](size_t p) { return !far(f.mv[0][p], f.mv[0][q]) && !far(f.mv[1][p], f.mv[1][q]); };
            if ((x > 0 || mx > 0) && same_as(q - 1)) left |= 1u << (4 * y + x);
            if ((y > 0 || my > 0) && same_as(q - 4 * f.width_mbs)) up |= 1u << (4 * y + x);
        }
    return left | up << 16;
}

VectorMatch vector_match() {
    static const VectorMatch f = sse2_vector_match() ? sse2_vector_match() : scalar_vector_match();
    return f;
}

// As the vector masks, for the reference indices of both lists. Across macroblocks the
// pictures must match too: a neighbouring slice may order its lists differently.
uint32_t reference_match(const MotionField& f, uint64_t mx, uint64_t my) {
    const size_t r = f.ref_index(mx, my, 0, 0), row = 2 * f.width_mbs;
    // All four tests made, without branches: which of them fails is data.
    auto same = [&](size_t p, size_t q, bool outer) {
        int differ = 0;
        for (int l = 0; l < 2; ++l)
            differ |= int(f.ref_idx[l][p] != f.ref_idx[l][q]) | (int(outer) & int(f.ref_pic[l][p] != f.ref_pic[l][q]));
        return differ == 0;
    };
    uint32_t left = 0xAAAA, up = 0xF0F0;  // the 4x4 blocks of one 8x8 block share its indices
    for (int h = 0; h < 2; ++h) {
        const size_t row_start = r + h * row, column = r + h;
        if (mx > 0 && same(row_start - 1, row_start, true)) left |= 0x11u << (8 * h);
        if (same(row_start, row_start + 1, false)) left |= 0x44u << (8 * h);
        if (my > 0 && same(column - row, column, true)) up |= 0x3u << (2 * h);
        if (same(column, column + row, false)) up |= 0x300u << (2 * h);
    }
    return left | up << 16;
}

constexpr uint16_t kOuter[2] = {0x1111, 0x000F};  // raster blocks on the left, top edge

// Byte k of kSpread[b] is bit k of b: eight blocks of a mask to one byte each.
constexpr std::array<uint64_t, 256> kSpread = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) t[b] |= static_cast<uint64_t>((b >> k) & 1) << (8 * k);
    return t;
}();

// Swaps rows and columns of a 4x4 block mask.
constexpr uint32_t transpose_bits(uint32_t m) {
    uint32_t t = (m ^ (m >> 3)) & 0x0A0A;
    m ^= t ^ (t << 3);
    t = (m ^ (m >> 6)) & 0x00CC;
    return m ^ t ^ (t << 6);
}

// One direction's strengths from raster masks of the blocks of each strength (no block in two),
// spread to bytes as three bit planes. bs[0][e][k] is the vertical edge of column e in row k,
// bs[1][e][k] the horizontal one of row e.
[[gnu::always_inline]] inline void put_strengths(uint8_t (&bs)[4][4], int dir, uint32_t four, uint32_t three, uint32_t two,
                                                 uint32_t one) {
    if ((four | three | two | one) == 0) return;  // most of a still scene; the strengths start at 0
    uint32_t planes[3] = {one | three, two | three, four};
    if (dir == 0)
        for (auto& p : planes) p = transpose_bits(p);
    uint64_t words[2];
    for (int h = 0; h < 2; ++h) {
        auto spread = [h](uint32_t m) { return kSpread[(m >> (8 * h)) & 0xFF]; };
        words[h] = spread(planes[0]) + 2 * spread(planes[1]) + 4 * spread(planes[2]);
    }
    std::memcpy(bs, words, sizeof words);
}

// Where the macroblock (the q side) and the neighbour across its outer edge in `dir` each
// have one motion, whether they differ: one look at the edge's block `i` (whose motion is q)
// decides the edge. Block i is on the outer edge, so the p block is the one just left of it
// or above it.
[[gnu::always_inline]] inline bool shared_motion_differs(const MotionField& f, uint64_t mx, uint64_t my, int dir, int i,
                                                         const MotionWords& q) {
    const int x = i & 3, y = i >> 2;
    const size_t m = f.mv_index(mx, my, x, y) - (dir == 0 ? 1 : 4 * f.width_mbs);
    const size_t r = f.ref_index(mx, my, x / 2, y / 2) - (dir == 0 ? 1 : 2 * f.width_mbs);
    if (same_motion(motion_words(f, m, r), q)) return false;
    const uint64_t qx = 4 * mx + x, qy = 4 * my + y;
    return dir == 0 ? motion_strength(f, qx - 1, qy, qx, qy) : motion_strength(f, qx, qy - 1, qx, qy);
}

// The motion of block i of macroblock (mx, my).
[[gnu::always_inline]] inline MotionWords block_words(const MotionField& f, uint64_t mx, uint64_t my, int i) {
    return motion_words(f, f.mv_index(mx, my, i & 3, i >> 2), f.ref_index(mx, my, (i & 3) / 2, i >> 3));
}

// The strengths of a macroblock of one motion and no coefficients whose neighbours are inter
// macroblocks of one motion (most macroblocks of a still or panning scene): its inner edges
// have none, and one look decides each outer edge's motion strength. False, with nothing
// written, for any other macroblock.
bool uniform_mb_strengths(const ParsedPicture& pic, const MbInfo& m, const MbInfo* const (&neighbour)[2], uint64_t mx, uint64_t my,
                          MbStrengths& out) {
    constexpr uint16_t kind = kMbIntra | kMbSingleMotion;
    if ((m.mb_flags & kind) != kMbSingleMotion || m.nonzero_mask != 0) return false;
    for (const MbInfo* o : neighbour)
        if (o && (o->mb_flags & kind) != kMbSingleMotion) return false;
    const MotionWords own = block_words(*pic.motion, mx, my, 0);
    for (int dir = 0; dir < 2; ++dir) {
        const MbInfo* o = neighbour[dir];
        if (!o) continue;
        // The neighbour's blocks along the edge that hold coefficients have strength 2.
        const uint32_t coded = dir == 0 ? (o->nonzero_mask >> 3) & kOuter[0] : o->nonzero_mask >> 12;
        const uint32_t todo = kOuter[dir] & ~coded;
        // Each side has one motion: block 0, on both outer edges, speaks for all of the edge.
        const bool moves = todo && shared_motion_differs(*pic.motion, mx, my, dir, 0, own);
        put_strengths(out.bs[dir], dir, 0, 0, coded, moves ? todo : 0);
    }
    return true;
}

// The strengths of the macroblock at (mx, my); untouched where it is not filtered. Edges are
// worked out as raster masks of 4x4 blocks (bit 4 y + x: the edge on the block's left for
// vertical edges, on its top for horizontal ones), the motion only where no other rule decides.
void mb_strengths(const ParsedPicture& pic, uint64_t mx, uint64_t my, MbStrengths& out) {
    const uint64_t w = pic.width_mbs, a = my * w + mx;
    const MbInfo& m = pic.mbs[a];
    if (m.slice_num == 0 || m.slice_num > pic.slices.size()) return;
    const ReconSlice& s = pic.slices[m.slice_num - 1];
    if (s.disable_deblocking_filter_idc == 1) return;
    auto edge_ok = [&](uint64_t n) {
        const MbInfo& o = pic.mbs[n];
        return o.slice_num != 0 && (o.slice_num == m.slice_num || s.disable_deblocking_filter_idc != 2);
    };
    const MbInfo* neighbour[2] = {mx > 0 && edge_ok(a - 1) ? &pic.mbs[a - 1] : nullptr,
                                  my > 0 && edge_ok(a - w) ? &pic.mbs[a - w] : nullptr};
    if (uniform_mb_strengths(pic, m, neighbour, mx, my, out)) return;
    const bool t8 = m.mb_flags & kMbTransform8x8;
    // An 8x8 transform leaves out the inner edges of its 8x8 blocks.
    uint32_t edges[2] = {t8 ? 0x4444u : 0xEEEEu, t8 ? 0x0F00u : 0xFFF0u};
    for (int dir = 0; dir < 2; ++dir)
        if (neighbour[dir]) edges[dir] |= kOuter[dir];
    if (m.mb_flags & kMbIntra) {
        for (int dir = 0; dir < 2; ++dir) put_strengths(out.bs[dir], dir, edges[dir] & kOuter[dir], edges[dir] & ~kOuter[dir], 0, 0);
        return;
    }
    const uint32_t nz = m.nonzero_mask;
    uint32_t coded[2] = {nz | ((nz << 1) & 0xEEEE), (nz | (nz << 4)) & 0xFFFF};
    if (neighbour[0]) coded[0] |= (neighbour[0]->nonzero_mask >> 3) & 0x1111;
    if (neighbour[1]) coded[1] |= neighbour[1]->nonzero_mask >> 12;
    const bool single = m.mb_flags & kMbSingleMotion;
    uint32_t four[2], two[2], todo[2];
    bool shared_edge[2];
    for (int dir = 0; dir < 2; ++dir) {
        const MbInfo* o = neighbour[dir];
        four[dir] = o && (o->mb_flags & kMbIntra) ? edges[dir] & kOuter[dir] : 0;
        two[dir] = edges[dir] & ~four[dir] & coded[dir];
        // One motion has no inner edge of motion strength.
        todo[dir] = edges[dir] & ~four[dir] & ~coded[dir] & (single ? kOuter[dir] : 0xFFFFu);
        // Two macroblocks of one motion each give their whole shared edge one motion strength.
        shared_edge[dir] = single && o && (o->mb_flags & kMbSingleMotion);
    }
    const MotionField& f = *pic.motion;
    // The block masks pay only where some edge needs a strength per block.
    if ((todo[0] && !shared_edge[0]) || (todo[1] && !shared_edge[1])) {
        // Same references and near vectors in both lists: the straight pairing of the lists
        // already leaves no motion strength.
        const uint32_t same = vector_match()(f, mx, my) & reference_match(f, mx, my);
        todo[0] &= ~same;
        todo[1] &= ~same >> 16;
    }
    for (int dir = 0; dir < 2; ++dir) {
        uint32_t one = 0;
        for (uint32_t rest = todo[dir]; rest; rest &= rest - 1) {
            const int i = std::countr_zero(rest);
            if (shared_edge[dir]) {  // only outer blocks are left: one look decides them all
                if (shared_motion_differs(f, mx, my, dir, i, block_words(f, mx, my, i))) one = rest;
                break;
            }
            const uint64_t qx = 4 * mx + (i & 3), qy = 4 * my + (i >> 2), px = dir == 0 ? qx - 1 : qx, py = dir == 0 ? qy : qy - 1;
            one |= static_cast<uint32_t>(motion_strength(f, px, py, qx, qy)) << i;
        }
        put_strengths(out.bs[dir], dir, four[dir], 0, two[dir], one);
    }
}

void filter_chroma_pair_scalar(uint8_t* cb, uint8_t* cr, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, const int index_a[2],
                               const int index_b[2]) {
    filter_edge_scalar(cb, step, along, bs, index_a[0], index_b[0], true);
    filter_edge_scalar(cr, step, along, bs, index_a[1], index_b[1], true);
}

bool any_strength(const uint8_t (&edge)[4]) {
    uint32_t word;
    std::memcpy(&word, edge, 4);
    return word != 0;
}

constexpr int kMaxOffset = 12;  // FilterOffsetA and B, doubled from the header's -6..6

// index_a and index_b of macroblock a's edges in the three planes [luma, Cb, Cr], from the
// quantiser of each plane; an outer edge's follow the average of both sides' quantisers, and
// only where the edge is filtered, as its neighbour may not exist.
void mb_indices(const ParsedPicture& pic, const ReconSlice& s, uint64_t a, const MbStrengths& strengths, EdgeIndices (&out)[3]) {
    auto qps = [](const MbInfo& m) { return std::array<int, 3>{m.qp, m.qp_cb, m.qp_cr}; };
    const std::array<int, 3> own = qps(pic.mbs[a]);
    // Clip3(0, 51, qp + offset) by table: quantisers are 0..51 and offsets -12..12.
    static constexpr auto kClip = [] {
        std::array<uint8_t, 52 + 2 * kMaxOffset> t{};
        for (int i = 0; i < static_cast<int>(t.size()); ++i) t[i] = static_cast<uint8_t>(std::clamp(i - kMaxOffset, 0, 51));
        return t;
    }();
    const uint8_t* clip_a = kClip.data() + kMaxOffset + std::clamp<int>(s.filter_offset_a, -kMaxOffset, kMaxOffset);
    const uint8_t* clip_b = kClip.data() + kMaxOffset + std::clamp<int>(s.filter_offset_b, -kMaxOffset, kMaxOffset);
    auto put = [&](int which, const std::array<int, 3>& qp) {
        for (int p = 0; p < 3; ++p) {
            out[p].a[which] = clip_a[qp[p]];
            out[p].b[which] = clip_b[qp[p]];
        }
    };
    put(2, own);
    const uint64_t neighbour[2] = {a - 1, a - pic.width_mbs};
    for (int dir = 0; dir < 2; ++dir) {
        if (!any_strength(strengths.bs[dir][0])) continue;
        std::array<int, 3> average = qps(pic.mbs[neighbour[dir]]);
        for (int p = 0; p < 3; ++p) average[p] = (average[p] + own[p] + 1) >> 1;
        put(dir, average);
    }
}

// The slice of a macroblock with some strength; null for one no slice decoded.
const ReconSlice* slice_of(const ParsedPicture& pic, const MbInfo& m) {
    return m.slice_num == 0 || m.slice_num > pic.slices.size() ? nullptr : &pic.slices[m.slice_num - 1];
}

// Calls edge(offset, dir, which, bs) for each edge of a macroblock with some strength, in
// decoding order: offset from the macroblock's first sample in a plane of `size` samples a
// macroblock side, `which` the edge's entry of EdgeIndices; chroma has the outer and the middle
// edge only.
template <class Edge>
void for_each_mb_edge(const MbStrengths& strengths, ptrdiff_t stride, int size, Edge&& edge) {
    const int edge_step = size == 8 ? 2 : 1;
    for (int dir = 0; dir < 2; ++dir)
        for (int e = 0; e < 4; e += edge_step)
            if (any_strength(strengths.bs[dir][e])) edge((size / 4 * e) * (dir == 0 ? 1 : stride), dir, e == 0 ? dir : 2, strengths.bs[dir][e]);
}

// A macroblock's luma edges one at a time with edge filter f.
void filter_luma_mb_edges(EdgeFilter f, uint8_t* origin, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices& indices) {
    for_each_mb_edge(strengths, stride, 16, [&](ptrdiff_t offset, int dir, int which, const uint8_t* bs) {
        f(origin + offset, dir == 0 ? 1 : stride, dir == 0 ? stride : 1, bs, indices.a[which], indices.b[which], false);
    });
}

// As filter_luma_mb_edges for chroma, both planes' edge at once with f.
void filter_chroma_mb_edges(ChromaPairFilter f, uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const MbStrengths& strengths,
                            const EdgeIndices* indices) {
    for_each_mb_edge(strengths, stride, 8, [&](ptrdiff_t offset, int dir, int which, const uint8_t* bs) {
        const int a[2] = {indices[0].a[which], indices[1].a[which]}, b[2] = {indices[0].b[which], indices[1].b[which]};
        f(cb + offset, cr + offset, dir == 0 ? 1 : stride, dir == 0 ? stride : 1, bs, a, b);
    });
}

void filter_luma_mb_scalar(uint8_t* origin, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices& indices) {
    filter_luma_mb_edges(filter_edge_scalar, origin, stride, strengths, indices);
}

void filter_chroma_mb_scalar(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices* indices) {
    filter_chroma_mb_edges(filter_chroma_pair_scalar, cb, cr, stride, strengths, indices);
}

// Where the processor has no AVX2: the fastest edge filters, edge by edge.
void filter_luma_mb_by_edge(uint8_t* origin, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices& indices) {
    filter_luma_mb_edges(edge_filter(), origin, stride, strengths, indices);
}

void filter_chroma_mb_by_edge(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const MbStrengths& strengths, const EdgeIndices* indices) {
    filter_chroma_mb_edges(chroma_pair_filter(), cb, cr, stride, strengths, indices);
}

// The planes of a picture the loop filter writes, and the filters it uses on them.
struct Planes {
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    uint64_t luma_stride, chroma_stride;
    LumaMbFilter filter_luma = luma_mb_filter();
    ChromaMbFilter filter_chroma = chroma_mb_filter();
};

// The luma edges of macroblock (mx, my), given the indices of its three planes.
void filter_luma_mb(const Planes& p, uint64_t mx, uint64_t my, const MbStrengths& strengths, const EdgeIndices (&indices)[3]) {
    p.filter_luma(p.luma + 16 * (my * p.luma_stride + mx), static_cast<ptrdiff_t>(p.luma_stride), strengths, indices[0]);
}

// As filter_luma_mb, for the same edges of both chroma planes.
void filter_chroma_mb(const Planes& p, uint64_t mx, uint64_t my, const MbStrengths& strengths, const EdgeIndices (&indices)[3]) {
    const uint64_t at = 8 * (my * p.chroma_stride + mx);
    p.filter_chroma(p.cb + at, p.cr + at, static_cast<ptrdiff_t>(p.chroma_stride), strengths, indices + 1);
}

// Calls filter(mx, my, strengths, indices) for each macroblock of rows [first_row, end_row)
// with some strength, in decoding order; strengths(mx, my) gives a macroblock's.
template <class Strengths, class Filter>
void for_each_filtered_mb(const ParsedPicture& pic, uint64_t first_row, uint64_t end_row, Strengths&& strengths, Filter&& filter) {
    const uint64_t w = pic.width_mbs;
    end_row = std::min<uint64_t>(end_row, pic.mbs.size() / std::max<uint64_t>(w, 1));
    for (uint64_t my = first_row; my < end_row; ++my)
        for (uint64_t mx = 0; mx < w; ++mx) {
            const MbStrengths& st = strengths(mx, my);
            if (!any_strength(st)) continue;  // most macroblocks of a still scene
            const uint64_t a = my * w + mx;
            const ReconSlice* s = slice_of(pic, pic.mbs[a]);
            if (!s) continue;
            EdgeIndices indices[3]{};
            mb_indices(pic, *s, a, st, indices);
            filter(mx, my, st, indices);
        }
}

}  // namespace

ChromaPairFilter scalar_chroma_pair_filter() { return filter_chroma_pair_scalar; }

ChromaPairFilter chroma_pair_filter() {
    static const ChromaPairFilter f = sse2_chroma_pair_filter() ? sse2_chroma_pair_filter() : scalar_chroma_pair_filter();
    return f;
}

EdgeFilter scalar_edge_filter() { return filter_edge_scalar; }
VectorMatch scalar_vector_match() { return vector_match_scalar; }

EdgeFilter edge_filter() {
    static const EdgeFilter f = sse2_edge_filter() ? sse2_edge_filter() : scalar_edge_filter();
    return f;
}

LumaMbFilter scalar_luma_mb_filter() { return filter_luma_mb_scalar; }

LumaMbFilter luma_mb_filter() {
    static const LumaMbFilter f = avx2_luma_mb_filter() ? avx2_luma_mb_filter() : filter_luma_mb_by_edge;
    return f;
}

ChromaMbFilter scalar_chroma_mb_filter() { return filter_chroma_mb_scalar; }

ChromaMbFilter chroma_mb_filter() {
    static const ChromaMbFilter f = avx2_chroma_mb_filter() ? avx2_chroma_mb_filter() : filter_chroma_mb_by_edge;
    return f;
}

void strengths(const ParsedPicture& pic, std::vector<MbStrengths>& out) {
    out.assign(pic.mbs.size(), MbStrengths{});
    const uint64_t w = pic.width_mbs;
    const uint64_t rows = pic.mbs.size() / std::max<uint64_t>(w, 1);
    for (uint64_t my = 0; my < rows; ++my)
        for (uint64_t mx = 0; mx < w; ++mx) mb_strengths(pic, mx, my, out[my * w + mx]);
}

void filter_luma_rows(uint8_t* luma, uint64_t stride, const ParsedPicture& pic, const std::vector<MbStrengths>& strengths,
                      uint64_t first_row, uint64_t end_row) {
    const Planes p{luma, nullptr, nullptr, stride, 0};
    for_each_filtered_mb(
        pic, first_row, end_row, [&](uint64_t mx, uint64_t my) -> const MbStrengths& { return strengths[my * pic.width_mbs + mx]; },
        [&](uint64_t mx, uint64_t my, const MbStrengths& st, const EdgeIndices (&ix)[3]) { filter_luma_mb(p, mx, my, st, ix); });
}

void filter_chroma_rows(uint8_t* cb, uint8_t* cr, uint64_t stride, const ParsedPicture& pic,
                        const std::vector<MbStrengths>& strengths, uint64_t first_row, uint64_t end_row) {
    const Planes p{nullptr, cb, cr, 0, stride};
    for_each_filtered_mb(
        pic, first_row, end_row, [&](uint64_t mx, uint64_t my) -> const MbStrengths& { return strengths[my * pic.width_mbs + mx]; },
        [&](uint64_t mx, uint64_t my, const MbStrengths& st, const EdgeIndices (&ix)[3]) { filter_chroma_mb(p, mx, my, st, ix); });
}

void filter_rows(uint8_t* luma, uint8_t* cb, uint8_t* cr, uint64_t luma_stride, uint64_t chroma_stride, const ParsedPicture& pic,
                 uint64_t first_row, uint64_t end_row) {
    const Planes p{luma, cb, cr, luma_stride, chroma_stride};
    MbStrengths st;
    for_each_filtered_mb(
        pic, first_row, end_row,
        [&](uint64_t mx, uint64_t my) -> const MbStrengths& {
            st = MbStrengths{};
            mb_strengths(pic, mx, my, st);
            return st;
        },
        [&](uint64_t mx, uint64_t my, const MbStrengths& strengths, const EdgeIndices (&indices)[3]) {
            filter_luma_mb(p, mx, my, strengths, indices);
            filter_chroma_mb(p, mx, my, strengths, indices);
        });
}

}  // namespace kwz::h264::deblock
