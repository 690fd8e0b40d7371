// The AVX2 versions of the single-precision row kernels; avx2_begin.h says why the standard
// headers come first.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kwz-ui/src/kernels_mix.h"

#include "kwz-core/src/simd/avx2_begin.h"

#include "kwz-core/src/simd/f32x8.h"
#include "kwz-ui/src/kernels_mix_lanes.h"

namespace kwz::ui::kernels::mix {

namespace {

__m256i select_si256(__m256 mask, __m256i a, __m256i b) {
    const __m256i m = _mm256_castps_si256(mask);
    return _mm256_or_si256(_mm256_and_si256(m, a), _mm256_andnot_si256(m, b));
}

__m256 select_ps256(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

// std::clamp(v, 0, 1) lane by lane, a value that is not a number kept.
__m256 clamp01_avx2(__m256 v) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    v = select_ps256(_mm256_cmp_ps(v, zero, _CMP_LT_OQ), zero, v);
    return select_ps256(_mm256_cmp_ps(one, v, _CMP_LT_OQ), one, v);
}

// channel_half_up: the maximum turns a lane that is not a number into 0, as the plain rule does.
__m256i half_up_avx2(__m256 v) {
    const __m256 x = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

__m256i mix_avx2(__m256 c, __m256 s, __m256 f) { return half_up_avx2(_mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(s, c), f))); }

__m256i pack_avx2(__m256i r, __m256i g, __m256i b) {
    const __m256i gb = _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(b, 16));
    return _mm256_or_si256(_mm256_or_si256(r, gb), _mm256_set1_epi32(int(opaque)));
}

template <int shift>
__m256 channel_avx2(__m256i px) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xff)));
}

// Inline: called for every eight pixels, where a call costs a fifth of the work.
[[gnu::always_inline]] inline __m256i blend8_avx2(__m256i v, const __m256 src[3], __m256i solid, __m256 a) {
    const __m256 drawn = _mm256_cmp_ps(a, _mm256_set1_ps(0.002f), _CMP_GT_OQ);
    const __m256 full = _mm256_cmp_ps(a, _mm256_set1_ps(0.998f), _CMP_GE_OQ);
    const __m256i mixed = pack_avx2(mix_avx2(channel_avx2<0>(v), src[0], a), mix_avx2(channel_avx2<8>(v), src[1], a),
                                    mix_avx2(channel_avx2<16>(v), src[2], a));
    return select_si256(drawn, select_si256(full, solid, mixed), v);
}

// The two corners of each lane's cell for eight pixels from ox, a multiple of 8.
void shadow_corners_avx2(const float* g, size_t ox, uint32_t shift, __m256& a, __m256& b) {
    const size_t gi = ox >> shift;
    if (shift == 0) {
        a = _mm256_loadu_ps(g + gi);
        b = _mm256_loadu_ps(g + gi + 1);
    } else if (shift == 1) {
        const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
        a = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + gi)), twice);
        b = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + gi + 1)), twice);
    } else {
        a = _mm256_set_m128(_mm_set1_ps(g[gi + 1]), _mm_set1_ps(g[gi]));
        b = _mm256_set_m128(_mm_set1_ps(g[gi + 2]), _mm_set1_ps(g[gi + 1]));
    }
}

struct Avx2 : core::simd::F32x8 {
    static __m256i set_pixels(uint32_t v) { return _mm256_set1_epi32(int(v)); }
    static __m256i load_pixels(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store_pixels(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static bool none_above(Vec a, Vec limit) { return _mm256_movemask_ps(_mm256_cmp_ps(a, limit, _CMP_GT_OQ)) == 0; }
    static bool all_at_least(Vec a, Vec limit) { return _mm256_movemask_ps(_mm256_cmp_ps(a, limit, _CMP_GE_OQ)) == 0xff; }
    static __m256i blend(__m256i v, const Vec src[3], __m256i solid, Vec a) { return blend8_avx2(v, src, solid, a); }
    static Vec where_greater(Vec x, Vec limit, Vec v) { return _mm256_and_ps(_mm256_cmp_ps(x, limit, _CMP_GT_OQ), v); }
    static Vec less(Vec x, Vec y) { return _mm256_cmp_ps(x, y, _CMP_LT_OQ); }
    static Vec abs(Vec v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
    static Vec sqrt(Vec v) { return _mm256_sqrt_ps(v); }
    static void corners(const float* g, size_t ox, uint32_t shift, Vec& a, Vec& b) { shadow_corners_avx2(g, ox, shift, a, b); }
    static Vec columns(int32_t first) {
        return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    static Vec clamp01(Vec v) { return clamp01_avx2(v); }
    static Vec at_least(Vec x, Vec y) { return _mm256_cmp_ps(x, y, _CMP_GE_OQ); }
    static Vec select(Vec mask, Vec a, Vec b) { return select_ps256(mask, a, b); }
    static Vec mixed(Vec c, Vec s, Vec f) { return _mm256_cvtepi32_ps(mix_avx2(c, s, f)); }
    static Vec rounded(Vec v) { return _mm256_cvtepi32_ps(half_up_avx2(v)); }
    static __m256i solid(const Vec c[3]) {
        return pack_avx2(_mm256_cvttps_epi32(c[0]), _mm256_cvttps_epi32(c[1]), _mm256_cvttps_epi32(c[2]));
    }
};

// The last n (under 8) pixels of a blend row through masked loads and stores, which touch
// nothing past the row; a lane left out reads alpha 0 and keeps its pixel.
void blend_tail_avx2(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 src[3] = {_mm256_set1_ps(color.r()), _mm256_set1_ps(color.g()), _mm256_set1_ps(color.b())};
    auto* p = reinterpret_cast<int*>(px);
    const __m256i mixed = blend8_avx2(_mm256_maskload_epi32(p, mask), src, _mm256_set1_epi32(int(color.value | opaque)),
                                      _mm256_maskload_ps(alpha, mask));
    _mm256_maskstore_epi32(p, mask, mixed);
}

}  // namespace

void blend_alpha_row_avx2(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    const size_t i = blend_lanes<Avx2>(px, n, color, [&](size_t k) { return Avx2::load(alpha + k); });
    if (i < n) blend_tail_avx2(px + i * 4, alpha + i, n - i, color);
}

// Eight alphas at a time gathered from the table by the mask bytes widened to indices; a row's
// last pixels through a masked gather, load and store, their bytes read as eight where the mask
// holds them (else one by one).
void blend_mask_avx2(uint8_t* px, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color) {
    const __m256 src[3] = {_mm256_set1_ps(color.r()), _mm256_set1_ps(color.g()), _mm256_set1_ps(color.b())};
    const __m256i solid = _mm256_set1_epi32(int(color.value | opaque));
    const __m256 lo = _mm256_set1_ps(0.002f), hi = _mm256_set1_ps(0.998f);
    const size_t whole = n & ~size_t(7), rest = n - whole;
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(rest)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const auto blend = [&](const __m256i& v, __m256 a) {
        return Avx2::all_at_least(a, hi) ? solid : blend8_avx2(v, src, solid, a);
    };
    for (size_t row = 0; row < rows; ++row) {
        uint8_t* line = px + row * stride;
        const uint8_t* m = mask.mask + row * mask.mask_stride;
        for (size_t i = 0; i < whole; i += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + i));
            const __m256 a = _mm256_i32gather_ps(mask.table, _mm256_cvtepu8_epi32(bytes), 4);
            if (Avx2::none_above(a, lo)) continue;  // every pixel left alone
            uint8_t* p = line + i * 4;
            Avx2::store_pixels(p, blend(Avx2::load_pixels(p), a));
        }
        if (rest == 0) continue;
        __m128i bytes;
        if (mask.mask_end - (m + whole) >= 8) {
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + whole));
        } else {
            uint8_t last[8] = {};
            for (size_t k = 0; k < rest; ++k) last[k] = m[whole + k];
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(last));
        }
        const __m256 a = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), mask.table, _mm256_cvtepu8_epi32(bytes),
                                                  _mm256_castsi256_ps(tail), 4);
        if (Avx2::none_above(a, lo)) continue;
        auto* p = reinterpret_cast<int*>(line + whole * 4);
        _mm256_maskstore_epi32(p, tail, blend8_avx2(_mm256_maskload_epi32(p, tail), src, solid, a));
    }
}

// The SSE2 tails must not run with dirty upper halves.

void shadow_row_avx2(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                     float opacity, float ink) {
    const size_t ox = shadow_row_lanes<Avx2>(alpha, g0, g1, n, shift, fy, opacity, ink);
    _mm256_zeroupper();
    // ox is a multiple of every cell width, so the rest starts at a cell's left edge.
    shadow_row_sse2(alpha + ox, g0 + (ox >> shift), g1 + (ox >> shift), n - ox, shift, fy, opacity, ink);
}

void edge_row_avx2(float* alpha, int32_t col0, size_t n, const EdgeRow& row) { edge_row_lanes<Avx2>(alpha, col0, n, row); }

void gradient_row_avx2(uint8_t* px, size_t n, const GradientRow& row) {
    const size_t i = gradient_row_lanes<Avx2>(px, n, row);
    _mm256_zeroupper();
    gradient_row_sse2(px + i * 4, n - i, gradient_row_from(row, i));
}

}  // namespace kwz::ui::kernels::mix

#include "kwz-core/src/simd/avx2_end.h"
