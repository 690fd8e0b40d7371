/*
 * Computes the resampler's output frames from planar input, four at a time with SSE2 or one at a
 * time in plain code, and picks the kernel for the processor. The SSE2 kernel leaves its remainder
 * to the plain one.
 */
#include "kwz-core/src/resample_kernels.h"

#include <immintrin.h>

#include "kwz-core/src/resample_lanes.h"
#include "kwz-core/src/simd/f32x4.h"

namespace kwz::core::resample_detail {

void kernel_scalar(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                   const TapPoint* points, size_t count, float* out) {
    constexpr int T = kResampleTaps;
    float coef[T];
    for (size_t i = 0; i < count; ++i) {
        const float* r0 = table + size_t(points[i].row) * T;
        const float* r1 = r0 + T;
        const float t = points[i].frac;
        // Row r1 must exist, so a point's row may be at most 255.
        for (int j = 0; j < T; ++j) coef[j] = r0[j] + (r1[j] - r0[j]) * t;
        for (uint64_t k = 0; k < channels; ++k) {
            const float* x = planes + k * plane_len + points[i].first;
            float sum = 0;
            // Float addition is not associative: another order here would break bit equality with
            // the vector kernels.
            for (int j = 0; j < T; ++j) sum += coef[j] * x[j];
            out[i * channels + k] = sum;
        }
    }
}

namespace {

struct Sse2 : simd::F32x4 {
    static void transpose(Vec r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};

}  // namespace

void kernel_sse2(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                 const TapPoint* points, size_t count, float* out) {
    const size_t i = kernel_lanes<Sse2>(table, planes, plane_len, channels, points, count, out);
    // The remainder is 0 to 3 frames; for 10 points, the lanes do 8 and this does 2.
    kernel_scalar(table, planes, plane_len, channels, points + i, count - i, out + i * channels);
}

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

Kernel best_kernel() { return cpu_has_avx2() ? kernel_avx2 : kernel_sse2; }

}  // namespace kwz::core::resample_detail
