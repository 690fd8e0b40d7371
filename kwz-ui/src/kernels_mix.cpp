/*
 * Computes or blends rows of pixels in plain C++ and in SSE2. The shadow and edge kernels only
 * write float alphas, which the alpha-row blend can then apply; the others change RGBA bytes in
 * place. Most SSE2 functions run a shared loop from kernels_mix_lanes.h over the Sse2 trait, get
 * back the index where whole vectors ended, and finish the remaining pixels one by one. The edge
 * row instead ends inside its shared loop, and the square row spends one vector on each pixel.
 * Nothing is kept between calls, so rows can be done in any order.
 */
#include "kwz-ui/src/kernels_mix.h"

#include <immintrin.h>

#include <cstring>

#include "kwz-core/src/simd/f32x4.h"
#include "kwz-ui/src/kernels_mix_lanes.h"
#include "kwz-ui/src/pixel_math.h"

// The vector versions keep the plain versions' float operations in their order (no fused
// multiply-add), lane by lane, and work on channels rather than pixels: one vector holds the
// red (green, blue) channel of four or eight neighbouring pixels.

namespace kwz::ui::kernels::mix {

// ---- plain versions ------------------------------------------------------------------

void blend_alpha_row_scalar(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    for (size_t i = 0; i < n; ++i) blend_into(px + i * 4, color.r(), color.g(), color.b(), alpha[i]);
}

// A mask byte is not an alpha itself but an index into the table that holds the alphas, so the
// table must reach the largest byte in the mask. Both strides count bytes.
void blend_mask_scalar(uint8_t* px, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color) {
    for (size_t row = 0; row < rows; ++row) {
        uint8_t* line = px + row * stride;
        const uint8_t* m = mask.mask + row * mask.mask_stride;
        for (size_t i = 0; i < n; ++i) blend_into(line + i * 4, color.r(), color.g(), color.b(), mask.table[m[i]]);
    }
}

// Interpolates between two rows of grid values, g0 above and g1 below, whose points lie 1 << shift
// pixels apart. With shift 2, pixel 6 falls in cell 1 at fx = 2 * 0.25 = 0.5, halfway between g[1]
// and g[2].
void shadow_row_scalar(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                       float opacity, float ink) {
    const uint32_t cell = (1u << shift) - 1;
    const float inv_step = 1.0f / float(1u << shift);
    for (size_t ox = 0; ox < n; ++ox) {
        const size_t gi = ox >> shift;
        const float fx = float(ox & cell) * inv_step;
        const float top = g0[gi] * (1 - fx) + g0[gi + 1] * fx;
        const float bottom = g1[gi] * (1 - fx) + g1[gi + 1] * fx;
        const float intensity = top * (1 - fy) + bottom * fy;
        // The comparison also sends an intensity that is not a number to 0. The product is taken
        // left to right, as in the vector loop; regrouping it could change the last bits.
        alpha[ox] = intensity > 0.004f ? intensity * opacity * ink / 255 : 0.0f;
    }
}

void gradient_row_scalar(uint8_t* px, size_t n, const GradientRow& row) {
    for (size_t i = 0; i < n; ++i) {
        // The colour is taken at the pixel's centre, hence the half. The column is summed in 64
        // bits so that a large col0 cannot overflow before the conversion to float.
        const Rgba c = row.color(row.position(float(int64_t(row.col0) + int64_t(i)) + 0.5f));
        blend_into(px + i * 4, c.r(), c.g(), c.b(), float(c.a()) / 255 * row.opacity);
    }
}

void edge_row_scalar(float* alpha, int32_t col0, size_t n, const EdgeRow& row) {
    for (size_t i = 0; i < n; ++i) {
        const float px = float(int64_t(col0) + int64_t(i)) + 0.5f;
        // Along a row only the horizontal offset from cx changes, and its absolute value makes the
        // coverage mirror-symmetric about cx.
        alpha[i] = row.alpha(row.distance(std::fabs(px - row.cx) + row.k));
    }
}

void square_row_scalar(uint8_t* px, size_t n, const uint8_t* row0, const uint8_t* row1, const SquareTap* taps,
                       float fv, float opacity) {
    for (size_t i = 0; i < n; ++i) {
        const SquareTap& t = taps[i];
        float value[4];
        for (size_t ch = 0; ch < 4; ++ch) {
            // x0 and x1 count pixels, so they are multiplied by 4 to reach bytes. They may be
            // equal, in which case fu has no visible effect.
            const float top = float(row0[t.x0 * 4 + ch]) * (1 - t.fu) + float(row0[t.x1 * 4 + ch]) * t.fu;
            const float bottom = float(row1[t.x0 * 4 + ch]) * (1 - t.fu) + float(row1[t.x1 * 4 + ch]) * t.fu;
            value[ch] = top * (1 - fv) + bottom * fv;
        }
        const float a = value[3] * opacity / 255;
        // Written as a negation so that an alpha that is not a number also leaves the pixel alone.
        if (!(a > 0.002f)) continue;
        uint8_t* p = px + i * 4;
        // The source colour is scaled by opacity but not by its own alpha, so it must already be
        // premultiplied. With 200 below, a = 0.5, value 60 and opacity 1, the result is 200 * 0.5
        // + 60 = 160.
        for (size_t ch = 0; ch < 3; ++ch) p[ch] = channel_half_up(float(p[ch]) * (1 - a) + value[ch] * opacity);
        p[3] = 255;
    }
}

// ---- SSE2 ----------------------------------------------------------------------------

namespace {

// Takes a where the mask is set and b elsewhere. It works bit by bit, so each mask lane must be
// all ones or all zeros, as the comparisons produce.
__m128 select_ps(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

__m128i select_si(__m128 mask, __m128i a, __m128i b) {
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// std::clamp(v, 0, 1) lane by lane, a value that is not a number kept.
__m128 clamp01_sse2(__m128 v) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    v = select_ps(_mm_cmplt_ps(v, zero), zero, v);
    return select_ps(_mm_cmplt_ps(one, v), one, v);
}

// channel_half_up: the maximum turns a lane that is not a number into 0, as the plain rule does.
__m128i half_up_sse2(__m128 v) {
    const __m128 x = _mm_add_ps(v, _mm_set1_ps(0.5f));
    // The operand order matters: the maximum returns its second operand when either is not a
    // number, so swapping them would let such a lane through. Clamping before the truncation keeps
    // 300 at 255 and turns -3 into 0.
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

// mix_channel: c moved towards s by f.
__m128i mix_sse2(__m128 c, __m128 s, __m128 f) { return half_up_sse2(_mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(s, c), f))); }

template <int shift>
__m128 channel_sse2(__m128i px) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, shift), _mm_set1_epi32(0xff)));
}

// Each lane must already lie in 0 to 255, since higher bits would spill into the neighbouring
// channel.
__m128i pack_sse2(__m128i r, __m128i g, __m128i b) {
    const __m128i gb = _mm_or_si128(_mm_slli_epi32(g, 8), _mm_slli_epi32(b, 16));
    return _mm_or_si128(_mm_or_si128(r, gb), _mm_set1_epi32(int(opaque)));
}

// The pixel blend on four pixels v with source channels src at alpha a; `solid` holds the
// source pixels themselves, opaque.
[[gnu::always_inline]] inline __m128i blend4_sse2(__m128i v, const __m128 src[3], __m128i solid, __m128 a) {
    const __m128 drawn = _mm_cmpgt_ps(a, _mm_set1_ps(0.002f));
    const __m128 full = _mm_cmpge_ps(a, _mm_set1_ps(0.998f));
    const __m128i mixed = pack_sse2(mix_sse2(channel_sse2<0>(v), src[0], a), mix_sse2(channel_sse2<8>(v), src[1], a),
                                    mix_sse2(channel_sse2<16>(v), src[2], a));
    // The outer choice comes last so that pixels at or below the lower limit keep all four bytes,
    // including their alpha, which the packed result would have made 255.
    return select_si(drawn, select_si(full, solid, mixed), v);
}

// The two corners of each lane's cell for four pixels from ox, a multiple of 4.
void shadow_corners_sse2(const float* g, size_t ox, uint32_t shift, __m128& a, __m128& b) {
    const size_t gi = ox >> shift;
    if (shift == 0) {
        a = _mm_loadu_ps(g + gi);
        b = _mm_loadu_ps(g + gi + 1);
    } else if (shift == 1) {
        // A cell is two pixels wide here, so four pixels span two cells. For ox = 4, gi is 2: a
        // holds g2, g2, g3, g3 and b holds g3, g3, g4, g4.
        a = _mm_setr_ps(g[gi], g[gi], g[gi + 1], g[gi + 1]);
        b = _mm_setr_ps(g[gi + 1], g[gi + 1], g[gi + 2], g[gi + 2]);
    } else {
        // Cells are at least four pixels wide and ox is a multiple of 4, so all four lanes share
        // one cell.
        a = _mm_set1_ps(g[gi]);
        b = _mm_set1_ps(g[gi + 1]);
    }
}

// The SSE2 side of the trait that the shared row loops are written against; load, store and basic
// arithmetic come from the base.
struct Sse2 : core::simd::F32x4 {
    static __m128i set_pixels(uint32_t v) { return _mm_set1_epi32(int(v)); }
    static __m128i load_pixels(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store_pixels(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static bool none_above(Vec a, Vec limit) { return _mm_movemask_ps(_mm_cmpgt_ps(a, limit)) == 0; }
    // A lane that is not a number fails this test, so its vector goes through the full blend,
    // which keeps that pixel.
    static bool all_at_least(Vec a, Vec limit) { return _mm_movemask_ps(_mm_cmpge_ps(a, limit)) == 0xf; }
    static __m128i blend(__m128i v, const Vec src[3], __m128i solid, Vec a) { return blend4_sse2(v, src, solid, a); }
    static Vec where_greater(Vec x, Vec limit, Vec v) { return _mm_and_ps(_mm_cmpgt_ps(x, limit), v); }
    static Vec less(Vec x, Vec y) { return _mm_cmplt_ps(x, y); }
    static Vec abs(Vec v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
    static Vec sqrt(Vec v) { return _mm_sqrt_ps(v); }
    static void corners(const float* g, size_t ox, uint32_t shift, Vec& a, Vec& b) { shadow_corners_sse2(g, ox, shift, a, b); }
    static Vec columns(int32_t first) {
        // Columns are added as integers and converted afterwards, so each lane is rounded once,
        // like the plain version's column.
        return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3)));
    }
    static Vec clamp01(Vec v) { return clamp01_sse2(v); }
    static Vec at_least(Vec x, Vec y) { return _mm_cmpge_ps(x, y); }
    static Vec select(Vec mask, Vec a, Vec b) { return select_ps(mask, a, b); }
    // Rounds to a whole channel value before going back to float, because the plain gradient also
    // blends with a colour of whole bytes.
    static Vec mixed(Vec c, Vec s, Vec f) { return _mm_cvtepi32_ps(mix_sse2(c, s, f)); }
    static Vec rounded(Vec v) { return _mm_cvtepi32_ps(half_up_sse2(v)); }
    // Truncation loses nothing as long as the channels are already whole numbers, as the gradient
    // loop's are. The alpha in c[3] is not packed; the top byte is set to 255.
    static __m128i solid(const Vec c[3]) {
        return pack_sse2(_mm_cvttps_epi32(c[0]), _mm_cvttps_epi32(c[1]), _mm_cvttps_epi32(c[2]));
    }
};

}  // namespace

void blend_alpha_row_sse2(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    const size_t rest = blend_lanes<Sse2>(px, n, color, [&](size_t i) { return Sse2::load(alpha + i); });
    for (size_t i = rest; i < n; ++i) blend_into_sse2(px + i * 4, color.r(), color.g(), color.b(), alpha[i]);
}

void blend_mask_sse2(uint8_t* px, size_t stride, size_t n, size_t rows, const MaskRows& mask, Rgba color) {
    const float* table = mask.table;
    for (size_t row = 0; row < rows; ++row) {
        uint8_t* line = px + row * stride;
        const uint8_t* m = mask.mask + row * mask.mask_stride;
        const size_t rest = blend_lanes<Sse2>(line, n, color, [&](size_t i) {
            // SSE2 has no gather instruction, so the four alphas are looked up singly.
            return _mm_setr_ps(table[m[i]], table[m[i + 1]], table[m[i + 2]], table[m[i + 3]]);
        });
        for (size_t i = rest; i < n; ++i) blend_into_sse2(line + i * 4, color.r(), color.g(), color.b(), table[m[i]]);
    }
}

// Needs a shift of at most 2. With shift 3 the vector loop could stop at ox = 4, in the middle of
// a cell, and the rest would restart its fractions from 0.
void shadow_row_sse2(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                     float opacity, float ink) {
    const size_t ox = shadow_row_lanes<Sse2>(alpha, g0, g1, n, shift, fy, opacity, ink);
    // ox is a multiple of every cell width, so the rest starts at a cell's left edge.
    shadow_row_scalar(alpha + ox, g0 + (ox >> shift), g1 + (ox >> shift), n - ox, shift, fy, opacity, ink);
}

void edge_row_sse2(float* alpha, int32_t col0, size_t n, const EdgeRow& row) { edge_row_lanes<Sse2>(alpha, col0, n, row); }

// One pixel at a time, its four channels in the lanes.
void square_row_sse2(uint8_t* px, size_t n, const uint8_t* row0, const uint8_t* row1, const SquareTap* taps,
                     float fv, float opacity) {
    const __m128i zero = _mm_setzero_si128();
    const auto lanes = [&](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // Interleaving with zero twice widens the four bytes to 32 bits without sign extension, so
        // 200 stays 200.
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero), zero));
    };
    const __m128 gv = _mm_set1_ps(fv), rv = _mm_set1_ps(1 - fv), scale = _mm_set1_ps(opacity);
    for (size_t i = 0; i < n; ++i) {
        const SquareTap& t = taps[i];
        const __m128 gu = _mm_set1_ps(t.fu), ru = _mm_set1_ps(1 - t.fu);
        const __m128 top = _mm_add_ps(_mm_mul_ps(lanes(row0 + t.x0 * 4), ru), _mm_mul_ps(lanes(row0 + t.x1 * 4), gu));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(lanes(row1 + t.x0 * 4), ru), _mm_mul_ps(lanes(row1 + t.x1 * 4), gu));
        const __m128 value = _mm_add_ps(_mm_mul_ps(top, rv), _mm_mul_ps(bottom, gv));
        // The shuffle brings lane 3, the alpha, down to lane 0, where it can be read as a scalar.
        const float a = _mm_cvtss_f32(_mm_shuffle_ps(value, value, 3)) * opacity / 255;
        if (!(a > 0.002f)) continue;
        uint8_t* p = px + i * 4;
        const __m128 x = _mm_add_ps(_mm_mul_ps(lanes(p), _mm_set1_ps(1 - a)), _mm_mul_ps(value, scale));
        const __m128i c = half_up_sse2(x);
        // Both packs saturate, but the lanes are already 0 to 255, so they only narrow. The low
        // four bytes are the pixel, whose alpha is then overwritten.
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(c, c), c)));
        const uint32_t drawn = v | opaque;
        std::memcpy(p, &drawn, 4);
    }
}

void gradient_row_sse2(uint8_t* px, size_t n, const GradientRow& row) {
    const size_t i = gradient_row_lanes<Sse2>(px, n, row);
    // The rest gets a row whose col0 is moved on by i, so the gradient continues without a jump:
    // with col0 10 and n 7, the last three pixels start at column 14.
    gradient_row_scalar(px + i * 4, n - i, gradient_row_from(row, i));
}

}  // namespace kwz::ui::kernels::mix
