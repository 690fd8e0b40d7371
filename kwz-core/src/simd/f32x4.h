#pragma once
// Four floats in an SSE2 register: the operations the vector-width traits of the
// single-precision kernels share.
#include <immintrin.h>

#include <cstddef>

namespace kwz::core::simd {
namespace {

struct F32x4 {
    using Vec = __m128;
    static constexpr size_t lanes = 4;
    static Vec zero() { return _mm_setzero_ps(); }
    static Vec set1(float v) { return _mm_set1_ps(v); }
    static Vec load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
    static void store_aligned(float* p, Vec v) { _mm_store_ps(p, v); }
    static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    static Vec sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) { return _mm_div_ps(a, b); }
};

}  // namespace
}  // namespace kwz::core::simd
