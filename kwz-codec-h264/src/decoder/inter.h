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

struct PredWeights {
    int32_t w0 = 1, w1 = 1, o0 = 0, o1 = 0, log_wd = 0;
};

namespace inter {

// Luma block of width x height (width 4, 8 or 16) at integer position (x, y) plus quarter
// fractions; the picture edge repeats without limit.
void luma_mc(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride);
// Chroma block at integer position plus eighth fractions, any width up to 8.
void chroma_mc(const PlaneView& ref, int x, int y, int fx, int fy, int width, int height, uint8_t* dst, size_t stride);
void average_bipred(uint8_t* dst, size_t stride, const uint8_t* p0, const uint8_t* p1, int width, int height);
void weighted_bipred(uint8_t* dst, size_t stride, const uint8_t* p0, const uint8_t* p1, int width, int height,
                     const PredWeights& w);
// Single-list weighted prediction from one scratch block (list 0 when `list1` is false).
void combine_prediction(uint8_t* dst, size_t stride, const uint8_t* p, bool list1, int width, int height,
                        const PredWeights& w);

}  // namespace inter
}  // namespace kwz::h264
