// Levels stored through a sink against the dequantisation equations of 4x4 and 8x8 blocks at
// every QP, including the clamp to 16 bits and the place the scan gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "kwz-codec-h264/src/decoder/level_sink.h"
#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264 {
namespace {

// The equations as written: a left shift from QP / 6 = bits on, a rounded right shift below.
int16_t expected(int32_t level, int32_t scale, int qp, int bits) {
    const int64_t v = int64_t{level} * scale;
    const int q6 = qp / 6;
    const int64_t d = q6 >= bits ? v << (q6 - bits) : (v + (int64_t{1} << (bits - 1 - q6))) >> (bits - q6);
    return static_cast<int16_t>(std::clamp<int64_t>(d, -32768, 32767));
}

TEST(LevelSink, MatchesTheDequantisationEquationsAtEveryQp) {
    for (int bits : {4, 6}) {
        const int n = bits == 4 ? 16 : 64;
        const uint8_t* scan = bits == 4 ? tables::zigzag_4x4 : tables::zigzag_8x8;
        int32_t scale[64];
        for (int p = 0; p < 64; ++p) scale[p] = 10 + 37 * p;
        for (int qp = 0; qp <= 51; ++qp) {
            for (int32_t level : {1, -1, 3, -7, 200, -4096, 1 << 22}) {
                int16_t block[64] = {};
                const LevelSink sink = LevelSink::make(block, scan, scale, qp, bits);
                for (int i = 0; i < n; ++i) sink.store(i, level);
                for (int i = 0; i < n; ++i) {
                    const int p = scan[i];
                    ASSERT_EQ(block[p], expected(level, scale[p], qp, bits))
                        << "bits " << bits << " qp " << qp << " level " << level << " scan " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kwz::h264
