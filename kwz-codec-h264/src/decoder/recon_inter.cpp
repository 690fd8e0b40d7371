// Inter prediction of a macroblock: block sizes, motion from the motion field and the
// weighted-prediction parameters of each block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kwz-codec-h264/src/decoder/inter.h"
#include "kwz-codec-h264/src/decoder/mb_recon.h"

namespace kwz::h264::recon {
namespace {

// Whether the w vectors (1, 2 or 4) from v all equal the vector repeated twice in `pair`:
// one test per pair of vectors.
inline bool same_vectors(const MotionVector* v, int w, uint64_t pair) {
    static_assert(sizeof(MotionVector) == sizeof(uint32_t));
    uint64_t a = pair, b = pair;
    if (w == 1) std::memcpy(&a, v, 4);
    else std::memcpy(&a, v, 8);
    if (w == 4) std::memcpy(&b, v + 2, 8);
    return ((a ^ pair) | (b ^ pair)) == 0;
}

// Inlined by force: each caller's rectangle is a constant, so the loops unfold and the
// tests shrink to a few compares.
[[gnu::always_inline]] inline bool uniform_motion(const MbReconContext& c, int x, int y, int w, int h) {
    const MotionField& f = *c.motion;
    const uint64_t X = 4 * c.mb_x + x, Y = 4 * c.mb_y + y;
    const uint64_t mv_stride = 4 * f.width_mbs, ref_stride = 2 * f.width_mbs;
    for (int l = 0; l < 2; ++l) {
        const MotionVector* mv = f.mv[l].data() + Y * mv_stride + X;
        uint32_t first_mv;
        std::memcpy(&first_mv, mv, sizeof first_mv);
        const uint64_t pair = first_mv * 0x100000001ull;
        for (int j = 0; j < h; ++j)
            if (!same_vectors(mv + j * mv_stride, w, pair)) return false;
        // Reference indices are kept per 8x8 block: one or two per row, compared at once.
        const int8_t* ref = f.ref_idx[l].data() + (Y / 2) * ref_stride + X / 2;
        const size_t cols = static_cast<size_t>((x + w - 1) / 2 - x / 2 + 1);
        const int rows = (y + h - 1) / 2 - y / 2 + 1;
        const uint16_t first = static_cast<uint8_t>(ref[0]) * 0x0101u;
        for (int j = 0; j < rows; ++j) {
            uint16_t v = first;
            std::memcpy(&v, ref + j * ref_stride, cols == 2 ? 2 : 1);
            if (v != first) return false;
        }
    }
    return true;
}

PredWeights implicit_weights(const MbReconContext& c, int r0, int r1) {
    const ReconSlice& s = *c.slice;
    const SliceRef& p0 = c.ref_list0[r0];
    const SliceRef& p1 = c.ref_list1[r1];
    int w1 = 32;
    if (!p0.long_term && !p1.long_term && p0.poc != p1.poc) {
        int tb = std::clamp(s.poc - p0.poc, -128, 127);
        int td = std::clamp(p1.poc - p0.poc, -128, 127);
        int tx = (16384 + std::abs(td / 2)) / td;
        int dist = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
        w1 = dist >> 2;
        if (w1 < -64 || w1 > 128) w1 = 32;
    }
    return PredWeights{64 - w1, w1, 0, 0, 5};
}

std::optional<PredWeights> prediction_weights(const MbReconContext& c, int plane, int r0, int r1) {
    const ReconSlice& s = *c.slice;
    if (s.weighting_mode == 2 && r0 >= 0 && r1 >= 0) {
        if (static_cast<size_t>(r0) >= c.ref_list0.size() || static_cast<size_t>(r1) >= c.ref_list1.size()) return std::nullopt;
        return implicit_weights(c, r0, r1);
    }
    if (s.weighting_mode == 1 && s.pred_weight_table) {
        const PredWeightTable& t = *s.pred_weight_table;
        PredWeights w{0, 0, 0, 0, static_cast<int32_t>(plane == 0 ? t.luma_log2_weight_denom : t.chroma_log2_weight_denom)};
        auto pick = [&](const std::vector<WeightEntry>& list, int r, int32_t& wt, int32_t& o) {
            if (r < 0) return true;
            if (static_cast<size_t>(r) >= list.size()) return false;
            const WeightEntry& e = list[r];
            wt = plane == 0 ? e.luma_weight : plane == 1 ? e.cb_weight : e.cr_weight;
            o = plane == 0 ? e.luma_offset : plane == 1 ? e.cb_offset : e.cr_offset;
            return true;
        };
        if (!pick(t.l0, r0, w.w0, w.o0) || !pick(t.l1, r1, w.w1, w.o1)) return std::nullopt;
        return w;
    }
    return std::nullopt;
}

// Weights that give the unweighted prediction: one list's samples unchanged, or the rounded
// average of two (x264 writes such tables, and equal implicit weights are such).
bool neutral(const PredWeights& w, const bool use[2]) {
    const int32_t one = 1 << w.log_wd;
    return (!use[0] || (w.w0 == one && w.o0 == 0)) && (!use[1] || (w.w1 == one && w.o1 == 0));
}

// Fills the memo with the weights of blocks predicted from list entries r0 and r1 (-1: list
// not used) for each plane; none where they leave the prediction unweighted.
void remember_weights(const MbReconContext& c, MbReconContext::WeightMemo& memo, int r0, int r1) {
    const bool use[2] = {r0 >= 0, r1 >= 0};
    // Implicit weights serve all three planes: one derivation (and division) for them.
    const bool implicit = c.slice->weighting_mode == 2 && use[0] && use[1];
    memo.r0 = r0;
    memo.r1 = r1;
    for (int plane = 0; plane < 3; ++plane) {
        auto& weights = memo.weights[plane];
        if (implicit && plane > 0) {
            weights = memo.weights[0];
            continue;
        }
        weights = prediction_weights(c, plane, r0, r1);
        if (weights && neutral(*weights, use)) weights.reset();
    }
    memo.plain = !memo.weights[0] && !memo.weights[1] && !memo.weights[2];
}

// The memo of the pair, filled on first use; pairs whose slots collide take turns.
inline const MbReconContext::WeightMemo& block_weights(MbReconContext& c, int r0, int r1) {
    auto& memo = c.weight_memo[((r0 + 1) * 8 + (r1 + 1)) & (MbReconContext::kWeightMemos - 1)];
    if (memo.r0 != r0 || memo.r1 != r1) remember_weights(c, memo, r0, r1);
    return memo;
}

// The planes of list entry r, or null where the entry names no picture; remembered for the
// slice. Lists are at most 32 long, so entries beyond that are no pictures either.
[[gnu::noinline]] const PictureView* learn_planes(MbReconContext& c, int list, int r) {
    const ReconPicture* p = reference(c, list, r);
    if (!p || r >= MbReconContext::kMaxRefs) return nullptr;
    const int width = static_cast<int>(16 * p->width_mbs), height = static_cast<int>(16 * p->height_mbs);
    PictureView& planes = c.ref_planes[list][r];
    planes.luma = {p->planes[0].data(), p->strides[0], width, height};
    planes.cb = {p->planes[1].data(), p->strides[1], width / 2, height / 2};
    planes.cr = {p->planes[2].data(), p->strides[2], width / 2, height / 2};
    c.ref_planes_known[list] |= 1u << r;
    return &planes;
}

inline const PictureView* ref_planes(MbReconContext& c, int list, int r) {
    if (r < 0) return nullptr;
    if (r < MbReconContext::kMaxRefs && (c.ref_planes_known[list] >> r & 1)) return &c.ref_planes[list][r];
    return learn_planes(c, list, r);
}

// Asks the caches for the reference samples the macroblock four to the right will read if
// it moves as this one's first block does (neighbours mostly do), a quarter of its rows at
// each macroblock: reference planes are far larger than the caches, and otherwise the
// prediction, whole-sample copies most of all, waits on memory. Inlined by force: GCC takes
// a function of prefetches alone for a pure one and drops the call.
[[gnu::always_inline]] inline void prefetch_ahead(const MbReconContext& c, const PictureView& p, MotionVector mv) {
    const int quarter = static_cast<int>(c.mb_x & 3);
    // Clamped, so not negative: halved by a shift.
    const auto x = static_cast<size_t>(std::clamp(static_cast<int>(16 * c.mb_x) + 64 + (mv.x >> 2), 0, p.luma.width - 1));
    const auto y = static_cast<size_t>(std::clamp(static_cast<int>(16 * c.mb_y) + 4 * quarter + (mv.y >> 2), 0, p.luma.height - 4));
    const size_t luma_stride = p.luma.stride, chroma_stride = p.cb.stride;
    const uint8_t* luma = p.luma.data + y * luma_stride + x;
    for (size_t r = 0; r < 4; ++r) __builtin_prefetch(luma + r * luma_stride);
    const size_t chroma_at = (y >> 1) * chroma_stride + (x >> 1);
    const uint8_t* cb = p.cb.data + chroma_at;
    const uint8_t* cr = p.cr.data + chroma_at;
    for (size_t r = 0; r < 2; ++r) {
        __builtin_prefetch(cb + r * chroma_stride);
        __builtin_prefetch(cr + r * chroma_stride);
    }
}

// The picture being made is as far from the caches: the same quarter of the rows four
// macroblocks on, for writing.
[[gnu::always_inline]] inline void prefetch_output(MbReconContext& c) {
    if (c.mb_x + 4 >= c.mb_width) return;
    const uint64_t row = 4 * (c.mb_x & 3);
    const uint8_t* luma = c.sample(0, 16 * c.mb_x + 64, 16 * c.mb_y + row);
    for (size_t r = 0; r < 4; ++r) __builtin_prefetch(luma + r * c.strides[0], 1);
    const uint8_t* cb = c.sample(1, 8 * c.mb_x + 32, 8 * c.mb_y + row / 2);
    const uint8_t* cr = c.sample(2, 8 * c.mb_x + 32, 8 * c.mb_y + row / 2);
    for (size_t r = 0; r < 2; ++r) {
        __builtin_prefetch(cb + r * c.strides[1], 1);
        __builtin_prefetch(cr + r * c.strides[2], 1);
    }
}

// The first sample of the w x h block at (x, y) of the plane, where the block lies inside it.
inline const uint8_t* in_place(const PlaneView& p, int x, int y, int w, int h) {
    if (x < 0 || y < 0 || x + w > p.width || y + h > p.height) return nullptr;
    return p.data + static_cast<size_t>(y) * p.stride + static_cast<size_t>(x);
}

// The block of w4 x h4 4x4 blocks from (bx, by), all with the same motion.
void predict_inter_block(MbReconContext& c, int bx, int by, int w4, int h4) {
    const MotionField& f = *c.motion;
    const uint64_t X4 = 4 * c.mb_x + bx, Y4 = 4 * c.mb_y + by;
    const size_t ri = (Y4 / 2) * 2 * f.width_mbs + X4 / 2;
    const size_t mi = Y4 * 4 * f.width_mbs + X4;
    const int r[2] = {f.ref_idx[0][ri], f.ref_idx[1][ri]};
    const PictureView* ref[2] = {ref_planes(c, 0, r[0]), ref_planes(c, 1, r[1])};
    const MotionVector mv[2] = {f.mv[0][mi], f.mv[1][mi]};
    const bool use[2] = {ref[0] != nullptr, ref[1] != nullptr};
    if (!use[0] && !use[1]) {
        fill_grey(c, bx, by, w4, h4);
        return;
    }
    if (bx == 0 && by == 0) {  // every macroblock's first block
        for (int l = 0; l < 2; ++l)
            if (use[l]) prefetch_ahead(c, *ref[l], mv[l]);
        prefetch_output(c);
    }
    const inter::Kernels& k = *c.inter_kernels;
    const MbReconContext::WeightMemo& memo = block_weights(c, use[0] ? r[0] : -1, use[1] ? r[1] : -1);
    const int x = static_cast<int>(4 * X4), y = static_cast<int>(4 * Y4);
    const int lw = 4 * w4, lh = 4 * h4, cw = 2 * w4, ch = 2 * h4;
    uint8_t* const dst[3] = {c.sample(0, 4 * X4, 4 * Y4), c.sample(1, 2 * X4, 2 * Y4), c.sample(2, 2 * X4, 2 * Y4)};
    auto luma = [&](int l, uint8_t* out, size_t out_stride) {
        k.luma_mc(ref[l]->luma, x + (mv[l].x >> 2), y + (mv[l].y >> 2), mv[l].x & 3, mv[l].y & 3, lw, lh, out, out_stride);
    };
    auto chroma = [&](int l, uint8_t* cb, uint8_t* cr, size_t out_stride) {
        k.chroma_mc(ref[l]->cb, ref[l]->cr, x / 2 + (mv[l].x >> 3), y / 2 + (mv[l].y >> 3), mv[l].x & 7, mv[l].y & 7, cw,
                    ch, cb, cr, out_stride);
    };
    const bool single = use[0] != use[1];
    // The common case: one list without weights, predicted straight into the picture.
    if (single && memo.plain) {
        const int l = use[0] ? 0 : 1;
        if (w4 == 4 && h4 == 4) {
            k.predict_16x16(*ref[l], x, y, mv[l].x, mv[l].y, dst, c.strides[0], c.strides[1]);
            return;
        }
        luma(l, dst[0], c.strides[0]);
        chroma(l, dst[1], dst[2], c.strides[1]);
        return;
    }
    // Otherwise each list's blocks are mixed, plane by plane (a plane without weights of one
    // list goes straight in). A whole-sample vector that keeps a block inside the reference
    // leaves its samples to be read in place; others are predicted into a scratch block
    // (chroma: Cb in the first 8 rows, Cr in the next).
    alignas(16) uint8_t scratch[2][256];
    auto luma_block = [&](int l) -> inter::PredBlock {
        if (((mv[l].x | mv[l].y) & 3) == 0)
            if (const uint8_t* p = in_place(ref[l]->luma, x + (mv[l].x >> 2), y + (mv[l].y >> 2), lw, lh))
                return {p, ref[l]->luma.stride};
        luma(l, scratch[l], 16);
        return {scratch[l], 16};
    };
    auto chroma_blocks = [&](int l, inter::PredBlock (&out)[2][2]) {
        const int cx = x / 2 + (mv[l].x >> 3), cy = y / 2 + (mv[l].y >> 3);
        if (((mv[l].x | mv[l].y) & 7) == 0) {
            const uint8_t* cb = in_place(ref[l]->cb, cx, cy, cw, ch);
            const uint8_t* cr = in_place(ref[l]->cr, cx, cy, cw, ch);
            if (cb && cr) {
                out[0][l] = {cb, ref[l]->cb.stride};
                out[1][l] = {cr, ref[l]->cr.stride};
                return;
            }
        }
        chroma(l, scratch[l], scratch[l] + 128, 16);
        out[0][l] = {scratch[l], 16};
        out[1][l] = {scratch[l] + 128, 16};
    };
    auto mix = [&](int plane, inter::PredBlock p0, inter::PredBlock p1, int w, int h, const std::optional<PredWeights>& weights) {
        const size_t stride = c.strides[plane];
        // One list unweighted here while the other chroma plane is weighted: unit weights copy.
        if (single) k.combine_prediction(dst[plane], stride, use[0] ? p0 : p1, use[1], w, h, weights.value_or(PredWeights{}));
        else if (weights) k.weighted_bipred(dst[plane], stride, p0, p1, w, h, *weights);
        else k.average_bipred(dst[plane], stride, p0, p1, w, h);
    };
    const std::optional<PredWeights>& luma_weights = memo.weights[0];
    if (single && !luma_weights) {
        luma(use[0] ? 0 : 1, dst[0], c.strides[0]);
    } else {
        inter::PredBlock blocks[2] = {{scratch[0], 16}, {scratch[1], 16}};
        for (int l = 0; l < 2; ++l)
            if (use[l]) blocks[l] = luma_block(l);
        mix(0, blocks[0], blocks[1], lw, lh, luma_weights);
    }
    const std::optional<PredWeights>& cb_weights = memo.weights[1];
    const std::optional<PredWeights>& cr_weights = memo.weights[2];
    if (single && !cb_weights && !cr_weights) {
        chroma(use[0] ? 0 : 1, dst[1], dst[2], c.strides[1]);
        return;
    }
    inter::PredBlock blocks[2][2] = {{{scratch[0], 16}, {scratch[1], 16}}, {{scratch[0] + 128, 16}, {scratch[1] + 128, 16}}};
    for (int l = 0; l < 2; ++l)
        if (use[l]) chroma_blocks(l, blocks);
    mix(1, blocks[0][0], blocks[0][1], cw, ch, cb_weights);
    mix(2, blocks[1][0], blocks[1][1], cw, ch, cr_weights);
}

// Predicts the two halves (16x8 or 8x16) when each has one motion; false otherwise.
bool predict_halves(MbReconContext& c, bool side_by_side) {
    const int w4 = side_by_side ? 2 : 4, h4 = side_by_side ? 4 : 2;
    const int x2 = side_by_side ? 2 : 0, y2 = side_by_side ? 0 : 2;
    if (!uniform_motion(c, 0, 0, w4, h4) || !uniform_motion(c, x2, y2, w4, h4)) return false;
    predict_inter_block(c, 0, 0, w4, h4);
    predict_inter_block(c, x2, y2, w4, h4);
    return true;
}

}  // namespace

const ReconPicture* reference(const MbReconContext& c, int list, int r) {
    const auto& l = list == 0 ? c.ref_list0 : c.ref_list1;
    if (r < 0 || static_cast<size_t>(r) >= l.size() || l[r].index >= c.pictures.size()) return nullptr;
    return c.pictures[l[r].index];
}

// Prediction is sample by sample, so one call per largest block of one motion gives the same
// samples as one call per 4x4 block, with less set-up.
void predict_inter_macroblock(MbReconContext& c) {
    // The parser marks the macroblocks its syntax gives one motion (16x16, P_Skip, spatial
    // direct with one vector per list); others may still turn out to have one.
    MbInfo& info = c.info(c.mb_addr);
    if ((info.mb_flags & kMbSingleMotion) || uniform_motion(c, 0, 0, 4, 4)) {
        info.mb_flags |= kMbSingleMotion;
        predict_inter_block(c, 0, 0, 4, 4);
        return;
    }
    if (predict_halves(c, false) || predict_halves(c, true)) return;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        if (uniform_motion(c, qx, qy, 2, 2)) {
            predict_inter_block(c, qx, qy, 2, 2);
            continue;
        }
        for (int k = 0; k < 4; ++k) predict_inter_block(c, qx + (k & 1), qy + (k >> 1), 1, 1);
    }
}

}  // namespace kwz::h264::recon
