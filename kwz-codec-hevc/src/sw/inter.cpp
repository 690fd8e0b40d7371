#include "kwz-codec-hevc/src/sw/inter.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/copy.h"
#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::inter {

namespace {

constexpr ptrdiff_t pred_stride = 64;

struct Weights {
    int weight = 1, offset = 0, log2_wd = 0;
};

// The plane's rows up to `end` (exclusive, clamped into the plane) must be final in the
// reference, which a frame-parallel decode may still be reconstructing.
void wait_for_rows(const HevcPicture& ref_pic, const Plane& ref, int64_t end, bool chroma) {
    const int64_t rows = std::clamp<int64_t>(end, 1, ref.height);
    ref_pic.wait_for_rows(uint32_t(chroma ? std::min<int64_t>(rows * 2, ref_pic.height()) : rows));
}

// Interpolates one component of one list into dst. The reference area is read in place when it
// lies inside the plane, else from a copy with clamped coordinates.
template <class Pixel>
void interpolate(ctu::CtuContext& c, const HevcPicture& ref_pic, const Plane& ref, const dsp::McDst<Pixel>& dst,
                 int32_t x, int32_t y, int w, int h, int mvx, int mvy, bool chroma) {
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    const int frac_bits = chroma ? 3 : 2;
    const int fx = mvx & ((1 << frac_bits) - 1), fy = mvy & ((1 << frac_bits) - 1);
    const int32_t x0 = x + (mvx >> frac_bits), y0 = y + (mvy >> frac_bits);
    const int before = chroma ? 1 : 3, after = chroma ? 2 : 4;
    const int32_t left = x0 - before, top = y0 - before;
    const int area_w = w + before + after, area_h = h + before + after;
    wait_for_rows(ref_pic, ref, int64_t(top) + area_h, chroma);
    const Pixel* src;
    ptrdiff_t src_stride;
    if (left >= 0 && top >= 0 && left + area_w <= int32_t(ref.width) && top + area_h <= int32_t(ref.height)) {
        src = ref.row<Pixel>(uint32_t(y0)) + x0;
        src_stride = ref.stride;
    } else {
        Pixel* e = c.scratch.edge<Pixel>();
        copy_clamped(ref, e, left, top, area_w, area_h);
        src = e + before * edge_stride + before;
        src_stride = edge_stride;
    }
    const int bd = c.bit_depth;
    const int shift1 = std::min(4, bd - 8);
    if (fx == 0 && fy == 0) {
        d.mc_copy(dst, src, src_stride, w, h, bd);
    } else if (fy == 0) {
        (chroma ? d.mc_chroma_h : d.mc_luma_h)(dst, src, src_stride, w, h, fx, shift1);
    } else if (fx == 0) {
        (chroma ? d.mc_chroma_v : d.mc_luma_v)(dst, src, src_stride, w, h, fy, shift1);
    } else {
        int16_t* tmp = c.scratch.tmp;
        (chroma ? d.mc_chroma_h : d.mc_luma_h)({.pred = tmp, .stride = pred_stride}, src - before * src_stride,
                                               src_stride, w, h + before + after, fx, shift1);
        (chroma ? d.mc_chroma_v16 : d.mc_luma_v16)(dst, tmp + before * pred_stride, pred_stride, w, h, fy);
    }
}

// The reference block at whole-sample motion when it lies inside the plane, once its rows are
// final; nullptr when the motion has a fraction or the block reaches outside.
template <class Pixel>
const Pixel* whole_sample_block(const HevcPicture& ref_pic, int ci, int32_t x, int32_t y, int w, int h, Mv mv) {
    const bool chroma = ci > 0;
    const int frac_bits = chroma ? 3 : 2;
    if ((mv.x | mv.y) & ((1 << frac_bits) - 1)) return nullptr;
    const Plane& ref = ref_pic.planes[size_t(ci)];
    const int32_t x0 = x + (mv.x >> frac_bits), y0 = y + (mv.y >> frac_bits);
    if (x0 < 0 || y0 < 0 || x0 + w > int32_t(ref.width) || y0 + h > int32_t(ref.height)) return nullptr;
    wait_for_rows(ref_pic, ref, int64_t(y0) + h, chroma);
    return ref.row<Pixel>(uint32_t(y0)) + x0;
}

// Prediction without weights from whole-sample motion inside the references. Samples never
// leave the bit depth, so the 14-bit steps cancel out exactly: one list is a copy, two are a
// rounded average. False when a list needs interpolation or edge clamping.
template <class Pixel>
bool predict_whole_samples(const ctu::CtuContext& c, const PuMotion& m, int ci, Plane& plane, int32_t x, int32_t y,
                           int w, int h) {
    const Pixel* src[2] = {};
    ptrdiff_t stride[2] = {};
    for (int l = 0; l < 2; ++l) {
        if (m.ref_idx[l] < 0) continue;
        const HevcPicture& ref = *c.ref_pic[l][m.ref_idx[l]];
        src[l] = whole_sample_block<Pixel>(ref, ci, x, y, w, h, m.mv[l]);
        if (!src[l]) return false;
        stride[l] = ref.planes[size_t(ci)].stride;
    }
    Pixel* dst = plane.row<Pixel>(uint32_t(y)) + x;
    if (src[0] && src[1]) {
        dsp::table<Pixel>().average(dst, plane.stride, src[0], stride[0], src[1], stride[1], w, h);
        return true;
    }
    const int l = src[0] ? 0 : 1;
    copy_rows(dst, plane.stride, src[l], stride[l], uint32_t(w), uint32_t(h));
    return true;
}

Weights explicit_weights(const ctu::CtuContext& c, int list, int idx, int ci) {
    const PredWeightTable& t = *c.sh.pred_weight;
    const RefWeights& r = (list == 0 ? t.l0 : t.l1)[size_t(idx)];
    const int shift = 14 - c.bit_depth;
    if (ci == 0) return {r.luma_weight, r.luma_offset << (c.bit_depth - 8), t.luma_log2_weight_denom + shift};
    return {r.chroma_weight[ci - 1], r.chroma_offset[ci - 1] << (c.bit_depth - 8), t.chroma_log2_weight_denom + shift};
}

}  // namespace

// The columns inside the plane in one run per row, the columns beyond either side as repeats of
// that side's edge sample.
template <class Pixel>
void copy_clamped(const Plane& ref, Pixel* e, int32_t left, int32_t top, int area_w, int area_h) {
    const int32_t width = int32_t(ref.width), max_y = int32_t(ref.height) - 1;
    const int inside_from = int(std::clamp(-left, 0, area_w));
    const int inside_to = int(std::clamp(width - left, int32_t(inside_from), int32_t(area_w)));
    for (int j = 0; j < area_h; ++j) {
        const Pixel* row = ref.row<Pixel>(uint32_t(std::clamp(top + j, 0, max_y)));
        Pixel* out = e + j * edge_stride;
        std::fill(out, out + inside_from, row[0]);
        if (inside_to > inside_from) std::copy(row + (left + inside_from), row + (left + inside_to), out + inside_from);
        std::fill(out + inside_to, out + area_w, row[width - 1]);
    }
}

template void copy_clamped(const Plane&, uint8_t*, int32_t, int32_t, int, int);
template void copy_clamped(const Plane&, uint16_t*, int32_t, int32_t, int, int);

namespace {

// Asks the caches for the lines of a w x h area of a plane, clamped into it, for reading or
// (Write 1) writing. Inlined by force: GCC takes a function of prefetches alone for a pure one
// and drops the call.
template <class Pixel, int Write>
[[gnu::always_inline]] inline void prefetch_area(const Plane& p, int32_t x, int32_t y, int w, int h) {
    const int32_t x0 = std::clamp(x, 0, int32_t(p.width) - 1), x1 = std::clamp(x + w - 1, 0, int32_t(p.width) - 1);
    const int32_t y0 = std::clamp(y, 0, int32_t(p.height) - 1), y1 = std::clamp(y + h - 1, 0, int32_t(p.height) - 1);
    const size_t stride = size_t(p.stride) * sizeof(Pixel), last = size_t(x1 - x0) * sizeof(Pixel);
    const uint8_t* row = reinterpret_cast<const uint8_t*>(p.row<Pixel>(uint32_t(y0)) + x0);
    for (int32_t j = y0; j <= y1; ++j, row += stride) {
        for (size_t at = 0; at < last; at += 64) __builtin_prefetch(row + at, Write);
        __builtin_prefetch(row + last, Write);
    }
}

// Asks the caches for every reference sample the block's prediction reads and every sample it
// writes, before any of it starts. The rows of a block are a picture row apart, each in another
// page, where no hardware prefetcher follows them, and the kernels take them row by row: each
// miss was waited for nearly alone, and a 4K picture is far larger than the caches (the one being
// written comes from the pool, as cold). All at once, the misses overlap.
template <class Pixel>
void prefetch_block(const ctu::CtuContext& c, uint32_t x, uint32_t y, int w, int h, const PuMotion& m) {
    for (int ci = 0; ci < 3; ++ci) {
        const int shift = ci ? 1 : 0, frac_bits = 2 + shift, before = ci ? 1 : 3, taps = ci ? 3 : 7;
        const int32_t cx = int32_t(x >> shift), cy = int32_t(y >> shift);
        const int cw = w >> shift, ch = h >> shift;
        for (int l = 0; l < 2; ++l) {
            if (m.ref_idx[l] < 0) continue;
            const Mv mv = m.mv[l];
            // The filter's margins only along a direction with a fraction.
            const bool fx = mv.x & ((1 << frac_bits) - 1), fy = mv.y & ((1 << frac_bits) - 1);
            const int32_t rx = cx + (mv.x >> frac_bits) - (fx ? before : 0);
            const int32_t ry = cy + (mv.y >> frac_bits) - (fy ? before : 0);
            prefetch_area<Pixel, 0>(c.ref_pic[l][m.ref_idx[l]]->planes[size_t(ci)], rx, ry, cw + (fx ? taps : 0),
                                    ch + (fy ? taps : 0));
        }
        prefetch_area<Pixel, 1>(c.pic.planes[size_t(ci)], cx, cy, cw, ch);
    }
}

template <class Pixel>
void predict_block(ctu::CtuContext& c, uint32_t x, uint32_t y, int w, int h, const PuMotion& m) {
    prefetch_block<Pixel>(c, x, y, w, h, m);
    const bool use[2] = {m.ref_idx[0] >= 0, m.ref_idx[1] >= 0};
    const bool weighted_flag = c.sh.slice_type == SliceP ? c.pps.weighted_pred_flag : c.pps.weighted_bipred_flag;
    bool explicit_weights_on = weighted_flag && c.sh.pred_weight.has_value();
    for (int l = 0; l < 2 && explicit_weights_on; ++l)
        if (use[l]) explicit_weights_on = size_t(m.ref_idx[l]) < (l == 0 ? c.sh.pred_weight->l0 : c.sh.pred_weight->l1).size();
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    const int bd = c.bit_depth;
    for (int ci = 0; ci < 3; ++ci) {
        const bool chroma = ci > 0;
        const int cw = chroma ? w / 2 : w, ch = chroma ? h / 2 : h;
        const int32_t cx = int32_t(chroma ? x / 2 : x), cy = int32_t(chroma ? y / 2 : y);
        Plane& plane = c.pic.planes[size_t(ci)];
        Pixel* dst = plane.row<Pixel>(uint32_t(cy)) + cx;
        // Inlined: as a call per list and component its set-up outweighed the passes it saves.
        auto list = [&](int l, const dsp::McDst<Pixel>& out) __attribute__((always_inline)) {
            const HevcPicture& ref = *c.ref_pic[l][m.ref_idx[l]];
            interpolate(c, ref, ref.planes[size_t(ci)], out, cx, cy, cw, ch, m.mv[l].x, m.mv[l].y, chroma);
        };
        if (!explicit_weights_on) {
            if (predict_whole_samples<Pixel>(c, m, ci, plane, cx, cy, cw, ch)) continue;
            // The last list's filter finishes the prediction straight into the picture.
            dsp::McDst<Pixel> out{.pixels = dst, .stride = plane.stride, .bit_depth = bd};
            if (use[0] && use[1]) {
                list(0, {.pred = c.scratch.pred[0], .stride = pred_stride});
                out.other = c.scratch.pred[0];
                out.other_stride = pred_stride;
            }
            list(use[1] ? 1 : 0, out);
            continue;
        }
        if (!(use[0] && use[1])) {
            const int l = use[0] ? 0 : 1;
            const Weights wt = explicit_weights(c, l, m.ref_idx[l], ci);
            list(l, {.pixels = dst, .stride = plane.stride, .bit_depth = bd, .weighted = true, .weight = wt.weight,
                     .offset = wt.offset, .log2_wd = wt.log2_wd});
            continue;
        }
        for (int l = 0; l < 2; ++l) list(l, {.pred = c.scratch.pred[l], .stride = pred_stride});
        const Weights w0 = explicit_weights(c, 0, m.ref_idx[0], ci), w1 = explicit_weights(c, 1, m.ref_idx[1], ci);
        d.put_bi_weighted(dst, plane.stride, c.scratch.pred[0], c.scratch.pred[1], pred_stride, cw, ch, w0.weight,
                          w1.weight, w0.offset, w1.offset, w0.log2_wd, bd);
    }
}

}  // namespace

Result<void> predict(ctu::CtuContext& c, uint32_t x, uint32_t y, int w, int h, const PuMotion& m) {
    if (m.ref_idx[0] < 0 && m.ref_idx[1] < 0) return invalid("a prediction block with no reference");
    with_pixel(c.bit_depth, [&](auto px) { predict_block<decltype(px)>(c, x, y, w, h, m); });
    return {};
}

}  // namespace kwz::hevc::inter
