#pragma once
// The alpha-row blend's, the soft shadow's, the gradient's and the shape edges' row loops,
// written once over a vector-width trait V (SSE2 or AVX2). Included only by the files that
// instantiate them, after their target options are set.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kwz-ui/src/kernels_mix.h"

namespace kwz::ui::kernels::mix {
namespace {

// The alpha-row and mask-row blends over whole vectors of pixels from 0, alpha_at(i) giving the
// alphas of the vector from pixel i; returns where the rest begins. The other rows below also
// return where their rest begins.
template <class V, class AlphaAt>
size_t blend_lanes(uint8_t* px, size_t n, Rgba color, const AlphaAt& alpha_at) {
    using Vec = typename V::Vec;
    const Vec src[3] = {V::set1(color.r()), V::set1(color.g()), V::set1(color.b())};
    const auto solid = V::set_pixels(color.value | opaque);
    const Vec lo = V::set1(0.002f), hi = V::set1(0.998f);
    size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes) {
        const Vec a = alpha_at(i);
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

// The gradient row's plain rules: a span between stops of at least 0.000001 (std::max's
// order, so a span that is not a number stays one), and the row from its column i on.
float stop_span(float from, float to) {
    const float span = to - from;
    return span < 0.000001f ? 0.000001f : span;
}

GradientRow gradient_row_from(const GradientRow& row, size_t i) {
    GradientRow rest = row;
    rest.col0 = int32_t(int64_t(row.col0) + int64_t(i));
    return rest;
}

template <class V>
size_t gradient_row_lanes(uint8_t* px, size_t n, const GradientRow& row) {
    using Vec = typename V::Vec;
    const auto& stops = row.stops.stops;
    Vec stop[3][4];
    for (size_t k = 0; k < 3; ++k) {
        const Rgba c = stops[k].color;
        const float channels[4] = {float(c.r()), float(c.g()), float(c.b()), float(c.a())};
        for (size_t ch = 0; ch < 4; ++ch) stop[k][ch] = V::set1(channels[ch]);
    }
    const Vec pos0 = V::set1(stops[0].pos), pos1 = V::set1(stops[1].pos), pos2 = V::set1(stops[2].pos);
    const Vec span0 = V::set1(stop_span(stops[0].pos, stops[1].pos));
    const Vec span1 = V::set1(stop_span(stops[1].pos, stops[2].pos));
    const Vec half = V::set1(0.5f), centre = V::set1(row.centre_x), dir = V::set1(row.dir_x);
    const Vec row_term = V::set1(row.row_term), length = V::set1(row.length);
    const Vec alpha_factor = V::set1(row.alpha_factor), opacity = V::set1(row.opacity), ink = V::set1(255.0f);
    const Vec lo = V::set1(0.002f), hi = V::set1(0.998f);
    const Vec zero = V::set1(0.0f), one = V::set1(1.0f);
    size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes) {
        const Vec x = V::add(V::columns(int32_t(int64_t(row.col0) + int64_t(i))), half);
        const Vec along = V::add(V::mul(V::sub(x, centre), dir), row_term);
        const Vec t = V::clamp01(V::add(V::div(along, length), half));
        const Vec in0 = V::at_least(pos0, t), in1 = V::at_least(pos1, t), in2 = V::at_least(pos2, t);
        // Eight pixels mostly lie between the same two stops: a mix no lane picks is not made.
        const bool uses0 = !V::none_above(V::select(in0, zero, V::select(in1, one, zero)), half);
        const bool uses1 = !V::none_above(V::select(in1, zero, V::select(in2, one, zero)), half);
        const Vec f0 = uses0 ? V::clamp01(V::div(V::sub(t, pos0), span0)) : t;
        const Vec f1 = uses1 ? V::clamp01(V::div(V::sub(t, pos1), span1)) : t;
        Vec c[4];
        for (size_t ch = 0; ch < 4; ++ch) {
            const Vec m0 = uses0 ? V::mixed(stop[0][ch], stop[1][ch], f0) : stop[1][ch];
            const Vec m1 = uses1 ? V::mixed(stop[1][ch], stop[2][ch], f1) : stop[1][ch];
            c[ch] = V::select(in0, stop[0][ch], V::select(in1, m0, V::select(in2, m1, stop[2][ch])));
        }
        if (row.scale_alpha) c[3] = V::rounded(V::mul(alpha_factor, c[3]));
        const Vec a = V::mul(V::div(c[3], ink), opacity);
        if (V::none_above(a, lo)) continue;  // every pixel left alone
        uint8_t* p = px + i * 4;
        const auto solid = V::solid(c);
        V::store_pixels(p, V::all_at_least(a, hi) ? solid : V::blend(V::load_pixels(p), c, solid, a));
    }
    return i;
}

// EdgeRow::distance and EdgeRow::alpha lane by lane, in their order of operations; a lane that
// is not a number takes the plain rule's branch (the comparisons are false).
template <class V>
void edge_row_lanes(float* alpha, int32_t col0, size_t n, const EdgeRow& row) {
    using Vec = typename V::Vec;
    const Vec half = V::set1(0.5f), zero = V::zero(), one = V::set1(1.0f);
    const Vec cx = V::set1(row.cx), k = V::set1(row.k), dy = V::set1(row.dy), dy2 = V::set1(row.dy * row.dy);
    const Vec r = V::set1(row.r), opacity = V::set1(row.opacity), ink = V::set1(row.ink);
    const Vec ink_share = V::set1(row.ink / 255), line = V::set1(row.line_width), full = V::set1(255.0f);
    const bool corner_row = row.dy > 0;
    // Whole vectors, the last one (past n) into a copy of which only its first lanes are kept.
    float last[V::lanes];
    for (size_t i = 0; i < n; i += V::lanes) {
        const Vec px = V::add(V::columns(int32_t(int64_t(col0) + int64_t(i))), half);
        const Vec dx = V::add(V::abs(V::sub(px, cx)), k);
        Vec d = V::select(V::less(dx, dy), dy, dx);
        if (corner_row) d = V::select(V::less(zero, dx), V::sqrt(V::add(V::mul(dx, dx), dy2)), d);
        Vec a;
        if (row.stroke) {
            const Vec e = V::sub(d, r);
            const Vec cov = V::mul(V::clamp01(V::sub(half, e)), V::clamp01(V::add(V::add(e, line), half)));
            a = V::where_greater(cov, zero, V::div(V::mul(V::mul(cov, opacity), ink), full));
        } else {
            const Vec c = V::add(V::sub(r, d), half);
            a = V::where_greater(c, zero, V::mul(V::mul(ink_share, V::select(V::less(one, c), one, c)), opacity));
        }
        if (i + V::lanes <= n) {
            V::store(alpha + i, a);
        } else {
            V::store(last, a);
            std::copy_n(last, n - i, alpha + i);
        }
    }
}

}  // namespace
}  // namespace kwz::ui::kernels::mix
