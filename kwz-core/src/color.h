#pragma once
// Conversion of decoded pictures to 8-bit RGBA with one fixed-point rule. Large pictures
// go to the process-wide executor in bands of rows.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-core/src/par.h"
#include "kwz-core/src/picture.h"

namespace kwz::core {

// 16.16 fixed-point conversion parameters of one frame.
struct YuvCoefficients {
    int32_t luma_offset;  // 0 full range, 16 limited
    int32_t luma_scale;   // 65536 full range, 76309 limited
    int32_t crr, cbb, cbg, crg;
};
YuvCoefficients yuv_coefficients(ColorMatrix matrix, bool full_range);

// One or two 8-bit luma rows that share a chroma row, and where their pixels go.
// The second row is absent (null) for a final single row.
struct RowPair {
    const uint8_t* y[2];
    const uint8_t* cb;
    const uint8_t* cr;
    uint8_t* out[2];
};

// The plain rule for columns [begin, end) of 8-bit rows; the vector kernels match it byte for byte.
void yuv8_rows_scalar(const RowPair& rows, size_t begin, size_t end, const YuvCoefficients& k);

// Narrows n little-endian 16-bit samples to bytes: (word & 0x3FF) >> shift, saturated at 255.
// A shift of 2 takes 10-bit samples to 8 bits, 0 keeps 8-bit samples held in words.
void narrow_words(const uint8_t* words, uint8_t* out, size_t n, int shift);
void narrow_words_scalar(const uint8_t* words, uint8_t* out, size_t n, int shift);

// Converts the whole picture into the first width x height x 4 bytes of out.
void to_rgba(const VideoFrame& frame, std::span<uint8_t> out,
             ParallelExecutor* executor = par::installed_executor());

// Converts rows [first, end) into a band of exactly (end - first) x width x 4 bytes;
// first must be even so that the band starts on a chroma row.
void rows_to_rgba(const VideoFrame& frame, std::span<uint8_t> band, uint32_t first, uint32_t end);

}  // namespace kwz::core
