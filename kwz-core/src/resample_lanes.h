#pragma once
// The resampler's vector loop, written once over a vector-width trait V (SSE2 or AVX2
// floats). Included only by the files that instantiate it, after their target options are set.
//
// Each lane gives one output frame, so every lane adds its products in tap order exactly as
// the plain kernel does. Rows of coefficients and of samples are loaded per frame and
// transposed into tap-major vectors.
#include <cstddef>
#include <cstdint>

#include "kwz-core/src/resample_kernels.h"

namespace kwz::core::resample_detail {
namespace {

// The kernel for whole vectors of output frames from 0; returns where the rest begins.
template <class V>
size_t kernel_lanes(const float* table, const float* planes, size_t plane_len, uint64_t channels,
                    const TapPoint* points, size_t count, float* out) {
    using Vec = typename V::Vec;
    constexpr int T = kResampleTaps;
    constexpr size_t L = V::lanes;
    size_t i = 0;
    for (; i + L <= count; i += L) {
        const TapPoint* p = points + i;
        Vec coef[T];
        for (int jb = 0; jb < T; jb += int(L)) {
            Vec v[L];
            for (size_t b = 0; b < L; ++b) {
                const float* r0 = table + size_t(p[b].row) * T + jb;
                const Vec a = V::load(r0);
                const Vec d = V::sub(V::load(r0 + T), a);
                v[b] = V::add(a, V::mul(d, V::set1(p[b].frac)));
            }
            V::transpose(v);
            for (size_t q = 0; q < L; ++q) coef[size_t(jb) + q] = v[q];
        }
        for (uint64_t k = 0; k < channels; ++k) {
            const float* plane = planes + k * plane_len;
            Vec acc = V::zero();
            for (int jb = 0; jb < T; jb += int(L)) {
                Vec x[L];
                for (size_t b = 0; b < L; ++b) x[b] = V::load(plane + p[b].first + size_t(jb));
                V::transpose(x);
                for (size_t q = 0; q < L; ++q) acc = V::add(acc, V::mul(coef[size_t(jb) + q], x[q]));
            }
            alignas(32) float lanes[L];
            V::store_aligned(lanes, acc);
            for (size_t b = 0; b < L; ++b) out[(i + b) * channels + k] = lanes[b];
        }
    }
    return i;
}

}  // namespace
}  // namespace kwz::core::resample_detail
