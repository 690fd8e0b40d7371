#include "kwz-ui/src/kernels.h"

#include <immintrin.h>

#include <cstring>

#include "kwz-core/src/simd/x86.h"
#include "kwz-ui/src/kernels_mix.h"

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

// ---- AVX2 ----------------------------------------------------------------------------

#define KWZ_AVX2 __attribute__((target("avx2")))

// Eight pixels: (c * inv + add) >> 8 per 16-bit lane, alpha forced.
KWZ_AVX2 __m256i blend8_avx2(__m256i px, __m256i inv, __m256i add) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_unpacklo_epi8(px, zero);
    __m256i hi = _mm256_unpackhi_epi8(px, zero);
    lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo, inv), add), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(hi, inv), add), 8);
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(int(opaque)));
}

KWZ_AVX2 void run_blend_avx2(uint8_t* px, size_t n, Rgba color, uint32_t weight) {
    const auto w = short(weight);
    const __m256i inv = _mm256_set1_epi16(short(256 - weight));
    const __m256i add = _mm256_setr_epi16(
        short(color.r() * w), short(color.g() * w), short(color.b() * w), 0, short(color.r() * w),
        short(color.g() * w), short(color.b() * w), 0, short(color.r() * w), short(color.g() * w),
        short(color.b() * w), 0, short(color.r() * w), short(color.g() * w), short(color.b() * w), 0);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(px + i * 4);
        _mm256_storeu_si256(p, blend8_avx2(_mm256_loadu_si256(p), inv, add));
    }
    if (i < n) {  // the last pixels through masked loads and stores, which touch nothing past the run
        auto* p = reinterpret_cast<int*>(px + i * 4);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(p, mask, blend8_avx2(_mm256_maskload_epi32(p, mask), inv, add));
    }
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

// Eight pixels from their two source pixels each and packed weights; every step works within
// 128-bit lanes, so lane 0 carries pixels 0-3 and lane 1 pixels 4-7, and the weights are
// spread to match.
KWZ_AVX2 __m256i lerp8_avx2(__m256i p0, __m256i p1, __m256i wv) {
    const __m256i zero = _mm256_setzero_si256();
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
    return _mm256_or_si256(_mm256_packus_epi16(a, b), _mm256_set1_epi32(int(opaque)));
}

// The eight columns' i0, i1 and weights, each in a register: the table's 24 words are read
// in three loads and put in order by blends and one permute each.
struct Columns8 {
    __m256i i0, i1, weights;
};
KWZ_AVX2 Columns8 load_columns8(const Column* c) {
    static_assert(sizeof(Column) == 12);
    const auto* v = reinterpret_cast<const __m256i*>(c);
    const __m256i v0 = _mm256_loadu_si256(v), v1 = _mm256_loadu_si256(v + 1), v2 = _mm256_loadu_si256(v + 2);
    const __m256i f0 = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24);
    const __m256i f1 = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49);
    const __m256i f2 = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92);
    return {_mm256_permutevar8x32_epi32(f0, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
            _mm256_permutevar8x32_epi32(f1, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)),
            _mm256_permutevar8x32_epi32(f2, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7))};
}

// The source pixels at offsets r (0..15) from s, of which [0, span] are read: the first eight
// and, when span reaches them, the next.
KWZ_AVX2 __m256i pick16_avx2(__m256i lo, __m256i hi, __m256i r) {
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, r), _mm256_permutevar8x32_epi32(hi, r),
                              _mm256_cmpgt_epi32(r, _mm256_set1_epi32(7)));
}

// A scaled row's columns mostly draw on a few neighbouring source pixels: eight of them then
// come from one or two loads of the source and a permute, rather than sixteen separate reads.
// Columns farther apart (a picture shrunk more than twice, or a table in no order) are read
// one by one.
KWZ_AVX2 void scale_row_avx2(uint8_t* out, const uint8_t* src, const Column* columns, size_t n) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const Column* c = columns + k;
        const Columns8 cols = load_columns8(c);
        const uint32_t base = c[0].i0, span = c[7].i1 - base;
        const __m256i b = _mm256_set1_epi32(int(base)), top = _mm256_set1_epi32(int(span));
        const __m256i r0 = _mm256_sub_epi32(cols.i0, b), r1 = _mm256_sub_epi32(cols.i1, b);
        // Every offset within [0, span], compared unsigned so that one below base fails too.
        const __m256i highest = _mm256_max_epu32(_mm256_max_epu32(r0, r1), top);
        __m256i p0, p1;
        if (span < 16 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(highest, top)) == -1) {
            const int* s = reinterpret_cast<const int*>(src) + base;
            // Masked loads read nothing past span, which may be the row's last pixel.
            const __m256i lo = _mm256_maskload_epi32(s, _mm256_cmpgt_epi32(_mm256_set1_epi32(int(span) + 1), iota));
            if (span < 8) {
                p0 = _mm256_permutevar8x32_epi32(lo, r0);
                p1 = _mm256_permutevar8x32_epi32(lo, r1);
            } else {
                const __m256i hi =
                    _mm256_maskload_epi32(s + 8, _mm256_cmpgt_epi32(_mm256_set1_epi32(int(span) - 7), iota));
                p0 = pick16_avx2(lo, hi, r0);
                p1 = pick16_avx2(lo, hi, r1);
            }
        } else {
            const auto at = [src](uint32_t i) { return int(load_u32(src + size_t(i) * 4)); };
            p0 = _mm256_setr_epi32(at(c[0].i0), at(c[1].i0), at(c[2].i0), at(c[3].i0), at(c[4].i0), at(c[5].i0),
                                   at(c[6].i0), at(c[7].i0));
            p1 = _mm256_setr_epi32(at(c[0].i1), at(c[1].i1), at(c[2].i1), at(c[3].i1), at(c[4].i1), at(c[5].i1),
                                   at(c[6].i1), at(c[7].i1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 4), lerp8_avx2(p0, p1, cols.weights));
    }
    _mm256_zeroupper();  // the SSE2 tail must not run with dirty upper halves
    scale_row_sse2(out + k * 4, src, columns + k, n - k);
}

#undef KWZ_AVX2

constexpr Kernels scalar_table{"scalar",
                               run_blend_scalar,
                               blend_rows_scalar,
                               scale_row_scalar,
                               mix::blend_alpha_row_scalar,
                               mix::blend_mask_scalar,
                               mix::shadow_row_scalar,
                               mix::gradient_row_scalar,
                               mix::edge_row_scalar,
                               mix::square_row_scalar};
constexpr Kernels sse2_table{"sse2",          run_blend_sse2,         blend_rows_sse2,       scale_row_sse2,
                             mix::blend_alpha_row_sse2, mix::blend_mask_sse2, mix::shadow_row_sse2, mix::gradient_row_sse2, mix::edge_row_sse2, mix::square_row_sse2};
constexpr Kernels avx2_table{"avx2",          run_blend_avx2,         blend_rows_avx2,       scale_row_avx2,
                             mix::blend_alpha_row_avx2, mix::blend_mask_avx2, mix::shadow_row_avx2, mix::gradient_row_avx2, mix::edge_row_avx2, mix::square_row_sse2};

}  // namespace

const Kernels& scalar() { return scalar_table; }
const Kernels& sse2() { return sse2_table; }
const Kernels* avx2() { return core::simd::if_avx2(avx2_table); }

const Kernels& active() {
    static const Kernels& chosen = core::simd::widest(sse2_table, avx2_table);
    return chosen;
}

}  // namespace kwz::ui::kernels
