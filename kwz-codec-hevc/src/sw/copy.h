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

// Copies `rows` rows of n elements from src to dst, strides in elements (ss 0 copies one row
// into every row).
template <class T>
void copy_rows(T* dst, ptrdiff_t ds, const T* src, ptrdiff_t ss, uint32_t n, uint32_t rows) {
    switch (n) {
        case 1: return copy_rows_of<1>(dst, ds, src, ss, rows);
        case 2: return copy_rows_of<2>(dst, ds, src, ss, rows);
        case 3: return copy_rows_of<3>(dst, ds, src, ss, rows);
        case 4: return copy_rows_of<4>(dst, ds, src, ss, rows);
        case 6: return copy_rows_of<6>(dst, ds, src, ss, rows);
        case 8: return copy_rows_of<8>(dst, ds, src, ss, rows);
        case 12: return copy_rows_of<12>(dst, ds, src, ss, rows);
        case 16: return copy_rows_of<16>(dst, ds, src, ss, rows);
        case 24: return copy_rows_of<24>(dst, ds, src, ss, rows);
        case 32: return copy_rows_of<32>(dst, ds, src, ss, rows);
        case 48: return copy_rows_of<48>(dst, ds, src, ss, rows);
        case 64: return copy_rows_of<64>(dst, ds, src, ss, rows);
        default:
            for (uint32_t j = 0; j < rows; ++j)
                std::memcpy(dst + ptrdiff_t(j) * ds, src + ptrdiff_t(j) * ss, size_t(n) * sizeof(T));
    }
}

}  // namespace kwz::hevc
