#pragma once
// Sample kernels behind one table of function pointers: plain C++ first, then the vector
// versions the CPU supports override entries. Decoding calls through the table only.
#include <cstddef>
#include <cstdint>

namespace kwz::hevc::dsp {

struct Table {
    // dst[i] = low byte of src[i]
    void (*narrow_row)(uint8_t* dst, const uint16_t* src, uint32_t n);

    // Inverse DCT of a 2^(i+2) block (rows of the block packed); only columns up to max_x and
    // rows up to max_y of the input hold non-zero values.
    void (*idct[4])(const int16_t* in, int16_t* out, int max_x, int max_y, int bit_depth);
    void (*idst4)(const int16_t* in, int16_t* out, int bit_depth);
    void (*transform_skip)(const int16_t* in, int16_t* out, int bit_depth);
    // dst = Clip1(dst + res) over a 2^log2_size square.
    void (*add_residual)(uint16_t* dst, ptrdiff_t stride, const int16_t* res, int log2_size, int bit_depth);
};

const Table& table();          // the best this CPU runs
const Table& scalar_table();   // plain C++ only
// The AVX2 table when the CPU has AVX2, else nullptr (for differential tests).
const Table* avx2_table();

}  // namespace kwz::hevc::dsp
