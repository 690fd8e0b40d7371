#pragma once
// x86 vector kernels of the picture conversion.
#include <cstddef>
#include <cstdint>

#include "kwz-core/src/color.h"

namespace kwz::core::simd {

// Columns [0, columns) of 8-bit rows, columns a multiple of 16 (SSE2) or 32 (AVX2).
void yuv8_rows_sse2(const RowPair& rows, size_t columns, const YuvCoefficients& k);
void yuv8_rows_avx2(const RowPair& rows, size_t columns, const YuvCoefficients& k);
// Samples [0, n) of narrow_words, n a multiple of 16.
void narrow_words_sse2(const uint8_t* words, uint8_t* out, size_t n, int shift);
bool cpu_has_avx2();

// A facility's AVX2 version where this processor runs it, else none.
template <class T>
const T* if_avx2(const T& avx2) {
    return cpu_has_avx2() ? &avx2 : nullptr;
}
// The version a facility runs: the widest this processor has.
template <class T>
const T& widest(const T& sse2, const T& avx2) {
    return cpu_has_avx2() ? avx2 : sse2;
}

}  // namespace kwz::core::simd
