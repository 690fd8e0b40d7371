#pragma once
// Copies of small blocks row by row with the row's size known to the compiler for the widths
// blocks come in: a call of memcpy per row of a prediction block or a map's units cost more than
// the copy itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kwz::hevc {

template <size_t N, class T>
void copy_rows_of(T* dst, ptrdiff_t ds, const T* src, ptrdiff_t ss, uint32_t rows) {
    for (uint32_t j = 0; j < rows; ++j) std::memcpy(dst + ptrdiff_t(j) * ds, src + ptrdiff_t(j) * ss, N * sizeof(T));
}

// Copies with the row size of the first of Ns that equals n; false when none does.
template <size_t... Ns, class T>
bool copy_rows_known(T* dst, ptrdiff_t ds, const T* src, ptrdiff_t ss, uint32_t n, uint32_t rows) {
    return ((n == Ns && (copy_rows_of<Ns>(dst, ds, src, ss, rows), true)) || ...);
}

// Copies `rows` rows of n elements from src to dst, strides in elements (ss 0 copies one row
// into every row).
template <class T>
void copy_rows(T* dst, ptrdiff_t ds, const T* src, ptrdiff_t ss, uint32_t n, uint32_t rows) {
    if (copy_rows_known<1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64>(dst, ds, src, ss, n, rows)) return;
    for (uint32_t j = 0; j < rows; ++j)
        std::memcpy(dst + ptrdiff_t(j) * ds, src + ptrdiff_t(j) * ss, size_t(n) * sizeof(T));
}

}  // namespace kwz::hevc
