#pragma once
// Motion compensation: fractional-sample interpolation and weighted sample prediction.
#include <cstddef>
#include <cstdint>

namespace kwz::h264 {

struct PlaneView {
    const uint8_t* data;
    size_t stride;
    int width;   // decoded (uncropped) size
    int height;
};

// A picture's three planes.
struct PictureView {
    PlaneView luma, cb, cr;
};

struct PredWeights {
    int32_t w0 = 1, w1 = 1, o0 = 0, o1 = 0, log_wd = 0;
};

namespace inter {

// Luma block of width x height (width 4, 8 or 16) at integer position (x, y) plus quarter
// fractions; the picture edge repeats without limit.
using LumaMc = void (*)(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst,
                        size_t stride);
// The Cb and Cr blocks of one vector (planes of one size, outputs of one stride) at integer
// position plus eighth fractions, width 2, 4 or 8: one call, as both share the filter weights
// and the edge handling.
using ChromaMc = void (*)(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width, int height,
                          uint8_t* dst_cb, uint8_t* dst_cr, size_t stride);
// A prediction block of one list: a scratch block, or the reference picture's own samples where
// a whole-sample vector keeps the block inside it. The mixing kernels read exactly `width`
// samples of each row, as a block at the picture's right edge has nothing past it.
struct PredBlock {
    const uint8_t* data;
    size_t stride;
};
using AverageBipred = void (*)(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height);
using WeightedBipred = void (*)(uint8_t* dst, size_t stride, PredBlock p0, PredBlock p1, int width, int height,
                                const PredWeights& w);
// Single-list weighted prediction from one block (list 0 when `list1` is false).
using CombinePrediction = void (*)(uint8_t* dst, size_t stride, PredBlock p, bool list1, int width, int height,
                                   const PredWeights& w);

// A 16x16 block at luma position (x, y) and its two 8x8 chroma blocks predicted from one
// picture with motion (mv_x, mv_y) in quarter luma samples, unweighted, into dst (Y, Cb, Cr;
// Cb and Cr of one stride): luma_mc and chroma_mc in one call, for the macroblocks of one
// motion, most of them.
using Predict16x16 = void (*)(const PictureView& ref, int x, int y, int mv_x, int mv_y, uint8_t* const dst[3],
                              size_t luma_stride, size_t chroma_stride);

struct Kernels {
    LumaMc luma_mc;
    ChromaMc chroma_mc;
    AverageBipred average_bipred;
    WeightedBipred weighted_bipred;
    CombinePrediction combine_prediction;
    Predict16x16 predict_16x16;
};

// The 16x16 prediction as a call of each of the two kernels.
template <LumaMc Luma, ChromaMc Chroma>
void predict_16x16_of(const PictureView& ref, int x, int y, int mv_x, int mv_y, uint8_t* const dst[3], size_t luma_stride,
                      size_t chroma_stride) {
    Luma(ref.luma, x + (mv_x >> 2), y + (mv_y >> 2), mv_x & 3, mv_y & 3, 16, 16, dst[0], luma_stride);
    Chroma(ref.cb, ref.cr, x / 2 + (mv_x >> 3), y / 2 + (mv_y >> 3), mv_x & 7, mv_y & 7, 8, 8, dst[1], dst[2], chroma_stride);
}

// The plain kernels, the SSE2 and AVX2 ones (null where the build or the CPU has none) and the
// fastest of them.
const Kernels& scalar_kernels();
const Kernels* sse2_kernels();
const Kernels* avx2_kernels();
const Kernels& kernels();

inline void luma_mc(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride) {
    kernels().luma_mc(ref, x, y, fx, fy, width, height, dst, stride);
}
inline void chroma_mc(const PlaneView& cb, const PlaneView& cr, int x, int y, int fx, int fy, int width, int height,
                      uint8_t* dst_cb, uint8_t* dst_cr, size_t stride) {
    kernels().chroma_mc(cb, cr, x, y, fx, fy, width, height, dst_cb, dst_cr, stride);
}

}  // namespace inter
}  // namespace kwz::h264
