/*
 * Finds the motion of each inter prediction block and starts its sample prediction.
 * prediction_unit parses the syntax, takes its vectors from the merge or the AMVP derivation,
 * stores the result in the picture maps and in the picture's own motion field, then predicts the
 * samples. Both derivations read neighbours from those maps and, for temporal candidates, the
 * motion field of the collocated picture. Blocks must therefore come in decoding order, and the
 * coding unit's BlockInfo records must be written before its first prediction block.
 */
#include "kwz-codec-hevc/src/sw/mv.h"

#include <algorithm>
#include <cstdlib>

#include "kwz-codec-hevc/src/sw/inter.h"

namespace kwz::hevc {

namespace {

// Compared with CtuContext::part_mode, so the order has to stay that of the part_mode values in
// the bitstream.
enum PartMode : uint8_t { Part2Nx2N, Part2NxN, PartNx2N, PartNxN, Part2NxnU, Part2NxnD, PartnLx2N, PartnRx2N };

// Vectors count only for lists in use. ref_pos is not compared, since within one slice it follows
// from the index.
bool same_motion(const PuMotion& a, const PuMotion& b) {
    if (a.ref_idx[0] != b.ref_idx[0] || a.ref_idx[1] != b.ref_idx[1]) return false;
    for (int l = 0; l < 2; ++l)
        if (a.ref_idx[l] >= 0 && !(a.mv[l] == b.mv[l])) return false;
    return true;
}

// z-scan availability of a position outside the coding unit, from the CTB availabilities
// around the block's CTB and, inside that CTB, the z-order: without the look-ups in the z-order
// and slice maps, which miss the cache. The CTB below-left is never decoded first; other CTBs
// than these are not neighbours of a block, but are looked up if asked.
bool outside_cu_available(const ctu::CtuContext& c, const mv::Block& b, int32_t xn, int32_t yn) {
    const PictureMaps& m = c.maps;
    if (xn < 0 || yn < 0 || uint32_t(xn) >= m.geo.width || uint32_t(yn) >= m.geo.height) return false;
    const int log2 = c.sps.ctb_log2_size;
    // Distance in whole CTBs. With 64x64 CTBs, xn = 127 and x_cb = 128 give 1 - 2 = -1, the CTB to
    // the left.
    const int32_t dx = (xn >> log2) - int32_t(b.x_cb >> log2), dy = (yn >> log2) - int32_t(b.y_cb >> log2);
    // Slices and tiles consist of whole CTBs, so inside one CTB the decoding order alone settles
    // availability.
    if (dy == 0 && dx == 0) return mv::z_order_not_after(m, uint32_t(xn), uint32_t(yn), b.x, b.y);
    if (dy == 0 && dx == -1) return c.ctb_left_available;
    if (dy == -1 && dx == 0) return c.ctb_up_available;
    if (dy == -1 && dx == -1) return c.ctb_up_left_available;
    if (dy == -1 && dx == 1) return c.ctb_up_right_available;
    if (dy == 1 && dx == -1) return false;
    return m.zscan_available(int32_t(b.x), int32_t(b.y), xn, yn);
}

// Availability of a neighbouring prediction block (clause 6.4.2), inter blocks only.
bool neighbour_available(const ctu::CtuContext& c, const mv::Block& b, int32_t xn, int32_t yn) {
    // Positions inside the coding unit belong to its other partitions and skip the z-order test.
    const bool inside_cu = xn >= int32_t(b.x_cb) && yn >= int32_t(b.y_cb) && xn < int32_t(b.x_cb) + b.n_cb &&
                           yn < int32_t(b.y_cb) + b.n_cb;
    if (!inside_cu) {
        // The second NxN partition finds the third one below-left, which has no motion yet
        // although the unit is already marked inter. In a 16x16 unit at (0, 0), partition 1 at (8,
        // 0) asks for (7, 8), which lies in partition 2.
        if (!outside_cu_available(c, b, xn, yn)) return false;
    } else if ((b.w << 1) == b.n_cb && (b.h << 1) == b.n_cb && b.part_idx == 1 && int32_t(b.y_cb) + b.h <= yn &&
               int32_t(b.x_cb) + b.w > xn) {
        return false;
    }
    return c.maps.block(uint32_t(xn), uint32_t(yn)).pred_mode == 2;
}

// An index outside the list gives POC 0 instead of reading past the entries. Merge derivation can
// ask for index 0 of an empty list; prediction_unit refuses such a result afterwards.
int32_t ref_poc(const ctu::CtuContext& c, int list, int idx) {
    return idx >= 0 && idx < c.num_ref[list] ? c.ref_poc[list][idx] : 0;
}

bool ref_long_term(const ctu::CtuContext& c, int list, int idx) {
    return idx >= 0 && idx < c.num_ref[list] && c.ref_long_term[list][idx];
}

std::optional<Mv> collocated_mv(const ctu::CtuContext& c, uint32_t x, uint32_t y, int list, int ref_idx) {
    const HevcPicture& col = *c.collocated;
    // The collocated picture may still be decoding in another thread. The wait covers the whole
    // 16-row band holding y: for y = 32 it is (32 | 15) + 1 = 48 rows, cut to the picture height.
    col.wait_for_rows(std::min((y | 15) + 1, col.height()));
    const MotionEntry& e = col.motion.at(x, y);
    // Neither list used means the position holds no inter motion, hence no candidate.
    if (!(e.flags & 3)) return std::nullopt;
    int col_list;
    if (!(e.flags & 1))
        col_list = 1;
    else if (!(e.flags & 2))
        col_list = 0;
    else
        col_list = c.no_backward_pred ? list : c.sh.collocated_from_l0_flag;
    // Bits 2 and 3 hold the long-term marks: flags of 10 (binary 1010) mean list 1 is used and its
    // reference is long-term.
    const bool col_lt = (e.flags >> (2 + col_list)) & 1;
    const bool target_lt = ref_long_term(c, list, ref_idx);
    // A long-term and a short-term reference are never mixed, as their POC distances are not
    // comparable.
    if (col_lt != target_lt) return std::nullopt;
    const Mv v = e.mv[col_list];
    // Uses the POCs saved with the motion, because the collocated picture's reference lists are
    // not kept. 64 bits keep the difference of two 32-bit POCs from overflowing.
    const int64_t col_diff = int64_t(col.poc) - e.ref_poc[col_list];
    const int64_t cur_diff = int64_t(c.poc) - ref_poc(c, list, ref_idx);
    // Returning on a zero distance also keeps scale_mv from dividing by zero; clamping below
    // cannot turn a non-zero distance into zero.
    if (target_lt || col_diff == cur_diff || col_diff == 0) return v;
    return mv::scale_mv(v, int(std::clamp<int64_t>(col_diff, -128, 127)), int(std::clamp<int64_t>(cur_diff, -128, 127)));
}

}  // namespace

namespace mv {

// The coordinate whose bits differ highest decides, y before x at the same bit.
bool z_order_not_after(const PictureMaps& m, uint32_t xn, uint32_t yn, uint32_t xc, uint32_t yc) {
    const int s = m.geo.min_tb_log2;
    const uint32_t x_diff = (xn >> s) ^ (xc >> s), y_diff = (yn >> s) ^ (yc >> s);
    // Given y_diff < x_diff, the second test holds only if the top bit of x_diff is the higher
    // one. For x_diff 4 and y_diff 3, 3 < 7 and x decides; for 3 and 2, 2 < 1 fails, the top bits
    // are equal and y decides.
    const bool x_decides = y_diff < x_diff && y_diff < (y_diff ^ x_diff);
    return x_decides ? (xn >> s) < (xc >> s) : (yn >> s) <= (yc >> s);
}

// td must not be zero. The factor is tb / td in 1/256 units: td = 4 and tb = 2 give tx = 4096 and
// scale = 128, so a component of 10 becomes (1280 + 127) >> 8 = 5.
Mv scale_mv(Mv v, int td, int tb) {
    const int tx = (16384 + (std::abs(td) >> 1)) / td;
    const int scale = std::clamp((tb * tx + 32) >> 6, -4096, 4095);
    auto one = [&](int m) {
        const int p = scale * m;
        // Rounds the magnitude and restores the sign, so opposite vectors scale to opposite
        // results; shifting a negative product directly would round differently.
        const int r = p >= 0 ? (p + 127) >> 8 : -((-p + 127) >> 8);
        return int16_t(std::clamp(r, -32768, 32767));
    };
    return {one(v.x), one(v.y)};
}

std::optional<Mv> temporal_luma_mv(const ctu::CtuContext& c, const Block& b, int list, int ref_idx) {
    // The collocated motion is only meaningful for a picture of the same size.
    if (!c.collocated || c.collocated->width() != c.pic.width() || c.collocated->height() != c.pic.height())
        return std::nullopt;
    const uint32_t xbr = b.x + uint32_t(b.w), ybr = b.y + uint32_t(b.h);
    // The bottom-right position must stay in the block's CTB row, which bounds how far down the
    // collocated picture has to be final. With 64x64 CTBs, a 16x16 block at y = 48 reaches ybr =
    // 64 in the next row and goes straight to the centre.
    if ((b.y >> c.sps.ctb_log2_size) == (ybr >> c.sps.ctb_log2_size) && ybr < c.maps.geo.height &&
        xbr < c.maps.geo.width)
        if (auto v = collocated_mv(c, (xbr >> 4) << 4, (ybr >> 4) << 4, list, ref_idx)) return v;
    const uint32_t xc = b.x + uint32_t(b.w >> 1), yc = b.y + uint32_t(b.h >> 1);
    return collocated_mv(c, (xc >> 4) << 4, (yc >> 4) << 4, list, ref_idx);
}

PuMotion merge_motion(const ctu::CtuContext& c, const Block& pb, int merge_idx) {
    const int orig_w = pb.w, orig_h = pb.h;
    const int par = c.pps.log2_parallel_merge_level_minus2 + 2;
    // The caller's block rather than a copy: a copy loads it whole right after it was stored
    // field by field, which stalls.
    const bool shared_list = par > 2 && pb.n_cb == 8;
    Block whole_cu{};
    if (shared_list) whole_cu = {pb.x_cb, pb.y_cb, pb.n_cb, pb.x_cb, pb.y_cb, 8, 8, 0};
    const Block& b = shared_list ? whole_cu : pb;
    const uint8_t part = shared_list ? uint8_t(Part2Nx2N) : c.part_mode;
    const int max_cand = 5 - c.sh.five_minus_max_num_merge_cand;
    // Candidates come in a fixed order and none depends on a later one: the list stops at the
    // one merge_idx names.
    const int wanted = std::min(merge_idx, max_cand - 1);
    // Five entries suffice when max_cand is at most 5: each caller of add returns once the wanted
    // entry is in, so n stops at wanted + 1.
    PuMotion list[5];
    int n = 0;
    auto add = [&](const PuMotion& m) {
        list[n++] = m;
        return n > wanted;
    };
    // 8x4 and 4x8 blocks predict from one list.
    auto chosen = [&] {
        // Tests the original size, since the shared 8x8 block would hide a 4x8 or 8x4 partition.
        // The dropped list gets a zero vector, which the stored motion relies on.
        PuMotion m = list[wanted];
        if (m.ref_idx[0] >= 0 && m.ref_idx[1] >= 0 && orig_w + orig_h == 12) {
            m.ref_idx[1] = -1;
            m.mv[1] = {};
        }
        return m;
    };
    auto fetch = [&](int32_t xn, int32_t yn) -> const PuMotion* {
        // Neighbours in the same merge region count as unavailable. With par = 4, a block at (24,
        // 16) ignores a neighbour at (23, 23), as both lie in region (1, 1).
        if ((int32_t(b.x) >> par) == (xn >> par) && (int32_t(b.y) >> par) == (yn >> par)) return nullptr;
        if (!neighbour_available(c, b, xn, yn)) return nullptr;
        return &c.maps.pu(uint32_t(xn), uint32_t(yn));
    };
    // Pruning compares with the neighbours as fetched, also those that were themselves pruned.
    auto same = [](const PuMotion* p, const PuMotion* q) { return p && q && same_motion(*p, *q); };
    const int32_t x = int32_t(b.x), y = int32_t(b.y);
    const PuMotion* a1 = nullptr;
    // The second partition of a vertical split skips its left neighbour: that is the first
    // partition, and merging with it would only reproduce an undivided unit. The same holds for
    // the upper neighbour in horizontal splits below.
    if (!(b.part_idx == 1 && (part == PartNx2N || part == PartnLx2N || part == PartnRx2N))) a1 = fetch(x - 1, y + b.h - 1);
    if (a1 && add(*a1)) return chosen();
    const PuMotion* b1 = nullptr;
    if (!(b.part_idx == 1 && (part == Part2NxN || part == Part2NxnU || part == Part2NxnD)))
        b1 = fetch(x + b.w - 1, y - 1);
    // Only fixed pairs are compared, so equal candidates from other pairs may stay in the list.
    // Pruning more would shift what merge_idx names.
    if (b1 && !same(a1, b1) && add(*b1)) return chosen();
    const PuMotion* b0 = fetch(x + b.w, y - 1);
    if (b0 && !same(b1, b0) && add(*b0)) return chosen();
    const PuMotion* a0 = fetch(x - 1, y + b.h);
    if (a0 && !same(a1, a0) && add(*a0)) return chosen();
    if (n < 4) {
        const PuMotion* b2 = fetch(x - 1, y - 1);
        if (b2 && !same(a1, b2) && !same(b1, b2) && add(*b2)) return chosen();
    }
    const bool is_b = c.sh.slice_type == SliceB;
    if (c.sh.slice_temporal_mvp_enabled_flag) {
        PuMotion col;
        // The temporal candidate always aims at reference index 0 and is not compared with the
        // spatial ones.
        const auto l0 = temporal_luma_mv(c, b, 0, 0);
        const auto l1 = is_b ? temporal_luma_mv(c, b, 1, 0) : std::nullopt;
        if (l0) col.mv[0] = *l0, col.ref_idx[0] = 0;
        if (l1) col.mv[1] = *l1, col.ref_idx[1] = 0;
        if ((l0 || l1) && add(col)) return chosen();
    }
    if (is_b && n > 1) {
        static constexpr int l0_idx[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
        static constexpr int l1_idx[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
        const int orig = n;
        // The count is frozen in orig, as add raises n. With orig = 3 the first 6 pairs of the
        // tables are tried, which name only entries 0 to 2.
        for (int k = 0; k < orig * (orig - 1); ++k) {
            const PuMotion& p0 = list[l0_idx[k]];
            const PuMotion& p1 = list[l1_idx[k]];
            if (p0.ref_idx[0] < 0 || p1.ref_idx[1] < 0) continue;
            // Indices of different lists cannot be compared, so POCs tell whether both halves
            // would be the same prediction.
            if (ref_poc(c, 0, p0.ref_idx[0]) == ref_poc(c, 1, p1.ref_idx[1]) && p0.mv[0] == p1.mv[1]) continue;
            PuMotion comb;
            comb.mv[0] = p0.mv[0];
            comb.ref_idx[0] = p0.ref_idx[0];
            comb.mv[1] = p1.mv[1];
            comb.ref_idx[1] = p1.ref_idx[1];
            if (add(comb)) return chosen();
        }
    }
    const int num_ref_idx = is_b ? std::min(c.num_ref[0], c.num_ref[1]) : c.num_ref[0];
    // Ends because every pass adds an entry. With three references the indices run 0, 1, 2, then 0
    // again.
    for (int zero = 0;; ++zero) {
        PuMotion z;
        const int8_t idx = int8_t(zero < num_ref_idx ? zero : 0);
        z.ref_idx[0] = idx;
        z.ref_idx[1] = is_b ? idx : int8_t(-1);
        if (add(z)) return chosen();
    }
}

Mv amvp_predictor(const ctu::CtuContext& c, const Block& b, int list, int ref_idx, int mvp_flag) {
    const int other = 1 - list;
    const int32_t target = ref_poc(c, list, ref_idx);
    const bool target_lt = ref_long_term(c, list, ref_idx);
    const int32_t x = int32_t(b.x), y = int32_t(b.y);
    // An available neighbour lies in this slice: its indices name references of these lists.
    auto unscaled = [&](int32_t xn, int32_t yn) -> std::optional<Mv> {
        const PuMotion& n = c.maps.pu(uint32_t(xn), uint32_t(yn));
        // A vector is reusable as it stands if it points to the target picture, through either
        // list; the requested list is tried first.
        if (n.ref_idx[list] >= 0 && ref_poc(c, list, n.ref_idx[list]) == target) return n.mv[list];
        if (n.ref_idx[other] >= 0 && ref_poc(c, other, n.ref_idx[other]) == target) return n.mv[other];
        return std::nullopt;
    };
    auto scaled = [&](int32_t xn, int32_t yn) -> std::optional<Mv> {
        const PuMotion& n = c.maps.pu(uint32_t(xn), uint32_t(yn));
        for (const int l : {list, other}) {
            // The first list whose reference is of the target's kind decides; long-term vectors
            // are taken without scaling.
            if (n.ref_idx[l] < 0 || ref_long_term(c, l, n.ref_idx[l]) != target_lt) continue;
            const int32_t poc = ref_poc(c, l, n.ref_idx[l]);
            if (target_lt || poc == target) return n.mv[l];
            const int td = std::clamp(c.poc - poc, -128, 127);
            const int tb = std::clamp(c.poc - target, -128, 127);
            return td == 0 ? n.mv[l] : scale_mv(n.mv[l], td, tb);
        }
        return std::nullopt;
    };
    const int32_t ax[2] = {x - 1, x - 1}, ay[2] = {y + b.h, y + b.h - 1};
    bool avail_a[2];
    for (int k = 0; k < 2; ++k) avail_a[k] = neighbour_available(c, b, ax[k], ay[k]);
    // Says that a left neighbour is available, not that a vector was scaled. It decides below
    // whether the upper neighbours may be scaled.
    const bool is_scaled = avail_a[0] || avail_a[1];
    std::optional<Mv> mva, mvb;
    // Both left positions are tried without scaling before either is tried with it.
    for (int k = 0; k < 2 && !mva; ++k)
        if (avail_a[k]) mva = unscaled(ax[k], ay[k]);
    for (int k = 0; k < 2 && !mva; ++k)
        if (avail_a[k]) mva = scaled(ax[k], ay[k]);
    const int32_t bx[3] = {x + b.w, x + b.w - 1, x - 1}, by[3] = {y - 1, y - 1, y - 1};
    bool avail_b[3];
    for (int k = 0; k < 3; ++k) avail_b[k] = neighbour_available(c, b, bx[k], by[k]);
    for (int k = 0; k < 3 && !mvb; ++k)
        if (avail_b[k]) mvb = unscaled(bx[k], by[k]);
    // Without left neighbours the unscaled upper vector takes the left one's place, and the upper
    // candidate is derived anew with scaling allowed. If that gives the same vector again, the
    // comparison below drops it.
    if (!is_scaled) {
        if (mvb) mva = mvb;
        mvb.reset();
        for (int k = 0; k < 3 && !mvb; ++k)
            if (avail_b[k]) mvb = scaled(bx[k], by[k]);
    }
    Mv cands[2] = {};
    int n = 0;
    if (mva) cands[n++] = *mva;
    if (mvb && !(mva && *mva == *mvb)) cands[n++] = *mvb;
    // Looked up only when a place is free, which also spares waiting for the collocated picture.
    // Places still empty keep the zero vector.
    if (n < 2 && c.sh.slice_temporal_mvp_enabled_flag)
        if (auto col = temporal_luma_mv(c, b, list, ref_idx)) cands[n++] = *col;
    return cands[mvp_flag];
}

}  // namespace mv

namespace ctu {

namespace {

int32_t decode_mvd_value(CtuContext& c, bool greater0, bool greater1) {
    if (!greater0) return 0;
    int64_t v = 1;
    if (greater1) {
        // Exp-Golomb code of order 1. Prefix 1, 0 adds 2 and leaves k = 2; suffix bits 0, 1 add 1,
        // so value = 3 and the magnitude is 5.
        int k = 1, ones = 0;
        int64_t value = 0;
        // The limit of 30 ones bounds the loop on damaged data and keeps the magnitude within 2^31
        // - 1.
        while (ones < 30 && c.cabac.decode_bypass()) {
            if (++ones < 30) value += int64_t(1) << k++;
        }
        for (int i = k - 1; i >= 0; --i) value += int64_t(c.cabac.decode_bypass()) << i;
        v = 2 + value;
    }
    return int32_t(c.cabac.decode_bypass() ? -v : v);
}

Mv decode_mvd(CtuContext& c) {
    Cabac& cab = c.cabac;
    // The stream interleaves the flags of x and y ahead of the remaining bits; reading in another
    // order would desynchronise the CABAC decoder.
    const bool g0x = cab.decode_decision(c.ctx[ctx::abs_mvd_greater0]);
    const bool g0y = cab.decode_decision(c.ctx[ctx::abs_mvd_greater0]);
    const bool g1x = g0x && cab.decode_decision(c.ctx[ctx::abs_mvd_greater1]);
    const bool g1y = g0y && cab.decode_decision(c.ctx[ctx::abs_mvd_greater1]);
    const int32_t x = decode_mvd_value(c, g0x, g1x);
    const int32_t y = decode_mvd_value(c, g0y, g1y);
    return {int16_t(uint16_t(uint32_t(x))), int16_t(uint16_t(uint32_t(y)))};
}

// Truncated unary: the first two bins have contexts, the rest are bypass bins. With max = 3, bins
// 1, 1, 0 give 2, and 1, 1, 1 give 3 without a closing zero.
int decode_ref_idx(CtuContext& c, int list) {
    const int max = c.sh.num_ref_idx_active[list] - 1;
    if (max <= 0) return 0;
    int idx = 0;
    while (idx < max) {
        const int bin = idx < 2 ? c.cabac.decode_decision(c.ctx[size_t(ctx::ref_idx + idx)]) : c.cabac.decode_bypass();
        if (!bin) break;
        ++idx;
    }
    return idx;
}

// Vectors add modulo 2^16: 32767 + 1 becomes -32768.
Mv add_wrapped(Mv a, Mv b) {
    return {int16_t(uint16_t(uint16_t(a.x) + uint16_t(b.x))), int16_t(uint16_t(uint16_t(a.y) + uint16_t(b.y)))};
}

void store_motion(CtuContext& c, const mv::Block& b, const PuMotion& m) {
    PictureMaps& maps = c.maps;
    // A block filling its coding unit has the unit's edges, marked already.
    if (b.w != b.n_cb || b.h != b.n_cb)
        maps.mark_edges(b.x, b.y, uint32_t(b.w), uint32_t(b.h), block_flag::pu_left, block_flag::pu_top);
    uint8_t flags = 0;
    int32_t pocs[2] = {0, 0};
    for (int l = 0; l < 2; ++l)
        if (m.ref_idx[l] >= 0) {
            // The layout collocated_mv reads back: a long-term reference in list 1 gives 2 | 8 =
            // 10. Indexing here needs ref_idx already checked against the list.
            flags |= uint8_t((1 << l) | (c.ref_long_term[l][m.ref_idx[l]] ? 4 << l : 0));
            pocs[l] = c.ref_poc[l][m.ref_idx[l]];
        }
    maps.fill_units(maps.motion, b.x, b.y, uint32_t(b.w), uint32_t(b.h), m);
    // The picture keeps the units whose column and row are multiples of four.
    const uint32_t x_end = std::min((b.x + uint32_t(b.w)) >> 2, maps.geo.width4);
    const uint32_t y_end = std::min((b.y + uint32_t(b.h)) >> 2, maps.geo.height4);
    MotionEntry* const kept = c.pic.motion.entries.data();
    const uint32_t stride = c.pic.motion.stride;
    // Rounds both ends up to multiples of four units. A block at x = 24 of width 16 spans units 6
    // to 9, so i runs over 2 alone (unit 8, x = 32); an 8x8 block at x = 8 keeps nothing.
    for (uint32_t j = ((b.y >> 2) + 3) >> 2; j < (y_end + 3) >> 2; ++j)
        for (uint32_t i = ((b.x >> 2) + 3) >> 2; i < (x_end + 3) >> 2; ++i) {
            // Field by field: a whole entry assembled on the stack and loaded back stalls. The
            // prediction's unused lists have zero vectors already.
            MotionEntry& e = kept[size_t(j) * stride + i];
            e.mv[0] = m.mv[0];
            e.mv[1] = m.mv[1];
            e.ref_poc[0] = pocs[0];
            e.ref_poc[1] = pocs[1];
            e.flags = flags;
        }
}

}  // namespace

// Returns whether the block was merged, or an error for a reference index outside its list or a
// failed prediction. A skipped block is merged without a flag in the stream.
Result<bool> prediction_unit(CtuContext& c, uint32_t x_cb, uint32_t y_cb, int n_cb, uint32_t x_pb, uint32_t y_pb,
                             int w, int h, int part_idx, bool skipped) {
    Cabac& cab = c.cabac;
    const mv::Block b{x_cb, y_cb, n_cb, x_pb, y_pb, w, h, part_idx};
    const bool merge = skipped || cab.decode_decision(c.ctx[ctx::merge_flag]);
    PuMotion m;
    if (merge) {
        const int max_cand = 5 - c.sh.five_minus_max_num_merge_cand;
        int idx = 0;
        if (max_cand > 1) {
            if (cab.decode_decision(c.ctx[ctx::merge_idx])) {
                idx = 1;
                while (idx < max_cand - 1 && cab.decode_bypass()) ++idx;
            }
        }
        m = mv::merge_motion(c, b, idx);
    } else {
        int pred = 0;  // 0 L0, 1 L1, 2 bi
        if (c.sh.slice_type == SliceB) {
            // 8x4 and 4x8 blocks (w + h = 12) cannot be bi-predicted, so that bin is absent for
            // them.
            if (w + h != 12 && cab.decode_decision(c.ctx[size_t(ctx::inter_pred_idc + c.ct_depth)]))
                pred = 2;
            else
                pred = cab.decode_decision(c.ctx[ctx::inter_pred_idc + 4]);
        }
        Mv mvd[2];
        int mvp[2] = {0, 0};
        for (int l = 0; l < 2; ++l) {
            if (pred != 2 && pred != l) continue;
            m.ref_idx[l] = int8_t(decode_ref_idx(c, l));
            // With mvd_l1_zero_flag a bi-predicted block carries no list 1 difference and it stays
            // zero, but the predictor flag still follows.
            if (!(l == 1 && c.sh.mvd_l1_zero_flag && pred == 2)) mvd[l] = decode_mvd(c);
            mvp[l] = cab.decode_decision(c.ctx[ctx::mvp_flag]);
        }
        for (int l = 0; l < 2; ++l) {
            if (m.ref_idx[l] < 0) continue;
            // Parsing bounds the index by num_ref_idx_active, while the look-ups go by num_ref, so
            // it is checked before use.
            if (m.ref_idx[l] >= c.num_ref[l]) return invalid("reference index outside the list");
            m.mv[l] = add_wrapped(mv::amvp_predictor(c, b, l, m.ref_idx[l], mvp[l]), mvd[l]);
        }
    }
    // Merged motion is checked here for the first time, before store_motion indexes the lists with
    // it. ref_pos is filled in here too, since derived candidates do not set it.
    for (int l = 0; l < 2; ++l) {
        if (m.ref_idx[l] >= c.num_ref[l]) return invalid("reference index outside the list");
        m.ref_pos[l] = m.ref_idx[l] >= 0 ? c.ref_pos[l][m.ref_idx[l]] : 0;
        if (m.ref_idx[l] < 0) m.mv[l] = {};
    }
    // Stored ahead of the sample prediction; the next prediction block reads it as a neighbour.
    store_motion(c, b, m);
    if (auto r = inter::predict(c, x_pb, y_pb, w, h, m); !r) return std::unexpected(r.error());
    return merge;
}

}  // namespace ctu
}  // namespace kwz::hevc
