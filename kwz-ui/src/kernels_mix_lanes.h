#pragma once
// The alpha-row blend's and the soft shadow's row loops, written once over a vector-width
// trait V (SSE2 or AVX2). Included only by the files that instantiate them, after their
// target options are set.
#include <cstddef>
#include <cstdint>

#include "kwz-ui/src/kernels_mix.h"

namespace kwz::ui::kernels::mix {
namespace {

// Both rows for whole vectors of pixels from 0 return where the rest begins.
template <class V>
size_t blend_alpha_row_lanes(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    using Vec = typename V::Vec;
    const Vec src[3] = {V::set1(color.r()), V::set1(color.g()), V::set1(color.b())};
    const auto solid = V::set_pixels(color.value | opaque);
    const Vec lo = V::set1(0.002f), hi = V::set1(0.998f);
    size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes) {
        const Vec a = V::load(alpha + i);
        if (V::none_above(a, lo)) continue;  // every pixel left alone
        uint8_t* p = px + i * 4;
        V::store_pixels(p, V::all_at_least(a, hi) ? solid : V::blend(V::load_pixels(p), src, solid, a));
    }
    return i;
}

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
