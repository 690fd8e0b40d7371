#include "kwz-core/src/resample_kernels.h"

#include <immintrin.h>

namespace kwz::core::resample_detail {
namespace {

constexpr int T = kResampleTaps;

}  // namespace

void kernel_scalar(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                   const TapPoint* points, size_t count, float* out) {
    float coef[T];
    for (size_t i = 0; i < count; ++i) {
        const float* r0 = table + size_t(points[i].row) * T;
        const float* r1 = r0 + T;
        const float t = points[i].frac;
        for (int j = 0; j < T; ++j) coef[j] = r0[j] + (r1[j] - r0[j]) * t;
        for (uint64_t k = 0; k < channels; ++k) {
            const float* x = planes + k * plane_len + points[i].first;
            float sum = 0;
            for (int j = 0; j < T; ++j) sum += coef[j] * x[j];
            out[i * channels + k] = sum;
        }
    }
}

// The vector kernels give each lane one output frame, so every lane adds its products in
// tap order exactly as the plain kernel does. Rows of coefficients and of samples are
// loaded per frame and transposed into tap-major vectors.
void kernel_sse2(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                 const TapPoint* points, size_t count, float* out) {
    constexpr size_t L = 4;
    size_t i = 0;
    for (; i + L <= count; i += L) {
        const TapPoint* p = points + i;
        __m128 coef[T];
        for (int jb = 0; jb < T; jb += 4) {
            __m128 v[L];
            for (size_t b = 0; b < L; ++b) {
                const float* r0 = table + size_t(p[b].row) * T + jb;
                const __m128 a = _mm_loadu_ps(r0);
                const __m128 d = _mm_sub_ps(_mm_loadu_ps(r0 + T), a);
                v[b] = _mm_add_ps(a, _mm_mul_ps(d, _mm_set1_ps(p[b].frac)));
            }
            _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
            for (int q = 0; q < 4; ++q) coef[jb + q] = v[q];
        }
        for (uint64_t k = 0; k < channels; ++k) {
            const float* plane = planes + k * plane_len;
            __m128 acc = _mm_setzero_ps();
            for (int jb = 0; jb < T; jb += 4) {
                __m128 x[L];
                for (size_t b = 0; b < L; ++b) x[b] = _mm_loadu_ps(plane + p[b].first + jb);
                _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);
                for (int q = 0; q < 4; ++q) acc = _mm_add_ps(acc, _mm_mul_ps(coef[jb + q], x[q]));
            }
            alignas(16) float lanes[L];
            _mm_store_ps(lanes, acc);
            for (size_t b = 0; b < L; ++b) out[(i + b) * channels + k] = lanes[b];
        }
    }
    kernel_scalar(table, planes, plane_len, channels, points + i, count - i, out + i * channels);
}

namespace {

__attribute__((target("avx2"))) inline void transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

}  // namespace

__attribute__((target("avx2"))) void kernel_avx2(const float* table, const float* planes, size_t plane_len,
                                                 uint64_t channels, const TapPoint* points, size_t count,
                                                 float* out) {
    constexpr size_t L = 8;
    size_t i = 0;
    for (; i + L <= count; i += L) {
        const TapPoint* p = points + i;
        __m256 coef[T];
        for (int jb = 0; jb < T; jb += 8) {
            __m256 v[L];
            for (size_t b = 0; b < L; ++b) {
                const float* r0 = table + size_t(p[b].row) * T + jb;
                const __m256 a = _mm256_loadu_ps(r0);
                const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(r0 + T), a);
                v[b] = _mm256_add_ps(a, _mm256_mul_ps(d, _mm256_set1_ps(p[b].frac)));
            }
            transpose8(v);
            for (int q = 0; q < 8; ++q) coef[jb + q] = v[q];
        }
        for (uint64_t k = 0; k < channels; ++k) {
            const float* plane = planes + k * plane_len;
            __m256 acc = _mm256_setzero_ps();
            for (int jb = 0; jb < T; jb += 8) {
                __m256 x[L];
                for (size_t b = 0; b < L; ++b) x[b] = _mm256_loadu_ps(plane + p[b].first + jb);
                transpose8(x);
                for (int q = 0; q < 8; ++q) acc = _mm256_add_ps(acc, _mm256_mul_ps(coef[jb + q], x[q]));
            }
            alignas(32) float lanes[L];
            _mm256_store_ps(lanes, acc);
            for (size_t b = 0; b < L; ++b) out[(i + b) * channels + k] = lanes[b];
        }
    }
    kernel_sse2(table, planes, plane_len, channels, points + i, count - i, out + i * channels);
}

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

Kernel best_kernel() { return cpu_has_avx2() ? kernel_avx2 : kernel_sse2; }

}  // namespace kwz::core::resample_detail
