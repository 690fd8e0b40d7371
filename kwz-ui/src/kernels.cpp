#include "kwz-ui/src/kernels.h"

#include <immintrin.h>

#include <cstring>

#include "kwz-core/src/simd/x86.h"
#include "kwz-ui/src/pixel_math.h"

// The vector versions rely on one identity: with 0 <= c, s <= 255 and 0 <= w <= 256,
// c + floor((s - c) * w / 256) == (c * (256 - w) + s * w) >> 8, and the right-hand sum never
// exceeds 255 * 256, so it fits an unsigned 16-bit lane.

namespace kwz::ui::kernels {
namespace {

constexpr uint32_t opaque = 0xff000000u;

uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- plain versions ------------------------------------------------------------------

void run_blend_scalar(uint8_t* px, size_t n, Rgba color, uint32_t weight) {
    const int w = int(weight);
    const int s[3] = {color.r(), color.g(), color.b()};
    for (size_t i = 0; i < n; ++i, px += 4) {
        for (int ch = 0; ch < 3; ++ch) px[ch] = uint8_t(px[ch] + (((s[ch] - px[ch]) * w) >> 8));
        px[3] = 255;
    }
}

void blend_rows_scalar(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint32_t g) {
    for (size_t i = 0; i < n * 4; i += 4) {
        for (size_t ch = 0; ch < 3; ++ch) out[i + ch] = uint8_t((a[i + ch] * (256 - g) + b[i + ch] * g) >> 8);
        out[i + 3] = 255;
    }
}

void scale_pixel(uint8_t* out, const uint8_t* src, const Column& col) {
    const uint8_t* p0 = src + size_t(col.i0) * 4;
    const uint8_t* p1 = src + size_t(col.i1) * 4;
    const uint32_t w0 = col.weights & 0xffff, w1 = col.weights >> 16;
    for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t((p0[ch] * w0 + p1[ch] * w1) >> 8);
    out[3] = 255;
}

void scale_row_scalar(uint8_t* out, const uint8_t* src, const Column* columns, size_t n) {
    for (size_t k = 0; k < n; ++k) scale_pixel(out + k * 4, src, columns[k]);
}

void blend_alpha_row_scalar(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    for (size_t i = 0; i < n; ++i) blend_into(px + i * 4, color.r(), color.g(), color.b(), alpha[i]);
}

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
        alpha[ox] = intensity > 0.004f ? intensity * opacity * ink / 255 : 0.0f;
    }
}

// ---- SSE2 ----------------------------------------------------------------------------

// Four pixels: (c * inv + add) >> 8 per 16-bit lane, alpha forced.
__m128i blend4_sse2(__m128i px, __m128i inv, __m128i add, __m128i alpha) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(px, zero);
    __m128i hi = _mm_unpackhi_epi8(px, zero);
    lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, inv), add), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, inv), add), 8);
    return _mm_or_si128(_mm_packus_epi16(lo, hi), alpha);
}

void run_blend_sse2(uint8_t* px, size_t n, Rgba color, uint32_t weight) {
    const auto w = short(weight);
    const __m128i inv = _mm_set1_epi16(short(256 - weight));
    const __m128i add = _mm_setr_epi16(short(color.r() * w), short(color.g() * w), short(color.b() * w), 0,
                                       short(color.r() * w), short(color.g() * w), short(color.b() * w), 0);
    const __m128i alpha = _mm_set1_epi32(int(opaque));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(px + i * 4);
        _mm_storeu_si128(p, blend4_sse2(_mm_loadu_si128(p), inv, add, alpha));
    }
    run_blend_scalar(px + i * 4, n - i, color, weight);
}

void blend_rows_sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint32_t g) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(short(256 - g)), wb = _mm_set1_epi16(short(g));
    const __m128i alpha = _mm_set1_epi32(int(opaque));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * 4));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i * 4));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
        const __m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_or_si128(r, alpha));
    }
    blend_rows_scalar(out + i * 4, a + i * 4, b + i * 4, n - i, g);
}

// p0 and p1 hold one pixel per 32-bit lane; w holds each lane's packed weights. The bytes of
// p0 and p1 are interleaved into (p0, p1) 16-bit pairs so one multiply-add per pixel applies
// (256 - f, f).
__m128i lerp4_sse2(__m128i p0, __m128i p1, const uint32_t w[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs_lo = _mm_unpacklo_epi8(p0, p1);  // pixels 0, 1
    const __m128i pairs_hi = _mm_unpackhi_epi8(p0, p1);  // pixels 2, 3
    const __m128i r0 = _mm_madd_epi16(_mm_unpacklo_epi8(pairs_lo, zero), _mm_set1_epi32(int(w[0])));
    const __m128i r1 = _mm_madd_epi16(_mm_unpackhi_epi8(pairs_lo, zero), _mm_set1_epi32(int(w[1])));
    const __m128i r2 = _mm_madd_epi16(_mm_unpacklo_epi8(pairs_hi, zero), _mm_set1_epi32(int(w[2])));
    const __m128i r3 = _mm_madd_epi16(_mm_unpackhi_epi8(pairs_hi, zero), _mm_set1_epi32(int(w[3])));
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(r0, 8), _mm_srli_epi32(r1, 8));
    const __m128i b = _mm_packs_epi32(_mm_srli_epi32(r2, 8), _mm_srli_epi32(r3, 8));
    return _mm_or_si128(_mm_packus_epi16(a, b), _mm_set1_epi32(int(opaque)));
}

void scale_row_sse2(uint8_t* out, const uint8_t* src, const Column* columns, size_t n) {
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const Column* c = columns + k;
        const __m128i p0 = _mm_setr_epi32(int(load_u32(src + size_t(c[0].i0) * 4)), int(load_u32(src + size_t(c[1].i0) * 4)),
                                          int(load_u32(src + size_t(c[2].i0) * 4)), int(load_u32(src + size_t(c[3].i0) * 4)));
        const __m128i p1 = _mm_setr_epi32(int(load_u32(src + size_t(c[0].i1) * 4)), int(load_u32(src + size_t(c[1].i1) * 4)),
                                          int(load_u32(src + size_t(c[2].i1) * 4)), int(load_u32(src + size_t(c[3].i1) * 4)));
        const uint32_t w[4] = {c[0].weights, c[1].weights, c[2].weights, c[3].weights};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 4), lerp4_sse2(p0, p1, w));
    }
    scale_row_scalar(out + k * 4, src, columns + k, n - k);
}

// One pixel's channels as floats, mixed towards src by a and rounded as the scalar rule does:
// (c + (s - c) * a) + 0.5, clamped to 0..255, truncated.
__m128i mix_pixel_sse2(__m128i c32, __m128 src, __m128 a) {
    const __m128 c = _mm_cvtepi32_ps(c32);
    __m128 x = _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(src, c), a)), _mm_set1_ps(0.5f));
    x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(x);
}

void blend_alpha_row_sse2(uint8_t* px, const float* alpha, size_t n, Rgba color) {
    const __m128 src = _mm_setr_ps(color.r(), color.g(), color.b(), 0);
    const __m128 lo = _mm_set1_ps(0.002f), hi = _mm_set1_ps(0.998f);
    const __m128i zero = _mm_setzero_si128(), opaque_px = _mm_set1_epi32(int(opaque));
    const __m128i solid = _mm_set1_epi32(int(color.value | opaque));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(alpha + i);
        const int above_lo = _mm_movemask_ps(_mm_cmpgt_ps(a, lo));
        const int from_hi = _mm_movemask_ps(_mm_cmpge_ps(a, hi));
        auto* p = reinterpret_cast<__m128i*>(px + i * 4);
        if (above_lo == 0) continue;  // all four left alone
        if (from_hi == 0xf) {
            _mm_storeu_si128(p, solid);
            continue;
        }
        if (above_lo != 0xf || from_hi != 0) {
            blend_alpha_row_scalar(px + i * 4, alpha + i, 4, color);
            continue;
        }
        const __m128i v = _mm_loadu_si128(p);
        const __m128i lo16 = _mm_unpacklo_epi8(v, zero), hi16 = _mm_unpackhi_epi8(v, zero);
        const __m128i m0 = mix_pixel_sse2(_mm_unpacklo_epi16(lo16, zero), src, _mm_shuffle_ps(a, a, 0x00));
        const __m128i m1 = mix_pixel_sse2(_mm_unpackhi_epi16(lo16, zero), src, _mm_shuffle_ps(a, a, 0x55));
        const __m128i m2 = mix_pixel_sse2(_mm_unpacklo_epi16(hi16, zero), src, _mm_shuffle_ps(a, a, 0xaa));
        const __m128i m3 = mix_pixel_sse2(_mm_unpackhi_epi16(hi16, zero), src, _mm_shuffle_ps(a, a, 0xff));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
        _mm_storeu_si128(p, _mm_or_si128(packed, opaque_px));
    }
    blend_alpha_row_scalar(px + i * 4, alpha + i, n - i, color);
}

// The two corners of each lane's cell for four pixels from ox, a multiple of 4.
void shadow_corners_sse2(const float* g, size_t ox, uint32_t shift, __m128& a, __m128& b) {
    const size_t gi = ox >> shift;
    if (shift == 0) {
        a = _mm_loadu_ps(g + gi);
        b = _mm_loadu_ps(g + gi + 1);
    } else if (shift == 1) {
        a = _mm_setr_ps(g[gi], g[gi], g[gi + 1], g[gi + 1]);
        b = _mm_setr_ps(g[gi + 1], g[gi + 1], g[gi + 2], g[gi + 2]);
    } else {
        a = _mm_set1_ps(g[gi]);
        b = _mm_set1_ps(g[gi + 1]);
    }
}

// The plain version's operations in its order (no fused multiply-add), four pixels at a time.
void shadow_row_sse2(float* alpha, const float* g0, const float* g1, size_t n, uint32_t shift, float fy,
                     float opacity, float ink) {
    const uint32_t cell = (1u << shift) - 1;
    const __m128 fx = _mm_mul_ps(_mm_setr_ps(float(0 & cell), float(1 & cell), float(2 & cell), float(3 & cell)),
                                 _mm_set1_ps(1.0f / float(1u << shift)));
    const __m128 rx = _mm_sub_ps(_mm_set1_ps(1.0f), fx), vy = _mm_set1_ps(fy), ry = _mm_set1_ps(1 - fy);
    const __m128 scale = _mm_set1_ps(opacity), vink = _mm_set1_ps(ink), full = _mm_set1_ps(255.0f);
    const __m128 faint = _mm_set1_ps(0.004f);
    size_t ox = 0;
    for (; ox + 4 <= n; ox += 4) {
        __m128 a0, b0, a1, b1;
        shadow_corners_sse2(g0, ox, shift, a0, b0);
        shadow_corners_sse2(g1, ox, shift, a1, b1);
        const __m128 top = _mm_add_ps(_mm_mul_ps(a0, rx), _mm_mul_ps(b0, fx));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(a1, rx), _mm_mul_ps(b1, fx));
        const __m128 intensity = _mm_add_ps(_mm_mul_ps(top, ry), _mm_mul_ps(bottom, vy));
        const __m128 value = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(intensity, scale), vink), full);
        _mm_storeu_ps(alpha + ox, _mm_and_ps(_mm_cmpgt_ps(intensity, faint), value));
    }
    // ox is a multiple of every cell width, so the rest starts at a cell's left edge.
    shadow_row_scalar(alpha + ox, g0 + (ox >> shift), g1 + (ox >> shift), n - ox, shift, fy, opacity, ink);
}

// ---- AVX2 ----------------------------------------------------------------------------

#define KWZ_AVX2 __attribute__((target("avx2")))

KWZ_AVX2 void run_blend_avx2(uint8_t* px, size_t n, Rgba color, uint32_t weight) {
    const auto w = short(weight);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i inv = _mm256_set1_epi16(short(256 - weight));
    const __m256i add = _mm256_setr_epi16(
        short(color.r() * w), short(color.g() * w), short(color.b() * w), 0, short(color.r() * w),
        short(color.g() * w), short(color.b() * w), 0, short(color.r() * w), short(color.g() * w),
        short(color.b() * w), 0, short(color.r() * w), short(color.g() * w), short(color.b() * w), 0);
    const __m256i alpha = _mm256_set1_epi32(int(opaque));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(px + i * 4);
        const __m256i v = _mm256_loadu_si256(p);
        __m256i lo = _mm256_unpacklo_epi8(v, zero);
        __m256i hi = _mm256_unpackhi_epi8(v, zero);
        lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo, inv), add), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(hi, inv), add), 8);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_packus_epi16(lo, hi), alpha));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    run_blend_sse2(px + i * 4, n - i, color, weight);
}

KWZ_AVX2 void blend_rows_avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint32_t g) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wa = _mm256_set1_epi16(short(256 - g)), wb = _mm256_set1_epi16(short(g));
    const __m256i alpha = _mm256_set1_epi32(int(opaque));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i * 4));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i * 4));
        const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb));
        const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb));
        const __m256i r = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), _mm256_or_si256(r, alpha));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    blend_rows_sse2(out + i * 4, a + i * 4, b + i * 4, n - i, g);
}

// Eight pixels; every step works within 128-bit lanes, so lane 0 carries pixels 0-3 and
// lane 1 pixels 4-7, and the weights are spread to match.
KWZ_AVX2 void scale_row_avx2(uint8_t* out, const uint8_t* src, const Column* columns, size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi32(int(opaque));
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const Column* c = columns + k;
        alignas(32) int32_t i0[8], i1[8], w[8];
        for (int j = 0; j < 8; ++j) {
            i0[j] = int32_t(load_u32(src + size_t(c[j].i0) * 4));
            i1[j] = int32_t(load_u32(src + size_t(c[j].i1) * 4));
            w[j] = int32_t(c[j].weights);
        }
        const __m256i p0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(i0));
        const __m256i p1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(i1));
        const __m256i wv = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i w0 = _mm256_permutevar8x32_epi32(wv, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4));
        const __m256i w1 = _mm256_permutevar8x32_epi32(wv, _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5));
        const __m256i w2 = _mm256_permutevar8x32_epi32(wv, _mm256_setr_epi32(2, 2, 2, 2, 6, 6, 6, 6));
        const __m256i w3 = _mm256_permutevar8x32_epi32(wv, _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7));
        const __m256i pairs_lo = _mm256_unpacklo_epi8(p0, p1);
        const __m256i pairs_hi = _mm256_unpackhi_epi8(p0, p1);
        const __m256i r0 = _mm256_madd_epi16(_mm256_unpacklo_epi8(pairs_lo, zero), w0);
        const __m256i r1 = _mm256_madd_epi16(_mm256_unpackhi_epi8(pairs_lo, zero), w1);
        const __m256i r2 = _mm256_madd_epi16(_mm256_unpacklo_epi8(pairs_hi, zero), w2);
        const __m256i r3 = _mm256_madd_epi16(_mm256_unpackhi_epi8(pairs_hi, zero), w3);
        const __m256i a = _mm256_packs_epi32(_mm256_srli_epi32(r0, 8), _mm256_srli_epi32(r1, 8));
        const __m256i b = _mm256_packs_epi32(_mm256_srli_epi32(r2, 8), _mm256_srli_epi32(r3, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 4),
                            _mm256_or_si256(_mm256_packus_epi16(a, b), alpha));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    scale_row_sse2(out + k * 4, src, columns + k, n - k);
}

#undef KWZ_AVX2

constexpr Kernels scalar_table{"scalar",         run_blend_scalar,       blend_rows_scalar, scale_row_scalar,
                               blend_alpha_row_scalar, shadow_row_scalar};
constexpr Kernels sse2_table{"sse2", run_blend_sse2, blend_rows_sse2, scale_row_sse2, blend_alpha_row_sse2,
                             shadow_row_sse2};
// Per-pixel float mixing gains nothing from wider vectors here: one pixel per 4 lanes either way.
constexpr Kernels avx2_table{"avx2", run_blend_avx2, blend_rows_avx2, scale_row_avx2, blend_alpha_row_sse2,
                             shadow_row_sse2};

}  // namespace

const Kernels& scalar() { return scalar_table; }
const Kernels& sse2() { return sse2_table; }
const Kernels* avx2() { return core::simd::cpu_has_avx2() ? &avx2_table : nullptr; }

const Kernels& active() {
    static const Kernels& chosen = avx2() ? *avx2() : sse2();
    return chosen;
}

}  // namespace kwz::ui::kernels
