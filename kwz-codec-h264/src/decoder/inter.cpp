/*
 * Builds inter-predicted samples in plain C++ and chooses the kernel set the decoder runs. The
 * luma and chroma kernels interpolate a block from a reference plane, and the averaging and
 * weighting kernels turn one or two such blocks into the final prediction. scalar_kernels gathers
 * them in a table of the same type as the vector versions, so callers of kernels need not know
 * which set they got.
 */
#include "kwz-codec-h264/src/decoder/inter.h"

#include <algorithm>
#include <utility>

namespace kwz::h264::inter {
namespace {

// The plain kernels are the vector ones' twins (every x86-64 processor runs the SSE2 ones).
// Built as cold code they inline nothing, which leaves the inlining budget of the unit they
// are compiled in, shared with the macroblock parser, to the decoder's hot paths.

inline uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Sample at (x, y) with the coordinates clamped into the plane.
inline int at(const PlaneView& p, int x, int y) {
    // Positions outside the plane repeat its nearest edge sample, so x of -3 reads column 0. The
    // plane must not be empty.
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return p.data[static_cast<size_t>(y) * p.stride + x];
}

// The weights add up to 32, so one pass is normalised by (v + 16) >> 5 and two passes by (v + 512)
// >> 10.
inline int tap6(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }

// fx and fy are quarter-sample fractions from 0 to 3. width and height may be at most 16, which
// with the 5 extra filter samples fills the 21 x 21 window.
[[gnu::cold]] void luma_mc_scalar(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst,
                                  size_t stride) {
    // A window of (height + 5) x (width + 5) samples from (x - 2, y - 2), clamped at the edges.
    int win[21][21];
    for (int j = 0; j < height + 5; ++j)
        for (int i = 0; i < width + 5; ++i) win[j][i] = at(ref, x - 2 + i, y - 2 + j);
    auto G = [&](int i, int j) { return win[j + 2][i + 2]; };
    // Unrounded horizontal (b1) and vertical (h1) half-sample intermediates.
    auto b1 = [&](int i, int j) { return tap6(G(i - 2, j), G(i - 1, j), G(i, j), G(i + 1, j), G(i + 2, j), G(i + 3, j)); };
    auto h1 = [&](int i, int j) { return tap6(G(i, j - 2), G(i, j - 1), G(i, j), G(i, j + 1), G(i, j + 2), G(i, j + 3)); };
    auto b = [&](int i, int j) { return clip((b1(i, j) + 16) >> 5); };
    auto h = [&](int i, int j) { return clip((h1(i, j) + 16) >> 5); };
    // Filters the unrounded horizontal values vertically, so that rounding and clipping happen
    // once, at the end.
    auto jc = [&](int i, int j) {
        int v = tap6(b1(i, j - 2), b1(i, j - 1), b1(i, j), b1(i, j + 1), b1(i, j + 2), b1(i, j + 3));
        return clip((v + 512) >> 10);
    };
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            int v;
            // Quarter positions average two neighbouring whole or half samples, rounding up. For
            // fx 3 and fy 1 the case is 7: the horizontal half sample of this row and the vertical
            // one of the next column.
            switch (fy * 4 + fx) {
            case 0: v = G(i, j); break;
            case 1: v = (G(i, j) + b(i, j) + 1) >> 1; break;
            case 2: v = b(i, j); break;
            case 3: v = (b(i, j) + G(i + 1, j) + 1) >> 1; break;
            case 4: v = (G(i, j) + h(i, j) + 1) >> 1; break;
            case 5: v = (b(i, j) + h(i, j) + 1) >> 1; break;
            case 6: v = (b(i, j) + jc(i, j) + 1) >> 1; break;
            case 7: v = (b(i, j) + h(i + 1, j) + 1) >> 1; break;
            case 8: v = h(i, j); break;
            case 9: v = (h(i, j) + jc(i, j) + 1) >> 1; break;
            case 10: v = jc(i, j); break;
            case 11: v = (jc(i, j) + h(i + 1, j) + 1) >> 1; break;
            case 12: v = (h(i, j) + G(i, j + 1) + 1) >> 1; break;
            case 13: v = (h(i, j) + b(i, j + 1) + 1) >> 1; break;
            case 14: v = (jc(i, j) + b(i, j + 1) + 1) >> 1; break;
            default: v = (h(i + 1, j) + b(i, j + 1) + 1) >> 1; break;
            }
            dst[j * stride + i] = static_cast<uint8_t>(v);
        }
    }
}

[[gnu::cold]] void chroma_mc_scalar(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width,
                                    int height, uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    // fx and fy are eighths, and the four weights always add up to 64, hence (v + 32) >> 6 below.
    // For fx 2 and fy 0 they are 48, 16, 0 and 0.
    int wa = (8 - fx) * (8 - fy), wb = fx * (8 - fy), wc = (8 - fx) * fy, wd = fx * fy;
    for (const auto& [ref, dst] : {std::pair{&cb, dst_cb}, std::pair{&cr, dst_cr}}) {
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                int v = wa * at(*ref, x + i, y + j) + wb * at(*ref, x + i + 1, y + j) + wc * at(*ref, x + i, y + j + 1) +
                        wd * at(*ref, x + i + 1, y + j + 1);
                dst[j * stride + i] = static_cast<uint8_t>((v + 32) >> 6);
            }
        }
    }
}

[[gnu::cold]] void average_bipred_scalar(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height) {
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            dst[j * stride + i] = static_cast<uint8_t>((p0.data[j * p0.stride + i] + p1.data[j * p1.stride + i] + 1) >> 1);
}

[[gnu::cold]] void weighted_bipred_scalar(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height,
                                          const PredWeights& w) {
    // The shift is log_wd + 1, so this is half its divisor. With log_wd 5, both weights 32 and no
    // offsets, samples 100 and 50 give (4800 + 32) >> 6 = 75.
    int round = 1 << w.log_wd;
    int offset = (w.o0 + w.o1 + 1) >> 1;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            dst[j * stride + i] =
                clip(((p0.data[j * p0.stride + i] * w.w0 + p1.data[j * p1.stride + i] * w.w1 + round) >> (w.log_wd + 1)) + offset);
}

[[gnu::cold]] void combine_prediction_scalar(uint8_t* dst, size_t stride, PredBlock p, bool list1, int width, int height,
                                             const PredWeights& w) {
    int wt = list1 ? w.w1 : w.w0, o = list1 ? w.o1 : w.o0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            int v = p.data[j * p.stride + i] * wt;
            // A log_wd of 0 needs its own branch, since the rounding term would otherwise shift by
            // -1.
            dst[j * stride + i] = clip(w.log_wd >= 1 ? ((v + (1 << (w.log_wd - 1))) >> w.log_wd) + o : v + o);
        }
    }
}

[[gnu::cold]] void predict_16x16_scalar(const PictureView& ref, int x, int y, int mv_x, int mv_y, uint8_t* const dst[3],
                                       size_t luma_stride, size_t chroma_stride) {
    predict_16x16_of<luma_mc_scalar, chroma_mc_scalar>(ref, x, y, mv_x, mv_y, dst, luma_stride, chroma_stride);
}

}  // namespace

const Kernels& scalar_kernels() {
    // The initialisers are positional, so their order must match the fields of Kernels.
    static const Kernels k{luma_mc_scalar,
                           chroma_mc_scalar,
                           average_bipred_scalar,
                           weighted_bipred_scalar,
                           combine_prediction_scalar,
                           predict_16x16_scalar};
    return k;
}

const Kernels& kernels() {
    // Chosen on the first call and kept: AVX2 if its table is non-null, then SSE2, then the scalar
    // set.
    static const Kernels& k = avx2_kernels() ? *avx2_kernels() : sse2_kernels() ? *sse2_kernels() : scalar_kernels();
    return k;
}

}  // namespace kwz::h264::inter
