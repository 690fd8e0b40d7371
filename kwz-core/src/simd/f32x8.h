#pragma once
// Eight floats in an AVX register, as f32x4.h has four; included only after avx2_begin.h.
#include <immintrin.h>

#include <cstddef>

namespace kwz::core::simd {
namespace {

struct F32x8 {
    using Vec = __m256;
    static constexpr size_t lanes = 8;
    static Vec zero() { return _mm256_setzero_ps(); }
    static Vec set1(float v) { return _mm256_set1_ps(v); }
    static Vec load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
    static void store_aligned(float* p, Vec v) { _mm256_store_ps(p, v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    static Vec sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) { return _mm256_div_ps(a, b); }
};

}  // namespace
}  // namespace kwz::core::simd
