#pragma once
// Where the levels of a 4x4 or 8x8 block go as they are read: dequantised, clamped to 16 bits,
// at their raster places in the block storage the transform reads.
#include <algorithm>
#include <cstdint>

namespace kwz::h264 {

struct LevelSink {
    int16_t* dst;
    const uint8_t* scan;    // raster place of each scanning position, from the block's first coded one
    const int32_t* scale;   // LevelScale by raster place
    int left = 0;           // the quantiser's shift: up for high QP ...
    int right = 0;          // ... down with rounding for low QP
    int64_t round = 0;

    // `bits` is 4 for 4x4 blocks, 6 for 8x8 ones: the scale's fraction.
    static LevelSink make(int16_t* dst, const uint8_t* scan, const int32_t* scale, int qp, int bits) {
        const int q6 = qp / 6;
        LevelSink s{dst, scan, scale};
        if (q6 >= bits) {
            s.left = q6 - bits;
        } else {
            s.right = bits - q6;
            s.round = int64_t{1} << (s.right - 1);
        }
        return s;
    }

    [[gnu::always_inline]] void store_raster(int p, int32_t level) const {
        const int64_t v = ((int64_t{level} * scale[p] << left) + round) >> right;
        dst[p] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
    [[gnu::always_inline]] void store(int position, int32_t level) const { store_raster(scan[position], level); }
};

}  // namespace kwz::h264
