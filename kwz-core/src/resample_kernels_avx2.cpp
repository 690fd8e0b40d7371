// The resampler's AVX2 kernel; avx2_begin.h says why the standard headers
// come first.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kwz-core/src/resample_kernels.h"

#include "kwz-core/src/simd/avx2_begin.h"

#include "kwz-core/src/resample_lanes.h"
#include "kwz-core/src/simd/f32x8.h"

namespace kwz::core::resample_detail {
namespace {

// Turns eight rows into eight columns in place: afterwards r[q] holds element q of every former
// row. The unpacks and shuffles work inside each 128-bit half, so columns come out in pairs four
// apart, and halves are joined only at the end.
inline void transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // s0 now holds column 0 of rows 0 to 3 in its low half and column 4 of the same rows in its
    // high half; s4 holds the same for rows 4 to 7.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // 0x20 joins the two low halves, giving columns 0 to 3; 0x31 below joins the high halves for
    // columns 4 to 7.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

struct Avx2 : simd::F32x8 {
    static void transpose(Vec r[8]) { transpose8(r); }
};

}  // namespace

void kernel_avx2(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                 const TapPoint* points, size_t count, float* out) {
    const size_t i = kernel_lanes<Avx2>(table, planes, plane_len, channels, points, count, out);
    // Up to 7 frames remain, and the SSE2 kernel passes its own rest on: 15 points split into 8, 4
    // and 3.
    kernel_sse2(table, planes, plane_len, channels, points + i, count - i, out + i * channels);
}

}  // namespace kwz::core::resample_detail

#include "kwz-core/src/simd/avx2_end.h"
