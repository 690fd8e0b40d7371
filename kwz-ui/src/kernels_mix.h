/*
 * Declares row kernels whose versions share a signature, so one can stand in for another. Shadow
 * and edge kernels fill float rows, while the others write four-byte pixels directly.
 */
#pragma once
// The row kernels that mix in single precision (alpha rows, soft shadows, gradients, the
// coverage of shape edges, scaled square pictures), in each
// version; kernels.cpp gathers them into its tables.
#include "kwz-ui/src/kernels.h"

namespace kwz::ui::kernels::mix {

// The alpha byte of a pixel read as a little-endian word; or-ing it in forces alpha to 255 and
// leaves the colour alone.
inline constexpr uint32_t opaque = 0xff000000u;

void blend_alpha_row_scalar(uint8_t* pixels, const float* alpha, size_t n, Rgba color);
void blend_alpha_row_sse2(uint8_t* pixels, const float* alpha, size_t n, Rgba color);
void blend_alpha_row_avx2(uint8_t* pixels, const float* alpha, size_t n, Rgba color);

void blend_mask_scalar(uint8_t* pixels, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color);
void blend_mask_sse2(uint8_t* pixels, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color);
void blend_mask_avx2(uint8_t* pixels, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color);

// g0 and g1 each need ((n - 1) >> shift) + 2 readable floats when n is not zero, for example 4 for
// n = 9 and shift 2, because a cell's right corner is read too.
void shadow_row_scalar(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                       float opacity, float ink);
void shadow_row_sse2(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                     float opacity, float ink);
void shadow_row_avx2(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                     float opacity, float ink);

void gradient_row_scalar(uint8_t* pixels, size_t n, const GradientRow& row);
void gradient_row_sse2(uint8_t* pixels, size_t n, const GradientRow& row);
void gradient_row_avx2(uint8_t* pixels, size_t n, const GradientRow& row);

void edge_row_scalar(float* alpha, int32_t col0, size_t n, const EdgeRow& row);
void edge_row_sse2(float* alpha, int32_t col0, size_t n, const EdgeRow& row);
void edge_row_avx2(float* alpha, int32_t col0, size_t n, const EdgeRow& row);

// taps holds one entry per output pixel. fv is the weight of row1 and 1 - fv that of row0, the
// same for the whole row.
void square_row_scalar(uint8_t* pixels, size_t n, const uint8_t* row0, const uint8_t* row1, const SquareTap* taps,
                       float fv, float opacity);
void square_row_sse2(uint8_t* pixels, size_t n, const uint8_t* row0, const uint8_t* row1, const SquareTap* taps,
                     float fv, float opacity);

}  // namespace kwz::ui::kernels::mix
