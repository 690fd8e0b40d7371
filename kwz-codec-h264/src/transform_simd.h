#pragma once
// What the SSE2 and AVX2 inverse transforms share: one dimension of the 8x8 transform, lane by
// lane over eight vectors of 32-bit lanes. Written on GCC's generic vector types and always
// inlined, so each kernel gets it in its own instruction set.
#include <cstdint>

namespace kwz::h264::transform::simd {

using V4 = int32_t __attribute__((vector_size(16)));
using V8 = int32_t __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void butterfly8(V* d) {
    const V a0 = d[0] + d[4], a4 = d[0] - d[4];
    const V a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    const V b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const V a1 = d[5] - d[3] - d[7] - (d[7] >> 1);
    const V a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const V a5 = d[7] - d[1] + d[5] + (d[5] >> 1);
    const V a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const V b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
    const V b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    d[0] = b0 + b7;
    d[1] = b2 + b5;
    d[2] = b4 + b3;
    d[3] = b6 + b1;
    d[4] = b6 - b1;
    d[5] = b4 - b3;
    d[6] = b2 - b5;
    d[7] = b0 - b7;
}

}  // namespace kwz::h264::transform::simd
