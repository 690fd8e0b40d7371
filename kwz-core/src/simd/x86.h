#pragma once
// x86 vector kernels of the picture conversion.
#include <cstddef>

#include "kwz-core/src/color.h"

namespace kwz::core::simd {

// Columns [0, columns) of 8-bit rows, columns a multiple of 16 (SSE2) or 32 (AVX2).
void yuv8_rows_sse2(const RowPair& rows, size_t columns, const YuvCoefficients& k);
void yuv8_rows_avx2(const RowPair& rows, size_t columns, const YuvCoefficients& k);
bool cpu_has_avx2();

}  // namespace kwz::core::simd
