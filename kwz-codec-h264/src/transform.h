#pragma once
// Dequantisation tables and the inverse transforms of H.264.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kwz-codec-h264/src/params/scaling.h"

namespace kwz::h264 {

// LevelScale8x8 for Intra Y and Inter Y ([list][qP % 6][raster]) and LevelScale4x4 for the
// six 4x4 lists in ScalingLists order ([list][qP % 6][raster]).
struct DequantTables {
    int32_t level8x8[2][6][64];
    int32_t level4x4[6][6][16];
};

namespace transform {

std::shared_ptr<const DequantTables> build_dequant_tables(const ScalingLists& lists);

// Residuals of 16 (64) dequantised coefficients in raster order, in place.
void inverse_4x4(int32_t* block);
void inverse_8x8(int32_t* block);
// Adds (dc + 32) >> 6 to every sample of a 4x4 block with clipping.
void add_dc_4x4(int32_t dc, uint8_t* dst, size_t stride);
// Adds a 4x4 (8x8) residual to the prediction with clipping.
void add_block(const int32_t* residual, int size, uint8_t* dst, size_t stride);
// Inverse transform of a 4x4 (8x8) block of dequantised coefficients in raster order, added
// to the prediction with clipping. Coefficients stay 16-bit from parsing on; the arithmetic
// is 32-bit, so no input overflows.
using AddTransformed = void (*)(const int16_t* coeffs, uint8_t* dst, size_t stride);
// Two side-by-side 4x4 blocks, `left` at dst and `right` at dst + 4, as add_4x4 gives them.
using AddTransformedPair = void (*)(const int16_t* left, const int16_t* right, uint8_t* dst, size_t stride);
struct Kernels {
    // A 4x4 block whose only coefficient is its DC (common in chroma) takes add_dc_4x4's
    // shorter way to the same samples.
    AddTransformed add_4x4;
    AddTransformed add_8x8;
    AddTransformedPair add_4x4_pair;
};

// A pair as two calls of a 4x4 kernel: the form of the kernel sets without a wider one.
template <AddTransformed Add4x4>
void add_4x4_each(const int16_t* left, const int16_t* right, uint8_t* dst, size_t stride) {
    Add4x4(left, dst, stride);
    Add4x4(right, dst + 4, stride);
}
// The plain kernels, the SSE2 and AVX2 ones (null where the build or the processor has none)
// and the fastest of them.
const Kernels& scalar_kernels();
const Kernels* sse2_kernels();
const Kernels* avx2_kernels();
const Kernels& kernels();

// Intra 16x16 DC: inverse Hadamard, scale and rounding; 16 levels in raster order, in place.
void luma_dc_transform(int32_t* dc, int qp, int32_t scale);

}  // namespace transform
}  // namespace kwz::h264
