#pragma once
// The soft shadow's row loop, written once over a vector-width trait V (SSE2 or AVX2 floats).
// Included only by the files that instantiate it, after their target options are set.
#include <cstddef>
#include <cstdint>

namespace kwz::ui::kernels::mix {
namespace {

// The shadow row for whole vectors of pixels from 0; returns where the rest begins.
template <class V>
size_t shadow_row_lanes(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                        float opacity, float ink) {
    using Vec = typename V::Vec;
    const uint32_t cell = (1u << shift) - 1;
    float lane[V::lanes];
    for (uint32_t i = 0; i < V::lanes; ++i) lane[i] = float(i & cell);
    const Vec fx = V::mul(V::load(lane), V::set1(1.0f / float(1u << shift)));
    const Vec rx = V::sub(V::set1(1.0f), fx), vy = V::set1(fy), ry = V::set1(1 - fy);
    const Vec scale = V::set1(opacity), vink = V::set1(ink), full = V::set1(255.0f);
    const Vec faint = V::set1(0.004f);
    size_t ox = 0;
    for (; ox + V::lanes <= n; ox += V::lanes) {
        Vec a0, b0, a1, b1;
        V::corners(g0, ox, shift, a0, b0);
        V::corners(g1, ox, shift, a1, b1);
        const Vec top = V::add(V::mul(a0, rx), V::mul(b0, fx));
        const Vec bottom = V::add(V::mul(a1, rx), V::mul(b1, fx));
        const Vec intensity = V::add(V::mul(top, ry), V::mul(bottom, vy));
        const Vec value = V::div(V::mul(V::mul(intensity, scale), vink), full);
        V::store(alpha + ox, V::where_greater(intensity, faint, value));
    }
    return ox;
}

}  // namespace
}  // namespace kwz::ui::kernels::mix
