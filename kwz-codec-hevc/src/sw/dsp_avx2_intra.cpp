// Intra prediction kernels: planar in 32-bit lanes, angular in 16-bit lanes (samples of at most
// 10 bits keep (32 - f) * a + f * b + 16 below 2^15). Horizontal modes are predicted as
// vertical ones into a scratch block and transposed.
#include <immintrin.h>

#include <algorithm>

#include "kwz-codec-hevc/src/sw/dsp_lanes.h"
#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc::dsp {

namespace {

template <class Pixel>
KWZ_AVX2 void intra_planar(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size) {
    const int n = 1 << log2_size;
    const uint16_t* p_left = left + 1;
    const uint16_t* p_top = top + 1;
    const __m128i sh = _mm_cvtsi32_si128(log2_size + 1);
    for (int x = 0; x < n; x += 4) {
        // Row 0 without the left term: (x + 1) T[n] + (n - 1) T[x] + L[n] + n; each row below adds L[n] - T[x].
        const __m128i xs = _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i t = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p_top + x)));
        const __m128i t_end = _mm_set1_epi32(p_top[n]), l_end = _mm_set1_epi32(p_left[n]);
        __m128i acc = _mm_add_epi32(_mm_mullo_epi32(_mm_add_epi32(xs, _mm_set1_epi32(1)), t_end),
                                    _mm_mullo_epi32(_mm_set1_epi32(n - 1), t));
        acc = _mm_add_epi32(acc, _mm_add_epi32(l_end, _mm_set1_epi32(n)));
        const __m128i down = _mm_sub_epi32(l_end, t);
        const __m128i left_weight = _mm_sub_epi32(_mm_set1_epi32(n - 1), xs);
        for (int y = 0; y < n; ++y, acc = _mm_add_epi32(acc, down)) {
            const __m128i v = _mm_add_epi32(acc, _mm_mullo_epi32(left_weight, _mm_set1_epi32(p_left[y])));
            const __m128i s = _mm_srl_epi32(v, sh);
            lanes::store4(dst + y * stride + x, _mm_packus_epi32(s, s));
        }
    }
}

// One predicted line of n samples from r: (32 - f) r[i] + f r[i + 1], rounded (f > 0), or r[i].
template <class T>
KWZ_AVX2 void angular_line(T* dst, const uint16_t* r, int n, int fact) {
    if (n >= 16) {
        const __m256i w0 = _mm256_set1_epi16(int16_t(32 - fact)), w1 = _mm256_set1_epi16(int16_t(fact));
        const __m256i round = _mm256_set1_epi16(16);
        for (int i = 0; i < n; i += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i + 1));
            const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, w0), _mm256_mullo_epi16(b, w1)), round);
            lanes::store16(dst + i, _mm256_srli_epi16(v, 5));
        }
        return;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 1));
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(int16_t(32 - fact))),
                                                  _mm_mullo_epi16(b, _mm_set1_epi16(int16_t(fact)))),
                                    _mm_set1_epi16(16));
    const __m128i out = _mm_srli_epi16(v, 5);
    if (n == 8)
        lanes::store8(dst, out);
    else
        lanes::store4(dst, out);
}

KWZ_AVX2 inline __m128i load_row(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// dst (rows of stride ds) = the transpose of the 8 x 8 block at src (rows of stride ss).
template <class Pixel>
KWZ_AVX2 void transpose8(Pixel* dst, ptrdiff_t ds, const uint16_t* src, ptrdiff_t ss) {
    __m128i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        const __m128i a = load_row(src + 2 * i * ss), b = load_row(src + (2 * i + 1) * ss);
        t[2 * i] = _mm_unpacklo_epi16(a, b);      // columns 0-3 of rows 2i, 2i + 1
        t[2 * i + 1] = _mm_unpackhi_epi16(a, b);  // columns 4-7
    }
    for (int h = 0; h < 2; ++h)      // rows 0-3, rows 4-7
        for (int c = 0; c < 2; ++c) {  // columns 0-3, 4-7
            const __m128i a = t[4 * h + c], b = t[4 * h + 2 + c];
            u[4 * h + 2 * c] = _mm_unpacklo_epi32(a, b);      // columns 4c, 4c + 1 of four rows
            u[4 * h + 2 * c + 1] = _mm_unpackhi_epi32(a, b);  // columns 4c + 2, 4c + 3
        }
    for (int col = 0; col < 8; ++col) {
        const __m128i lo = u[col / 2], hi = u[4 + col / 2];
        const __m128i v = col & 1 ? _mm_unpackhi_epi64(lo, hi) : _mm_unpacklo_epi64(lo, hi);
        lanes::store8(dst + col * ds, v);
    }
}

template <class Pixel>
KWZ_AVX2 void transpose4(Pixel* dst, ptrdiff_t ds, const uint16_t* src, ptrdiff_t ss) {
    auto row = [&](int i) KWZ_AVX2 { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i * ss)); };
    const __m128i t0 = _mm_unpacklo_epi16(row(0), row(1)), t1 = _mm_unpacklo_epi16(row(2), row(3));
    const __m128i c01 = _mm_unpacklo_epi32(t0, t1), c23 = _mm_unpackhi_epi32(t0, t1);
    lanes::store4(dst, c01);
    lanes::store4(dst + ds, _mm_unpackhi_epi64(c01, c01));
    lanes::store4(dst + 2 * ds, c23);
    lanes::store4(dst + 3 * ds, _mm_unpackhi_epi64(c23, c23));
}

template <class Pixel>
KWZ_AVX2 void intra_angular(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top, int log2_size,
                            int mode) {
    const int n = 1 << log2_size;
    // ref[-n .. 2n], and room for the whole-vector reads past the end.
    alignas(32) uint16_t ref_buf[32 + 2 * 32 + 1 + 16] = {};
    uint16_t* ref = ref_buf + n;
    const bool vertical = angular_reference(ref, left, top, n, mode);
    const int angle = tables::intra_pred_angle[mode];
    // Vertical modes predict into the picture, horizontal ones into the scratch block.
    auto lines = [&](auto* out, ptrdiff_t out_stride) KWZ_AVX2 {
        for (int a = 0; a < n; ++a) {
            const int pos = (a + 1) * angle;
            const int idx = pos >> 5, fact = pos & 31;
            auto* line = out + a * out_stride;
            if (fact)
                angular_line(line, ref + idx + 1, n, fact);
            else
                std::copy(ref + idx + 1, ref + idx + 1 + n, line);
        }
    };
    if (vertical) return lines(dst, stride);
    alignas(32) uint16_t scratch[32 * 32];
    lines(scratch, 32);
    if (n == 4) return transpose4(dst, stride, scratch, 32);
    for (int by = 0; by < n; by += 8)
        for (int bx = 0; bx < n; bx += 8) transpose8(dst + bx * stride + by, stride, scratch + by * 32 + bx, 32);
}

}  // namespace

template <class Pixel>
void fill_avx2_intra(Table<Pixel>& t) {
    t.intra_planar = intra_planar<Pixel>;
    t.intra_angular = intra_angular<Pixel>;
}

template void fill_avx2_intra(Table<uint8_t>&);
template void fill_avx2_intra(Table<uint16_t>&);

}  // namespace kwz::hevc::dsp
