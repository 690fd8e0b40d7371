// SSE2 edge filters and AVX2 macroblock filters of the loop filter; the plain filters in
// deblock.cpp are their twins. The eight samples across a luma edge (p3 .. q3) of every
// position along it become eight vectors, are filtered as 16-bit lanes (eight at a time, or all
// sixteen with AVX2) and go back the same way; a chroma edge, which the filter reads two samples
// deep, moves only p1 .. q1. The AVX2 forms take a whole macroblock at a time, so that its
// vertical edges share one transpose and its thresholds stay in registers.
#include "kwz-codec-h264/src/decoder/deblock.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <array>
#include <cstring>

#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264::deblock {
namespace {

// p3, p2, p1, p0, q0, q1, q2, q3 of up to 16 positions.
struct Rows {
    __m128i r[8];
};

inline bool any_quarter(const uint8_t* bs) {
    uint32_t word;
    std::memcpy(&word, bs, 4);
    return word != 0;
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
inline __m128i absdiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// Filters 8 positions held as 16-bit lanes (index 0 p3 .. 7 q3), in place.
[[gnu::always_inline]] inline void filter_lanes(__m128i* v, __m128i bs, __m128i tc0, int alpha, int beta, bool chroma) {
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha)), b = _mm_set1_epi16(static_cast<int16_t>(beta));
    __m128i filter = _mm_and_si128(_mm_cmpgt_epi16(bs, zero), _mm_cmplt_epi16(absdiff(p0, q0), a));
    filter = _mm_and_si128(filter, _mm_cmplt_epi16(absdiff(p1, p0), b));
    filter = _mm_and_si128(filter, _mm_cmplt_epi16(absdiff(q1, q0), b));
    const __m128i strong_bs = _mm_cmpeq_epi16(bs, four);
    const __m128i normal = _mm_andnot_si128(strong_bs, filter), strong = _mm_and_si128(strong_bs, filter);
    const __m128i ap = _mm_cmplt_epi16(absdiff(p2, p0), b), aq = _mm_cmplt_epi16(absdiff(q2, q0), b);

    // bS 1..3
    __m128i tc = chroma ? _mm_add_epi16(tc0, _mm_set1_epi16(1)) : _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = clamp(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), _mm_sub_epi16(zero, tc), tc);
    __m128i np0 = _mm_add_epi16(p0, delta), nq0 = _mm_sub_epi16(q0, delta);
    __m128i np1 = p1, nq1 = q1;
    if (!chroma) {
        __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
        __m128i neg_tc0 = _mm_sub_epi16(zero, tc0);
        __m128i dp = clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), neg_tc0, tc0);
        __m128i dq = clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), neg_tc0, tc0);
        np1 = select(ap, _mm_add_epi16(p1, dp), p1);
        nq1 = select(aq, _mm_add_epi16(q1, dq), q1);
    }

    // bS 4
    __m128i weak_p0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    __m128i weak_q0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    __m128i sp0 = weak_p0, sq0 = weak_q0, sp1 = p1, sq1 = q1, sp2 = p2, sq2 = q2;
    if (!chroma) {
        __m128i close = _mm_cmplt_epi16(absdiff(p0, q0), _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
        __m128i pstrong = _mm_and_si128(ap, close), qstrong = _mm_and_si128(aq, close);
        __m128i pq0 = _mm_add_epi16(p0, q0);
        // (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3 and its mirror
        __m128i s0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, pq0), 1)), _mm_add_epi16(q1, four)), 3);
        __m128i t0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, pq0), 1)), _mm_add_epi16(p1, four)), 3);
        // (p2 + p1 + p0 + q0 + 2) >> 2
        __m128i s1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq0, two)), 2);
        __m128i t1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq0, two)), 2);
        // (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3
        __m128i s2 = _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), _mm_add_epi16(p2, p1));
        s2 = _mm_srai_epi16(_mm_add_epi16(s2, _mm_add_epi16(pq0, four)), 3);
        __m128i t2 = _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), _mm_add_epi16(q2, q1));
        t2 = _mm_srai_epi16(_mm_add_epi16(t2, _mm_add_epi16(pq0, four)), 3);
        sp0 = select(pstrong, s0, weak_p0);
        sp1 = select(pstrong, s1, p1);
        sp2 = select(pstrong, s2, p2);
        sq0 = select(qstrong, t0, weak_q0);
        sq1 = select(qstrong, t1, q1);
        sq2 = select(qstrong, t2, q2);
    }
    v[1] = select(strong, sp2, p2);
    v[2] = select(strong, sp1, select(normal, np1, p1));
    v[3] = select(strong, sp0, select(normal, np0, p0));
    v[4] = select(strong, sq0, select(normal, nq0, q0));
    v[5] = select(strong, sq1, select(normal, nq1, q1));
    v[6] = select(strong, sq2, q2);
}

// 16 rows of 8 bytes (the low halves of in[0..15]) to 8 rows of 16 bytes.
void transpose_16x8(const __m128i* in, __m128i* out) {
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {  // rows 0..7, then 8..15
        const __m128i* bb = b + 4 * h;
        c[4 * h + 0] = _mm_unpacklo_epi32(bb[0], bb[2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(bb[0], bb[2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(bb[1], bb[3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(bb[1], bb[3]);
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(c[i], c[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[4 + i]);
    }
}

// The inverse: 8 rows of 16 bytes to 16 rows of 8 bytes (in the low halves of out[0..15]).
void transpose_8x16(const __m128i* in, __m128i* out) {
    __m128i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
    }
    u[0] = _mm_unpacklo_epi16(t[0], t[2]);
    u[1] = _mm_unpackhi_epi16(t[0], t[2]);
    u[2] = _mm_unpacklo_epi16(t[4], t[6]);
    u[3] = _mm_unpackhi_epi16(t[4], t[6]);
    u[4] = _mm_unpacklo_epi16(t[1], t[3]);
    u[5] = _mm_unpackhi_epi16(t[1], t[3]);
    u[6] = _mm_unpacklo_epi16(t[5], t[7]);
    u[7] = _mm_unpackhi_epi16(t[5], t[7]);
    for (int h = 0; h < 2; ++h) {
        const __m128i* uu = u + 4 * h;
        __m128i v[4] = {_mm_unpacklo_epi32(uu[0], uu[2]), _mm_unpackhi_epi32(uu[0], uu[2]), _mm_unpacklo_epi32(uu[1], uu[3]),
                        _mm_unpackhi_epi32(uu[1], uu[3])};
        for (int i = 0; i < 4; ++i) {
            out[8 * h + 2 * i] = v[i];
            out[8 * h + 2 * i + 1] = _mm_srli_si128(v[i], 8);
        }
    }
}

// Four per-quarter values as the 16-bit lanes of the edge's positions: quarters of 4 luma
// positions (lanes[0] positions 0..7, lanes[1] 8..15) or of 2 chroma positions (lanes[0]).
template <bool kChroma>
inline void quarter_lanes(const uint8_t* q, __m128i* lanes) {
    uint32_t word;
    std::memcpy(&word, q, 4);
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), _mm_setzero_si128());
    const __m128i pairs = _mm_unpacklo_epi16(v, v);
    if (kChroma) {
        lanes[0] = pairs;
    } else {
        lanes[0] = _mm_unpacklo_epi32(pairs, pairs);
        lanes[1] = _mm_unpackhi_epi32(pairs, pairs);
    }
}

// The 8 samples across a luma edge at each of its 16 positions, as rows p3 .. q3.
inline void load_edge(const uint8_t* s, ptrdiff_t step, ptrdiff_t along, Rows& rows) {
    if (step == 1) {  // a vertical edge: samples across it lie in one picture row
        __m128i in[16];
        for (int k = 0; k < 16; ++k)
            in[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * along - 4));
        transpose_16x8(in, rows.r);
        return;
    }
    for (int j = 0; j < 8; ++j) rows.r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (j - 4) * step));
}

// Stores rows p2 .. q2 (the filter changes no others) back where load_edge found them.
inline void store_edge(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const Rows& rows) {
    if (step == 1) {
        __m128i out[16];
        transpose_8x16(rows.r, out);
        for (int k = 0; k < 16; ++k) _mm_storel_epi64(reinterpret_cast<__m128i*>(s + k * along - 4), out[k]);
        return;
    }
    for (int j = 1; j < 7; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(s + (j - 4) * step), rows.r[j]);
}

// tc0 by index_a and strength 0..4, 0 where the strength has none: one load per quarter
// where a test of the strength's range before each look-up cost as much as the filtering.
const auto kTc0ByStrength = [] {
    std::array<std::array<uint8_t, 8>, 52> t{};
    for (int i = 0; i < 52; ++i)
        for (int bs = 1; bs <= 3; ++bs) t[i][bs] = tables::tc0[i][bs - 1];
    return t;
}();

// The edge's alpha and beta, and the strengths and tc0 of its positions as 16-bit lanes;
// false when no sample of the edge can change.
template <bool kChroma>
inline bool edge_parameters(const uint8_t* bs, int index_a, int index_b, int& alpha, int& beta, __m128i* bs_lanes,
                            __m128i* tc0_lanes) {
    alpha = tables::alpha[index_a];
    beta = tables::beta[index_b];
    if (alpha == 0 || beta == 0) return false;
    const std::array<uint8_t, 8>& by_strength = kTc0ByStrength[index_a];
    const uint8_t tc0[4] = {by_strength[bs[0]], by_strength[bs[1]], by_strength[bs[2]], by_strength[bs[3]]};
    quarter_lanes<kChroma>(bs, bs_lanes);
    quarter_lanes<kChroma>(tc0, tc0_lanes);
    return true;
}

void filter_luma_edge(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, int index_a, int index_b) {
    int alpha, beta;
    __m128i bs_lanes[2], tc0_lanes[2];
    if (!edge_parameters<false>(bs, index_a, index_b, alpha, beta, bs_lanes, tc0_lanes)) return;
    Rows rows;
    load_edge(s, step, along, rows);
    const __m128i zero = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        __m128i v[8];
        for (int j = 0; j < 8; ++j) v[j] = half ? _mm_unpackhi_epi8(rows.r[j], zero) : _mm_unpacklo_epi8(rows.r[j], zero);
        filter_lanes(v, bs_lanes[half], tc0_lanes[half], alpha, beta, false);
        for (int j = 1; j < 7; ++j) {
            __m128i packed = _mm_packus_epi16(v[j], v[j]);
            rows.r[j] = half ? _mm_unpacklo_epi64(rows.r[j], packed) : _mm_unpacklo_epi64(packed, _mm_srli_si128(rows.r[j], 8));
        }
    }
    store_edge(s, step, along, rows);
}

// p1, p0, q0, q1 of a chroma edge's 8 positions as 16-bit lanes. A chroma edge touches only
// these: four bytes a row across a vertical edge (a 4x8 transpose), four rows along a
// horizontal one.
struct ChromaRows {
    __m128i p1, p0, q0, q1;
};

inline ChromaRows load_chroma(const uint8_t* s, ptrdiff_t step, ptrdiff_t along) {
    const __m128i zero = _mm_setzero_si128();
    if (step == 1) {
        __m128i r[8];
        for (int k = 0; k < 8; ++k) {
            int32_t word;
            std::memcpy(&word, s + k * along - 2, 4);
            r[k] = _mm_cvtsi32_si128(word);
        }
        // Rows k of p1 p0 q0 q1 to p1 of rows 0..7, p0 ..., q1 ...
        const __m128i lo = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
        const __m128i hi = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
        const __m128i pp = _mm_unpacklo_epi32(lo, hi), qq = _mm_unpackhi_epi32(lo, hi);
        return {_mm_unpacklo_epi8(pp, zero), _mm_unpackhi_epi8(pp, zero), _mm_unpacklo_epi8(qq, zero), _mm_unpackhi_epi8(qq, zero)};
    }
    auto row = [&](ptrdiff_t j) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j * step)), zero); };
    return {row(-2), row(-1), row(0), row(1)};
}

// Stores the filtered p0 and q0 where load_chroma found them; p1 and q1 go back unchanged.
inline void store_chroma(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const ChromaRows& c, __m128i p0, __m128i q0) {
    if (step == 1) {
        const __m128i pp = _mm_packus_epi16(c.p1, p0), qq = _mm_packus_epi16(q0, c.q1);
        // Back to rows: p1 q0 interleaved with p0 q1 gives each row's four bytes in order.
        const __m128i a = _mm_unpacklo_epi8(pp, qq), b = _mm_unpackhi_epi8(pp, qq);
        const __m128i rows[2] = {_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b)};
        for (int h = 0; h < 2; ++h) {
            __m128i v = rows[h];
            for (int k = 4 * h; k < 4 * h + 4; ++k, v = _mm_srli_si128(v, 4)) {
                const int32_t word = _mm_cvtsi128_si32(v);
                std::memcpy(s + k * along - 2, &word, 4);
            }
        }
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s - step), _mm_packus_epi16(p0, p0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s), _mm_packus_epi16(q0, q0));
}

void filter_chroma_edge(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, int index_a, int index_b) {
    int alpha, beta;
    __m128i bs_lanes[2], tc0_lanes[2];
    if (!edge_parameters<true>(bs, index_a, index_b, alpha, beta, bs_lanes, tc0_lanes)) return;
    const ChromaRows c = load_chroma(s, step, along);
    // The chroma filter reads nothing beyond p1 and q1: they stand in for p3 .. p2, q2 .. q3.
    __m128i v[8] = {c.p1, c.p1, c.p1, c.p0, c.q0, c.q1, c.q1, c.q1};
    filter_lanes(v, bs_lanes[0], tc0_lanes[0], alpha, beta, true);
    store_chroma(s, step, along, c, v[3], v[4]);
}

void filter_chroma_pair_sse2(uint8_t* cb, uint8_t* cr, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, const int index_a[2],
                             const int index_b[2]) {
    filter_chroma_edge(cb, step, along, bs, index_a[0], index_b[0]);
    filter_chroma_edge(cr, step, along, bs, index_a[1], index_b[1]);
}

#define KWZ_AVX2 __attribute__((target("avx2")))

KWZ_AVX2 inline __m256i select(__m256i mask, __m256i yes, __m256i no) { return _mm256_blendv_epi8(no, yes, mask); }
KWZ_AVX2 inline __m256i absdiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
KWZ_AVX2 inline __m256i clamp(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
KWZ_AVX2 inline __m256i less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }

KWZ_AVX2 inline __m256i both(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// An edge's four strengths (the bytes of `word`) and their tc0 in the low bytes: one shuffle
// looks all four up in the index's row of kTc0ByStrength.
struct QuarterBytes {
    __m128i bs, tc0;
};
KWZ_AVX2 inline QuarterBytes quarter_bytes(uint32_t word, int index_a) {
    const __m128i bs = _mm_cvtsi32_si128(static_cast<int>(word));
    return {bs, _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTc0ByStrength[index_a].data())), bs)};
}

// filter_lanes for the 16 positions of a luma edge at once; false, with nothing changed, when no
// position passes the sample tests (most edges of a noisy picture). The strong filter's sums
// are worked out only for an edge with some quarter of strength 4 (kStrong).
template <bool kStrong>
KWZ_AVX2 inline bool filter_luma_lanes(__m256i* v, __m256i bs, __m256i tc0, int alpha, int beta) {
    const __m256i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    const __m256i a = _mm256_set1_epi16(static_cast<int16_t>(alpha)), b = _mm256_set1_epi16(static_cast<int16_t>(beta));
    __m256i filter = _mm256_and_si256(_mm256_cmpgt_epi16(bs, zero), less(absdiff(p0, q0), a));
    filter = _mm256_and_si256(filter, less(absdiff(p1, p0), b));
    filter = _mm256_and_si256(filter, less(absdiff(q1, q0), b));
    if (_mm256_testz_si256(filter, filter)) return false;
    const __m256i strong_bs = kStrong ? _mm256_cmpeq_epi16(bs, four) : zero;
    const __m256i normal = _mm256_andnot_si256(strong_bs, filter), strong = _mm256_and_si256(strong_bs, filter);
    const __m256i ap = less(absdiff(p2, p0), b), aq = less(absdiff(q2, q0), b);

    // bS 1..3
    const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
    __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    delta = clamp(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), _mm256_sub_epi16(zero, tc), tc);
    const __m256i np0 = _mm256_add_epi16(p0, delta), nq0 = _mm256_sub_epi16(q0, delta);
    const __m256i avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), _mm256_set1_epi16(1)), 1);
    const __m256i neg_tc0 = _mm256_sub_epi16(zero, tc0);
    const __m256i dp = clamp(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1), neg_tc0, tc0);
    const __m256i dq = clamp(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1), neg_tc0, tc0);
    const __m256i np1 = select(ap, _mm256_add_epi16(p1, dp), p1), nq1 = select(aq, _mm256_add_epi16(q1, dq), q1);
    if (!kStrong) {
        v[2] = select(normal, np1, p1);
        v[3] = select(normal, np0, p0);
        v[4] = select(normal, nq0, q0);
        v[5] = select(normal, nq1, q1);
        return true;
    }

    // bS 4
    const __m256i weak_p0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const __m256i weak_q0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
    const __m256i close = less(absdiff(p0, q0), _mm256_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
    const __m256i pstrong = _mm256_and_si256(ap, close), qstrong = _mm256_and_si256(aq, close);
    const __m256i pq0 = _mm256_add_epi16(p0, q0);
    const __m256i s0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, _mm256_slli_epi16(_mm256_add_epi16(p1, pq0), 1)), _mm256_add_epi16(q1, four)), 3);
    const __m256i t0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, _mm256_slli_epi16(_mm256_add_epi16(q1, pq0), 1)), _mm256_add_epi16(p1, four)), 3);
    const __m256i s1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, p1), _mm256_add_epi16(pq0, two)), 2);
    const __m256i t1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, q1), _mm256_add_epi16(pq0, two)), 2);
    __m256i s2 = _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(p3, p2), 1), _mm256_add_epi16(p2, p1));
    s2 = _mm256_srai_epi16(_mm256_add_epi16(s2, _mm256_add_epi16(pq0, four)), 3);
    __m256i t2 = _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(q3, q2), 1), _mm256_add_epi16(q2, q1));
    t2 = _mm256_srai_epi16(_mm256_add_epi16(t2, _mm256_add_epi16(pq0, four)), 3);
    v[1] = select(strong, select(pstrong, s2, p2), p2);
    v[2] = select(strong, select(pstrong, s1, p1), select(normal, np1, p1));
    v[3] = select(strong, select(pstrong, s0, weak_p0), select(normal, np0, p0));
    v[4] = select(strong, select(qstrong, t0, weak_q0), select(normal, nq0, q0));
    v[5] = select(strong, select(qstrong, t1, q1), select(normal, nq1, q1));
    v[6] = select(strong, select(qstrong, t2, q2), q2);
    return true;
}

// The luma filter of one edge's 16 positions: v holds p3 .. q3 as 16-bit lanes, bs the edge's
// four strengths. False, with nothing changed, when no sample changes for sure.
[[gnu::always_inline]] KWZ_AVX2 inline bool filter_luma_vectors(__m256i* v, const uint8_t* bs, int index_a, int index_b) {
    uint32_t word;
    std::memcpy(&word, bs, 4);
    if (word == 0) return false;  // an edge without strength may come with no indices
    const int alpha = tables::alpha[index_a], beta = tables::beta[index_b];
    if (alpha == 0 || beta == 0) return false;
    const bool strong = word & 0x04040404u;  // strengths are 0..4: bit 2 marks a 4
    // Quarter k to the 16-bit lanes of positions 4 k .. 4 k + 3.
    const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, 2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3,
                                            -1, 3, -1, 3, -1);
    const QuarterBytes q = quarter_bytes(word, index_a);
    const __m256i bs16 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(q.bs), spread);
    const __m256i tc016 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(q.tc0), spread);
    return strong ? filter_luma_lanes<true>(v, bs16, tc016, alpha, beta) : filter_luma_lanes<false>(v, bs16, tc016, alpha, beta);
}

// Rows 0..7 of a macroblock travel in the low 128-bit halves and rows 8..15 in the high ones,
// so each step of the transposes below works on both groups of eight rows at once.

// Eight columns as 16-bit lanes (lane k: row k) from a[i], whose 16-bit words hold a column's
// samples of rows 2 i and 2 i + 1 (and 8 more in the high half).
KWZ_AVX2 inline void columns_of(const __m256i* a, __m256i* v) {
    __m256i b[4];
    for (int h = 0; h < 2; ++h) {  // 32-bit word j: column j (or 4 + j) of rows 4 h .. 4 h + 3
        b[2 * h] = _mm256_unpacklo_epi16(a[2 * h], a[2 * h + 1]);
        b[2 * h + 1] = _mm256_unpackhi_epi16(a[2 * h], a[2 * h + 1]);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {  // 64-bit word: one column of eight rows
        const __m256i lo = _mm256_unpacklo_epi32(b[h], b[h + 2]), hi = _mm256_unpackhi_epi32(b[h], b[h + 2]);
        v[4 * h] = _mm256_unpacklo_epi8(lo, zero);
        v[4 * h + 1] = _mm256_unpackhi_epi8(lo, zero);
        v[4 * h + 2] = _mm256_unpacklo_epi8(hi, zero);
        v[4 * h + 3] = _mm256_unpackhi_epi8(hi, zero);
    }
}

// The inverse of columns_of for eight columns: rows[m] holds rows 2 m and 2 m + 1 of them as
// bytes in its 64-bit words (rows 8 + 2 m, 9 + 2 m in the high half).
KWZ_AVX2 inline void rows_of(const __m256i* v, __m256i* rows) {
    // Packing two columns gives each half a column in either 64-bit word; the shuffle
    // interleaves them, as the load's first unpack did for rows.
    const __m256i interleave = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    __m256i a[4], b[4];
    for (int i = 0; i < 4; ++i) a[i] = _mm256_shuffle_epi8(_mm256_packus_epi16(v[2 * i], v[2 * i + 1]), interleave);
    for (int h = 0; h < 2; ++h) {
        b[2 * h] = _mm256_unpacklo_epi16(a[2 * h], a[2 * h + 1]);
        b[2 * h + 1] = _mm256_unpackhi_epi16(a[2 * h], a[2 * h + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        rows[2 * h] = _mm256_unpacklo_epi32(b[h], b[h + 2]);
        rows[2 * h + 1] = _mm256_unpackhi_epi32(b[h], b[h + 2]);
    }
}

// The eight samples from 4 before s to 3 after it in each of 16 rows, as eight columns.
KWZ_AVX2 inline void load_vertical(const uint8_t* s, ptrdiff_t along, __m256i* v) {
    auto row = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * along - 4)); };
    __m256i a[4];
    for (int i = 0; i < 4; ++i) a[i] = _mm256_unpacklo_epi8(both(row(2 * i), row(2 * i + 8)), both(row(2 * i + 1), row(2 * i + 9)));
    columns_of(a, v);
}

// The inverse of load_vertical.
KWZ_AVX2 inline void store_vertical(uint8_t* s, ptrdiff_t along, const __m256i* v) {
    __m256i rows[4];
    rows_of(v, rows);
    for (int m = 0; m < 4; ++m) {
        const __m128i lo = _mm256_castsi256_si128(rows[m]), hi = _mm256_extracti128_si256(rows[m], 1);
        uint8_t* at = s + 2 * m * along - 4;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), lo);
        // movhps through the __m64 form, which may alias and needs no alignment
        _mm_storeh_pi(reinterpret_cast<__m64*>(at + along), _mm_castsi128_ps(lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 8 * along), hi);
        _mm_storeh_pi(reinterpret_cast<__m64*>(at + 9 * along), _mm_castsi128_ps(hi));
    }
}

// A macroblock's 16 rows (pairs k, k + 8 in a register) as its 16 columns of 16-bit lanes.
KWZ_AVX2 inline void columns_of_rows(const __m256i* rows, __m256i* v) {
    __m256i a[4];
    for (int i = 0; i < 4; ++i) a[i] = _mm256_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
    columns_of(a, v);
    for (int i = 0; i < 4; ++i) a[i] = _mm256_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    columns_of(a, v + 8);
}

// The inverse of columns_of_rows.
KWZ_AVX2 inline void rows_of_columns(const __m256i* v, __m256i* rows) {
    __m256i left[4], right[4];
    rows_of(v, left);
    rows_of(v + 8, right);
    for (int m = 0; m < 4; ++m) {
        rows[2 * m] = _mm256_unpacklo_epi64(left[m], right[m]);
        rows[2 * m + 1] = _mm256_unpackhi_epi64(left[m], right[m]);
    }
}

KWZ_AVX2 inline __m128i row_of(const __m256i* rows, int k) {
    return k < 8 ? _mm256_castsi256_si128(rows[k]) : _mm256_extracti128_si256(rows[k - 8], 1);
}

KWZ_AVX2 inline void store_row(uint8_t* at, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The vertical edges of a macroblock: its 16x16 block transposed once into columns (and the
// left neighbour's last four columns where edge 0 is filtered), filtered edge after edge in
// place. True, with the filtered rows in `rows` (pairs k, k + 8), when some sample changed
// that is not yet back in the plane.
KWZ_AVX2 inline bool filter_vertical_edges(uint8_t* s, ptrdiff_t stride, const MbStrengths& st, const EdgeIndices& ix, __m256i* rows) {
    uint32_t words[4];
    std::memcpy(words, st.bs[0], sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return false;
    if ((words[1] | words[2] | words[3]) == 0) {  // the left edge alone (most of a still or panning scene): its eight columns
        __m256i v[8];
        load_vertical(s, stride, v);
        if (filter_luma_vectors(v, st.bs[0][0], ix.a[0], ix.b[0])) store_vertical(s, stride, v);
        return false;  // what changed is in the plane
    }
    for (int k = 0; k < 8; ++k)
        rows[k] = both(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * stride)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (k + 8) * stride)));
    __m256i left[8], columns[20];  // the left one's columns -8 .. -1; columns -4 .. 15
    columns_of_rows(rows, columns + 4);
    if (words[0]) {
        load_vertical(s - 4, stride, left);
        for (int j = 0; j < 4; ++j) columns[j] = left[4 + j];
    }
    bool changed = false, left_changed = false;
    for (int e = 0; e < 4; ++e) {
        if (!filter_luma_vectors(columns + 4 * e, st.bs[0][e], ix.a[e == 0 ? 0 : 2], ix.b[e == 0 ? 0 : 2])) continue;
        changed = true;
        left_changed |= e == 0;
    }
    if (left_changed) {
        for (int j = 0; j < 4; ++j) left[4 + j] = columns[j];
        store_vertical(s - 4, stride, left);
    }
    if (changed) rows_of_columns(columns + 4, rows);
    return changed;
}

// The AVX2 LumaMbFilter: vertical edges on the transposed block, then horizontal edges on its
// rows as 16-bit lanes, each row stored once.
KWZ_AVX2 void filter_luma_mb_avx2(uint8_t* s, ptrdiff_t stride, const MbStrengths& st, const EdgeIndices& ix) {
    __m256i filtered[8];
    const bool vertical = filter_vertical_edges(s, stride, st, ix, filtered);
    uint32_t words[4];
    std::memcpy(words, st.bs[1], sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) {
        if (vertical)
            for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k * stride), row_of(filtered, k));
        return;
    }
    __m256i rows[20];  // rows -4 .. 15 of the macroblock's 16 columns
    auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * stride)); };
    if (words[0])
        for (int k = -4; k < 0; ++k) rows[4 + k] = _mm256_cvtepu8_epi16(load(k));
    for (int k = 0; k < 16; ++k) rows[4 + k] = _mm256_cvtepu8_epi16(vertical ? row_of(filtered, k) : load(k));
    bool changed = vertical, top_changed = false;
    for (int e = 0; e < 4; ++e) {
        if (!filter_luma_vectors(rows + 4 * e, st.bs[1][e], ix.a[e == 0 ? 1 : 2], ix.b[e == 0 ? 1 : 2])) continue;
        changed = true;
        top_changed |= e == 0;
    }
    if (top_changed)
        for (int k = -3; k < 0; ++k) store_row(s + k * stride, rows[4 + k]);
    if (changed)
        for (int k = 0; k < 16; ++k) store_row(s + k * stride, rows[4 + k]);
}

// filter_lanes of a chroma edge for both planes at once: Cb in the low eight lanes, Cr in
// the high eight, each half with its own alpha, beta and tc0. Returns p0 and q0.
KWZ_AVX2 inline void filter_chroma_lanes(__m256i p1, __m256i& p0, __m256i& q0, __m256i q1, __m256i bs, __m256i tc0, __m256i alpha,
                                         __m256i beta) {
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    __m256i filter = _mm256_and_si256(_mm256_cmpgt_epi16(bs, zero), less(absdiff(p0, q0), alpha));
    filter = _mm256_and_si256(filter, less(absdiff(p1, p0), beta));
    filter = _mm256_and_si256(filter, less(absdiff(q1, q0), beta));
    const __m256i strong = _mm256_cmpeq_epi16(bs, four);
    const __m256i tc = _mm256_add_epi16(tc0, _mm256_set1_epi16(1));
    __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    delta = clamp(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), _mm256_sub_epi16(zero, tc), tc);
    const __m256i weak_p0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const __m256i weak_q0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
    const __m256i np0 = select(strong, weak_p0, _mm256_add_epi16(p0, delta));
    const __m256i nq0 = select(strong, weak_q0, _mm256_sub_epi16(q0, delta));
    p0 = select(filter, np0, p0);
    q0 = select(filter, nq0, q0);
}

KWZ_AVX2 inline __m256i halves(int lo, int hi) {
    return both(_mm_set1_epi16(static_cast<int16_t>(lo)), _mm_set1_epi16(static_cast<int16_t>(hi)));
}

// The eight bytes at `at` in the Cb and the Cr plane, in the low and high 128-bit halves.
KWZ_AVX2 inline __m256i chroma_bytes(const uint8_t* cb, const uint8_t* cr, ptrdiff_t at) {
    return both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + at)), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + at)));
}

// The chroma filter of one edge of both planes: v holds p1, p0, q0, q1 with Cb in the low
// eight lanes and Cr in the high ones; `which` picks the edge's entry of the indices [Cb, Cr].
KWZ_AVX2 inline void filter_chroma_vectors(__m256i* v, const uint8_t* bs, const EdgeIndices* ix, int which) {
    uint32_t word;
    std::memcpy(&word, bs, 4);
    // Quarter k to the 16-bit lanes of positions 2 k and 2 k + 1 of each plane.
    const __m256i spread = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1));
    const int cb_a = ix[0].a[which], cr_a = ix[1].a[which];
    const QuarterBytes cb = quarter_bytes(word, cb_a), cr = quarter_bytes(word, cr_a);
    // alpha or beta 0 leaves a plane alone: no position passes the tests.
    filter_chroma_lanes(v[0], v[1], v[2], v[3], _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(cb.bs), spread),
                        _mm256_shuffle_epi8(both(cb.tc0, cr.tc0), spread), halves(tables::alpha[cb_a], tables::alpha[cr_a]),
                        halves(tables::beta[ix[0].b[which]], tables::beta[ix[1].b[which]]));
}

// The AVX2 ChromaMbFilter, both planes at once (Cb in the low 128-bit halves, Cr in the high
// ones). The two vertical edges of a macroblock read disjoint columns, so one 8x8 transpose of
// eight columns serves both; so do four rows each horizontal edge.
KWZ_AVX2 void filter_chroma_mb_avx2(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const MbStrengths& st, const EdgeIndices* ix) {
    const bool left = any_quarter(st.bs[0][0]), middle = any_quarter(st.bs[0][2]);
    if (left || middle) {
        const ptrdiff_t first = left ? -2 : 0;  // the left neighbour's columns only where they are filtered
        __m256i a[4], v[8], rows[4];
        for (int i = 0; i < 4; ++i)
            a[i] = _mm256_unpacklo_epi8(chroma_bytes(cb, cr, 2 * i * stride + first), chroma_bytes(cb, cr, (2 * i + 1) * stride + first));
        columns_of(a, v);
        if (left) filter_chroma_vectors(v, st.bs[0][0], ix, 0);
        if (middle) filter_chroma_vectors(v + 2 - first, st.bs[0][2], ix, 2);
        rows_of(v, rows);
        for (int m = 0; m < 4; ++m) {
            uint8_t* planes[2] = {cb + 2 * m * stride + first, cr + 2 * m * stride + first};
            for (int h = 0; h < 2; ++h) {
                const __m128i two_rows = h ? _mm256_extracti128_si256(rows[m], 1) : _mm256_castsi256_si128(rows[m]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(planes[h]), two_rows);
                _mm_storeh_pi(reinterpret_cast<__m64*>(planes[h] + stride), _mm_castsi128_ps(two_rows));
            }
        }
    }
    for (int e = 0; e < 4; e += 2) {
        if (!any_quarter(st.bs[1][e])) continue;
        const ptrdiff_t y = 2 * e;
        __m256i v[4];
        for (int j = 0; j < 4; ++j) v[j] = _mm256_unpacklo_epi8(chroma_bytes(cb, cr, (y + j - 2) * stride), _mm256_setzero_si256());
        filter_chroma_vectors(v, st.bs[1][e], ix, e == 0 ? 1 : 2);
        for (int j = 1; j < 3; ++j) {
            const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v[j]), _mm256_extracti128_si256(v[j], 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + (y + j - 2) * stride), packed);
            _mm_storeh_pi(reinterpret_cast<__m64*>(cr + (y + j - 2) * stride), _mm_castsi128_ps(packed));
        }
    }
}

void filter_edge_sse2(uint8_t* s, ptrdiff_t step, ptrdiff_t along, const uint8_t* bs, int index_a, int index_b, bool chroma) {
    if (chroma) filter_chroma_edge(s, step, along, bs, index_a, index_b);
    else filter_luma_edge(s, step, along, bs, index_a, index_b);
}

// vector_match_scalar's twin: a row of a macroblock's vectors is one register; the blocks to
// the left are the same row loaded one block earlier.
uint32_t vector_match_sse2(const MotionField& f, uint64_t mx, uint64_t my) {
    const size_t stride = 4 * f.width_mbs, at = f.mv_index(mx, my, 0, 0);
    const MotionVector* mv[2] = {f.mv[0].data() + at, f.mv[1].data() + at};
    auto load = [](const MotionVector* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // Saturating differences: hostile vectors far apart must not wrap round to near.
    auto far = [](__m128i a, __m128i b) {
        return _mm_cmpgt_epi16(_mm_max_epi16(_mm_subs_epi16(a, b), _mm_subs_epi16(b, a)), _mm_set1_epi16(3));
    };
    auto same = [&](const __m128i* a, const __m128i* b) {
        const __m128i near = _mm_cmpeq_epi32(_mm_or_si128(far(a[0], b[0]), far(a[1], b[1])), _mm_setzero_si128());
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(near)));
    };
    uint32_t left = 0, up = 0;
    __m128i above[2] = {};
    if (my > 0)
        for (int l = 0; l < 2; ++l) above[l] = load(mv[l] - stride);
    for (int y = 0; y < 4; ++y) {
        __m128i row[2], before[2];
        for (int l = 0; l < 2; ++l) {
            row[l] = load(mv[l] + y * stride);
            before[l] = mx > 0 ? load(mv[l] + y * stride - 1) : _mm_slli_si128(row[l], 4);
        }
        left |= same(row, before) << (4 * y);
        if (y > 0 || my > 0) up |= same(row, above) << (4 * y);
        above[0] = row[0];
        above[1] = row[1];
    }
    if (mx == 0) left &= ~0x1111u;
    return left | up << 16;
}

}  // namespace

EdgeFilter sse2_edge_filter() { return filter_edge_sse2; }
LumaMbFilter avx2_luma_mb_filter() { return __builtin_cpu_supports("avx2") ? filter_luma_mb_avx2 : nullptr; }
ChromaPairFilter sse2_chroma_pair_filter() { return filter_chroma_pair_sse2; }
ChromaMbFilter avx2_chroma_mb_filter() { return __builtin_cpu_supports("avx2") ? filter_chroma_mb_avx2 : nullptr; }
VectorMatch sse2_vector_match() { return vector_match_sse2; }

}  // namespace kwz::h264::deblock

#else

namespace kwz::h264::deblock {
EdgeFilter sse2_edge_filter() { return nullptr; }
LumaMbFilter avx2_luma_mb_filter() { return nullptr; }
ChromaPairFilter sse2_chroma_pair_filter() { return nullptr; }
ChromaMbFilter avx2_chroma_mb_filter() { return nullptr; }
VectorMatch sse2_vector_match() { return nullptr; }
}  // namespace kwz::h264::deblock

#endif
