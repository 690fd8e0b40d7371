/*
 * Sample kernels for HEVC reconstruction, covering inverse transforms, intra prediction,
 * deblocking, sample adaptive offset and motion compensation, gathered as function pointers in one
 * Table per sample type. Callers take the table from table(), which picks the AVX2 or the scalar
 * set once and keeps it. The AVX2 table starts as a copy of the scalar one, so a kernel that
 * fill_avx2 leaves alone stays the plain version. Motion compensation works in 14-bit
 * intermediates: a first stage either leaves them in d.pred for a later stage or rounds them to
 * samples itself. The kernels keep no state between calls.
 */
#include "kwz-codec-hevc/src/sw/dsp.h"

#include <algorithm>

#include "kwz-codec-hevc/src/sw/dsp_impl.h"
#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc::dsp {

namespace {

int16_t clip16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Two-stage inverse transform with basis matrix m (rows = basis index): columns first, then rows.
template <int N>
void inverse_2d(const int8_t (*m)[32], int step, const int16_t* in, int16_t* out, int max_x, int max_y,
                int bit_depth) {
    // Only columns 0 to max_x are filled. The row stage reads no others, so the rest may stay
    // uninitialised.
    int16_t tmp[N * N];
    // max_x and max_y are the last column and row that may hold a nonzero coefficient. Too small a
    // value drops coefficients, too large a one only costs time.
    for (int x = 0; x <= max_x; ++x)
        for (int y = 0; y < N; ++y) {
            int32_t sum = 0;
            for (int k = 0; k <= max_y; ++k) sum += m[k * step][y] * in[k * N + x];
            tmp[y * N + x] = clip16((sum + 64) >> 7);
        }
    // The two stages together shift by 27 - bit_depth. At 8 bits this one shifts by 12 and adds
    // 2048 first, to round to nearest.
    const int shift = 20 - bit_depth;
    const int32_t round = 1 << (shift - 1);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            int32_t sum = 0;
            for (int k = 0; k <= max_x; ++k) sum += m[k * step][x] * tmp[y * N + k];
            out[y * N + x] = clip16((sum + round) >> shift);
        }
}

template <int Log2>
void idct(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth) {
    // A smaller DCT uses every (32 >> Log2)-th row of the 32-point matrix, cut to its first N
    // columns: the 4-point one takes rows 0, 8, 16 and 24.
    inverse_2d<(1 << Log2)>(tables::dct_matrix, 32 >> Log2, in, out, max_x, max_y, bit_depth);
}

void idst4(const int16_t* in, int16_t* out, int bit_depth) {
    // inverse_2d expects rows 32 entries wide, so the 4x4 matrix is copied into the left of such
    // rows and stepped through one by one.
    int8_t m[4][32] = {};
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 4; ++n) m[k][n] = tables::dst_matrix[k][n];
    inverse_2d<4>(m, 1, in, out, 3, 3, bit_depth);
}

// Scales the coefficients as residuals without a transform. At 8 bits a level of 64 gives (8192 +
// 2048) >> 12 = 2.
void transform_skip(const int16_t* in, int16_t* out, int bit_depth) {
    const int shift = 20 - bit_depth;
    for (int i = 0; i < 16; ++i) out[i] = clip16(((in[i] << 7) + (1 << (shift - 1))) >> shift);
}

// Adds the residual to the prediction already in dst. res is packed, n values to a row, while dst
// moves by its stride.
template <class Pixel>
void add_residual(Pixel* dst, ptrdiff_t stride, const int16_t* res, int log2_size, int bit_depth) {
    const int n = 1 << log2_size, max = (1 << bit_depth) - 1;
    for (int y = 0; y < n; ++y, dst += stride, res += n)
        for (int x = 0; x < n; ++x) dst[x] = Pixel(std::clamp(dst[x] + res[x], 0, max));
}

// Matches add_residual with the same value at every position, so a block with only a DC level
// needs no residual array; dc_residual gives that value.
template <class Pixel>
void add_dc(Pixel* dst, ptrdiff_t stride, int16_t res, int log2_size, int bit_depth) {
    const int n = 1 << log2_size, max = (1 << bit_depth) - 1;
    for (int y = 0; y < n; ++y, dst += stride)
        for (int x = 0; x < n; ++x) dst[x] = Pixel(std::clamp(dst[x] + res, 0, max));
}

// left[0] and top[0] are the corner, and both arrays must reach index n + 1, the sample just past
// the block's end. The four weights add up to 2n, hence the shift by log2_size + 1, and the result
// cannot leave the sample range.
template <class Pixel>
void intra_planar(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size) {
    const int n = 1 << log2_size;
    const uint16_t* p_left = left + 1;  // p[-1][y]
    const uint16_t* p_top = top + 1;    // p[x][-1]
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            dst[y * stride + x] = Pixel(((n - 1 - x) * p_left[y] + (x + 1) * p_top[n] + (n - 1 - y) * p_top[x] +
                                            (y + 1) * p_left[n] + n) >>
                                           (log2_size + 1));
}

template <class Pixel>
void intra_angular(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size,
                   int mode) {
    const int n = 1 << log2_size;
    // Indices run from -n, for side samples projected by negative angles, to 2n, which makes 3n +
    // 1 entries and 97 for n = 32.
    uint16_t ref_buf[3 * 32 + 1];
    const uint16_t* ref = ref_buf + n;
    const bool vertical = angular_reference(ref_buf + n, left, top, n, mode);
    const int angle = tables::intra_pred_angle[mode];
    for (int a = 0; a < n; ++a) {  // a runs across the main direction's lines
        const int pos = (a + 1) * angle;
        // The shift rounds down and the mask stays nonnegative, so negative angles need no case of
        // their own. With angle -26 and a = 0, pos is -26, idx -1 and fact 6, and the first sample
        // blends 26 parts of ref[0] with 6 of ref[1].
        const int idx = pos >> 5, fact = pos & 31;
        for (int b = 0; b < n; ++b) {
            // A zero fraction is kept apart because ref[b + idx + 2] may then lie one past the
            // filled reference: at angle 32 the last line already ends on ref[2n].
            const int v = fact ? ((32 - fact) * ref[b + idx + 1] + fact * ref[b + idx + 2] + 16) >> 5 : ref[b + idx + 1];
            if (vertical)
                dst[a * stride + b] = Pixel(v);
            else
                dst[b * stride + a] = Pixel(v);
        }
    }
}

// Filters four lines of one luma edge. s is the first sample on the q side, a the step across the
// edge and along the step to the next line. A tc of 0 changes nothing, as the strong test and the
// delta test both fail, and a beta of 0 returns early.
template <class Pixel>
void deblock_luma(Pixel* s, ptrdiff_t a, ptrdiff_t along, int beta, int tc, bool no_p, bool no_q, int bit_depth) {
    const int max = (1 << bit_depth) - 1;
    auto P = [&](int line, int i) -> Pixel& { return s[line * along - (i + 1) * a]; };
    auto Q = [&](int line, int i) -> Pixel& { return s[line * along + i * a]; };
    auto dp = [&](int l) { return std::abs(P(l, 2) - 2 * P(l, 1) + P(l, 0)); };
    auto dq = [&](int l) { return std::abs(Q(l, 2) - 2 * Q(l, 1) + Q(l, 0)); };
    const int dp0 = dp(0), dp3 = dp(3), dq0 = dq(0), dq3 = dq(3);
    const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3;
    if (dpq0 + dpq3 >= beta) return;
    auto strong_line = [&](int l, int dpq) {
        return 2 * dpq < (beta >> 2) && std::abs(P(l, 3) - P(l, 0)) + std::abs(Q(l, 0) - Q(l, 3)) < (beta >> 3) &&
               std::abs(P(l, 0) - Q(l, 0)) < ((5 * tc + 1) >> 1);
    };
    const bool strong = strong_line(0, dpq0) && strong_line(3, dpq3);
    const int side = (beta + (beta >> 1)) >> 3;
    // Each side is judged by itself: its second sample is changed only if that side is smooth. A
    // beta of 38 gives a limit of 57 >> 3 = 7.
    const bool dep = dp0 + dp3 < side, deq = dq0 + dq3 < side;
    for (int l = 0; l < 4; ++l) {
        // Copies, since P and Q are references into the picture and each formula needs the
        // unfiltered values.
        const int p0 = P(l, 0), p1 = P(l, 1), p2 = P(l, 2), p3 = P(l, 3);
        const int q0 = Q(l, 0), q1 = Q(l, 1), q2 = Q(l, 2), q3 = Q(l, 3);
        if (strong) {
            if (!no_p) {
                // No clip to the sample range is needed: the average lies within it, and clamping
                // towards p0, also within it, cannot leave it.
                P(l, 0) = Pixel(std::clamp((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, p0 - 2 * tc, p0 + 2 * tc));
                P(l, 1) = Pixel(std::clamp((p2 + p1 + p0 + q0 + 2) >> 2, p1 - 2 * tc, p1 + 2 * tc));
                P(l, 2) = Pixel(std::clamp((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, p2 - 2 * tc, p2 + 2 * tc));
            }
            if (!no_q) {
                Q(l, 0) = Pixel(std::clamp((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3, q0 - 2 * tc, q0 + 2 * tc));
                Q(l, 1) = Pixel(std::clamp((p0 + q0 + q1 + q2 + 2) >> 2, q1 - 2 * tc, q1 + 2 * tc));
                Q(l, 2) = Pixel(std::clamp((p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2 - 2 * tc, q2 + 2 * tc));
            }
            continue;
        }
        // With p1 = p0 = 60 and q0 = q1 = 70, delta is (90 - 30 + 8) >> 4 = 4. With tc = 4 the
        // pair becomes 64 and 66, with tc = 3 it becomes 63 and 67.
        int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
        // A step this large beside tc is taken for picture content, not a coding artefact, and the
        // line is kept.
        if (std::abs(delta) >= tc * 10) continue;
        delta = std::clamp(delta, -tc, tc);
        if (!no_p) {
            P(l, 0) = Pixel(std::clamp(p0 + delta, 0, max));
            if (dep) P(l, 1) = Pixel(std::clamp(p1 + std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -(tc >> 1), tc >> 1), 0, max));
        }
        if (!no_q) {
            Q(l, 0) = Pixel(std::clamp(q0 - delta, 0, max));
            if (deq) Q(l, 1) = Pixel(std::clamp(q1 + std::clamp((((q2 + q0 + 1) >> 1) - q1 - delta) >> 1, -(tc >> 1), tc >> 1), 0, max));
        }
    }
}

// Changes one sample on each side of the edge over four lines, with no smoothness test. The caller
// selects edges of strength 2 beforehand. no_p and no_q keep a side unwritten, though its samples
// still shape the other side.
template <class Pixel>
void deblock_chroma(Pixel* s, ptrdiff_t a, ptrdiff_t along, int tc, bool no_p, bool no_q, int bit_depth) {
    const int max = (1 << bit_depth) - 1;
    for (int l = 0; l < 4; ++l, s += along) {
        const int p0 = s[-a], p1 = s[-2 * a], q0 = s[0], q1 = s[a];
        const int delta = std::clamp((((q0 - p0) << 2) + p1 - q1 + 4) >> 3, -tc, tc);
        if (!no_p) s[-a] = Pixel(std::clamp(p0 + delta, 0, max));
        if (!no_q) s[0] = Pixel(std::clamp(q0 - delta, 0, max));
    }
}

template <class Pixel>
void sao_band(Pixel* dst, ptrdiff_t ds, const Pixel* src, ptrdiff_t ss, int w, int h, const int16_t offsets[4],
              int band_position, int bit_depth) {
    int table[32] = {};
    // The four bands wrap around: band_position 30 covers bands 30, 31, 0 and 1. The other bands
    // keep offset 0.
    for (int k = 0; k < 4; ++k) table[(band_position + k) & 31] = offsets[k];
    const int shift = bit_depth - 5, max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < w; ++x) dst[x] = Pixel(std::clamp(src[x] + table[src[x] >> shift], 0, max));
}

// src must hold samples not yet changed by this filter and be readable one sample beyond the block
// towards both neighbours. Writing into src would alter the comparisons of later samples.
template <class Pixel>
void sao_edge(Pixel* dst, ptrdiff_t ds, const Pixel* src, ptrdiff_t ss, int w, int h, const int16_t offsets[4],
              int eo_class, int bit_depth) {
    static constexpr int dx[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static constexpr int dy[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    const ptrdiff_t a = dy[eo_class][0] * ss + dx[eo_class][0], b = dy[eo_class][1] * ss + dx[eo_class][1];
    // Indexed by the sum of two signs plus 2: 0 is a local minimum, 4 a local maximum, 1 and 3 are
    // corners with one equal neighbour. Flat or sloping samples land on 2 and stay unchanged.
    const int table[5] = {offsets[0], offsets[1], 0, offsets[2], offsets[3]};
    const int max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < w; ++x) {
            const int v = src[x], va = src[x + a], vb = src[x + b];
            const int edge = 2 + (v > va) - (v < va) + (v > vb) - (v < vb);
            dst[x] = Pixel(std::clamp(v + table[edge], 0, max));
        }
}

// Brings a 14-bit intermediate back to samples. At 8 bits 6400 becomes (6400 + 32) >> 6 = 100. The
// rounding term needs a bit depth below 14.
template <class Pixel>
void put_uni(Pixel* dst, ptrdiff_t ds, const int16_t* src, ptrdiff_t ss, int w, int h, int bit_depth) {
    const int shift = 14 - bit_depth, round = 1 << (shift - 1), max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < w; ++x) dst[x] = Pixel(std::clamp((src[x] + round) >> shift, 0, max));
}

// Averages two intermediates; the extra bit of shift against put_uni is the division by two, so
// rounding happens only once.
template <class Pixel>
void put_bi(Pixel* dst, ptrdiff_t ds, const int16_t* a, ptrdiff_t as, const int16_t* b, ptrdiff_t bs, int w,
                 int h, int bit_depth) {
    const int shift = 15 - bit_depth, round = 1 << (shift - 1), max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
        for (int x = 0; x < w; ++x) dst[x] = Pixel(std::clamp((a[x] + b[x] + round) >> shift, 0, max));
}

// The plain kernels write intermediates, into d.pred or a block of their own from which a
// prediction is finished in a pass of its own.
struct McBlock {
    int16_t* out;
    ptrdiff_t stride;
};

// The local block has a fixed stride of 64, so w and h may not exceed 64 when d.pred is null.
template <class Pixel>
McBlock mc_block(const McDst<Pixel>& d, int16_t* block) { return d.pred ? McBlock{d.pred, d.stride} : McBlock{block, 64}; }

// Declared ahead because mc_finish calls it with pointers to built-in types, for which a later
// definition would not be found at instantiation.
template <class Pixel>
void put_uni_weighted(Pixel* dst, ptrdiff_t ds, const int16_t* src, ptrdiff_t ss, int w, int h, int weight, int offset,
                      int log2_wd, int bit_depth);

template <class Pixel>
void mc_finish(const McDst<Pixel>& d, const int16_t* block, int w, int h) {
    // The intermediates already sit in d.pred and block was never written, so there is nothing to
    // finish.
    if (d.pred) return;
    // Weighting is tested first, so d.other is ignored when it is set; two weighted predictions
    // are combined by put_bi_weighted instead.
    if (d.weighted)
        put_uni_weighted(d.pixels, d.stride, block, 64, w, h, d.weight, d.offset, d.log2_wd, d.bit_depth);
    else if (d.other)
        put_bi(d.pixels, d.stride, d.other, d.other_stride, block, 64, w, h, d.bit_depth);
    else
        put_uni(d.pixels, d.stride, block, 64, w, h, d.bit_depth);
}

template <class Pixel>
void mc_copy(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int bit_depth) {
    int16_t block[64 * 64];
    const auto [dst, ds] = mc_block(d, block);
    // Scales whole-sample positions to the level of the filtered ones, so the finishing step
    // treats both alike: an 8-bit 100 becomes 6400.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * ds + x] = int16_t(src[y * ss + x] << (14 - bit_depth));
    mc_finish(d, block, w, h);
}

// One filter pass: taps applied at offsets (k - Before) * step around each sample.
template <int Taps, class Pixel, class Src>
void filter(const McDst<Pixel>& d, const Src* src, ptrdiff_t ss, int w, int h, const int8_t* coef, ptrdiff_t step, int shift) {
    // Eight taps reach 3 samples before and 4 after, four taps 1 before and 2 after. src must be
    // readable that far along the filter direction.
    constexpr int before = Taps / 2 - 1;
    int16_t block[64 * 64];
    const auto [dst, ds] = mc_block(d, block);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int k = 0; k < Taps; ++k) sum += coef[k] * src[y * ss + x + (k - before) * step];
            // Narrowed without clipping; shift has to be large enough for the sum to fit 16 bits.
            dst[y * ds + x] = int16_t(sum >> shift);
        }
    mc_finish(d, block, w, h);
}

// A first stage from samples, along rows or down columns, with the luma (8 taps) or chroma
// (4 taps) filter of the fraction.
template <int Taps, bool Horizontal, class Pixel>
void mc_filter(const McDst<Pixel>& d, const Pixel* src, ptrdiff_t ss, int w, int h, int frac, int shift) {
    filter<Taps>(d, src, ss, w, h, Taps == 8 ? tables::luma_filter[frac] : tables::chroma_filter[frac], Horizontal ? 1 : ss, shift);
}
template <int Taps, class Pixel>
void mc_filter16(const McDst<Pixel>& d, const int16_t* src, ptrdiff_t ss, int w, int h, int frac) {
    // Vertical second stage over intermediates. The coefficients of a filter add up to 64, so a
    // shift by 6 keeps the 14-bit scale.
    filter<Taps>(d, src, ss, w, h, Taps == 8 ? tables::luma_filter[frac] : tables::chroma_filter[frac], ss, 6);
}

// Gives what put_bi would for two whole-sample predictions, without the intermediates. For 8-bit
// 10 and 13, (640 + 832 + 64) >> 7 and (10 + 13 + 1) >> 1 are both 12.
template <class Pixel>
void average(Pixel* dst, ptrdiff_t ds, const Pixel* a, ptrdiff_t as, const Pixel* b, ptrdiff_t bs, int w, int h) {
    for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
        for (int x = 0; x < w; ++x) dst[x] = Pixel((a[x] + b[x] + 1) >> 1);
}

template <class Pixel>
void put_uni_weighted(Pixel* dst, ptrdiff_t ds, const int16_t* src, ptrdiff_t ss, int w, int h, int weight, int offset,
                      int log2_wd, int bit_depth) {
    const int max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < w; ++x) {
            // The rounding term would shift by -1 when log2_wd is 0, so that case goes without it.
            // The offset is added after the shift, in sample units.
            const int v = log2_wd >= 1 ? ((src[x] * weight + (1 << (log2_wd - 1))) >> log2_wd) + offset
                                       : src[x] * weight + offset;
            dst[x] = Pixel(std::clamp(v, 0, max));
        }
}

// Both intermediates share one stride. The offsets are scaled up and added before the single
// shift, which also halves the sum, so the result is rounded once.
template <class Pixel>
void put_bi_weighted(Pixel* dst, ptrdiff_t ds, const int16_t* a, const int16_t* b, ptrdiff_t ss, int w, int h, int w0,
                     int w1, int o0, int o1, int log2_wd, int bit_depth) {
    const int max = (1 << bit_depth) - 1;
    for (int y = 0; y < h; ++y, dst += ds, a += ss, b += ss)
        for (int x = 0; x < w; ++x)
            dst[x] = Pixel(
                std::clamp((a[x] * w0 + b[x] * w1 + ((o0 + o1 + 1) << log2_wd)) >> (log2_wd + 1), 0, max));
}

template <class Pixel>
Table<Pixel> make_scalar() {
    Table<Pixel> t{};
    // Entry Log2 - 2 holds the transform of size 1 << Log2. The transforms do not depend on Pixel.
    t.idct[0] = idct<2>;
    t.idct[1] = idct<3>;
    t.idct[2] = idct<4>;
    t.idct[3] = idct<5>;
    t.idst4 = idst4;
    t.transform_skip = transform_skip;
    t.add_residual = add_residual<Pixel>;
    t.add_dc = add_dc<Pixel>;
    t.intra_planar = intra_planar<Pixel>;
    t.intra_angular = intra_angular<Pixel>;
    t.deblock_luma = deblock_luma<Pixel>;
    t.deblock_chroma = deblock_chroma<Pixel>;
    t.sao_band = sao_band<Pixel>;
    t.sao_edge = sao_edge<Pixel>;
    t.mc_copy = mc_copy<Pixel>;
    t.mc_luma_h = mc_filter<8, true, Pixel>;
    t.mc_luma_v = mc_filter<8, false, Pixel>;
    t.mc_luma_v16 = mc_filter16<8, Pixel>;
    t.mc_chroma_h = mc_filter<4, true, Pixel>;
    t.mc_chroma_v = mc_filter<4, false, Pixel>;
    t.mc_chroma_v16 = mc_filter16<4, Pixel>;
    t.average = average<Pixel>;
    t.put_bi_weighted = put_bi_weighted<Pixel>;
    return t;
}

}  // namespace

// Fills ref for intra_angular, with ref[0] the corner, and returns whether prediction runs from
// the top row. ref must have room for n entries before it. Nonnegative angles read 2n + 1 entries
// of the main side; negative ones read n + 1 and extend ref downwards from the other side.
bool angular_reference(uint16_t* ref, const uint16_t* left, const uint16_t* top, int n, int mode) {
    const int angle = tables::intra_pred_angle[mode];
    const bool vertical = mode >= 18;
    const uint16_t* main = vertical ? top : left;  // [0] is the corner
    const uint16_t* side = vertical ? left : top;
    std::copy(main, main + (angle < 0 ? n + 1 : 2 * n + 1), ref);
    const int last = (n * angle) >> 5;
    // At -1 the prediction reads no lower than ref[0], so nothing has to be projected.
    if (last < -1) {
        const int inv = tables::intra_inv_angle[mode];
        for (int i = last; i <= -1; ++i) ref[i] = side[(i * inv + 128) >> 8];
    }
    return vertical;
}

// Every basis function's first coefficient is 64: both stages scale the level alike everywhere.
int16_t dc_residual(int16_t level, int bit_depth) {
    const int shift = 20 - bit_depth;
    // For a DCT block whose only level is the first, this repeats the two stages of inverse_2d,
    // clipping included. At 8 bits a level of 100 gives 50, then (3200 + 2048) >> 12 = 1.
    const int32_t t = clip16((64 * level + 64) >> 7);
    return clip16((64 * t + (1 << (shift - 1))) >> shift);
}

template <class Pixel>
const Table<Pixel>& scalar_table() {
    static const Table<Pixel> t = make_scalar<Pixel>();
    return t;
}

// Null when the CPU has no AVX2. The table is built before that check, so fill_avx2 runs on such
// machines too and must not execute AVX2 instructions itself.
template <class Pixel>
const Table<Pixel>* avx2_table() {
    static const Table<Pixel> t = [] {
        Table<Pixel> a = scalar_table<Pixel>();
        fill_avx2(a);
        return a;
    }();
    return __builtin_cpu_supports("avx2") ? &t : nullptr;
}

template <class Pixel>
const Table<Pixel>& table() {
    // Chosen on the first call for each sample type. Initialisation of a local static is
    // thread-safe, and later calls return the same table.
    static const Table<Pixel>& t = avx2_table<Pixel>() ? *avx2_table<Pixel>() : scalar_table<Pixel>();
    return t;
}

// The templates are defined here alone, so other translation units can link only to these two
// sample types.
template const Table<uint8_t>& table();
template const Table<uint16_t>& table();
template const Table<uint8_t>& scalar_table();
template const Table<uint16_t>& scalar_table();
template const Table<uint8_t>* avx2_table();
template const Table<uint16_t>* avx2_table();

}  // namespace kwz::hevc::dsp
