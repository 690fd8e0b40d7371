// Deblocking segments in vectors. Chroma: the four lines of a segment in the four 32-bit lanes
// of a vector, each vector one sample position across the edge (p1 .. q1). Luma: two segments
// at once in 16-bit lanes (below).
#include <immintrin.h>

#include "kwz-codec-hevc/src/sw/dsp_impl.h"

namespace kwz::hevc::dsp {

namespace {

KWZ_AVX2 inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

KWZ_AVX2 inline __m128i widen(__m128i v) { return _mm_cvtepu16_epi32(v); }

// The four sample positions of a chroma segment at s (the first q0 sample): v[k] is the sample
// (k - 2) steps across the edge. Lines run along memory (horizontal edge) or across it
// (vertical edge, one line per row); other layouts are never used.
struct ChromaSegment {
    __m128i v[4];

    KWZ_AVX2 void load(const uint16_t* s, ptrdiff_t across, ptrdiff_t along) {
        if (along == 1) {
            for (int k = 0; k < 4; ++k)
                v[k] = widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (k - 2) * across)));
            return;
        }
        for (int l = 0; l < 4; ++l) v[l] = widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + l * along - 2)));
        transpose4(v[0], v[1], v[2], v[3]);
    }

    KWZ_AVX2 void store(uint16_t* s, ptrdiff_t across, ptrdiff_t along) const {
        if (along == 1) {
            // The outermost positions never change.
            for (int k = 1; k < 3; ++k)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(s + (k - 2) * across), _mm_packus_epi32(v[k], v[k]));
            return;
        }
        __m128i lo[4] = {v[0], v[1], v[2], v[3]};
        transpose4(lo[0], lo[1], lo[2], lo[3]);
        for (int l = 0; l < 4; ++l)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(s + l * along - 2), _mm_packus_epi32(lo[l], lo[l]));
    }
};

KWZ_AVX2 inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi32(_mm_max_epi32(v, lo), hi); }
KWZ_AVX2 inline __m128i set(int v) { return _mm_set1_epi32(v); }
KWZ_AVX2 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KWZ_AVX2 inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

// Luma segment pairs in 16-bit lanes: each vector holds one sample position across the edge
// (p3 .. q3) for the eight lines, lines 0-3 the first segment and 4-7 the second. Samples of
// up to 10 bits keep every sum the filters form within 16 bits.

// Transposes eight rows of eight 16-bit samples.
KWZ_AVX2 inline void transpose8(__m128i r[8]) {
    __m128i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm_unpacklo_epi16(r[i], r[i + 1]);
        a[i + 1] = _mm_unpackhi_epi16(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm_unpacklo_epi32(a[i], a[i + 2]);
        b[i + 1] = _mm_unpackhi_epi32(a[i], a[i + 2]);
        b[i + 2] = _mm_unpacklo_epi32(a[i + 1], a[i + 3]);
        b[i + 3] = _mm_unpackhi_epi32(a[i + 1], a[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
        r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// The first segment's value in lanes 0-3, the second's in lanes 4-7.
KWZ_AVX2 inline __m128i halves(int first, int second) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(first)), _mm_set1_epi16(int16_t(second)));
}
KWZ_AVX2 inline __m128i mask(bool first, bool second) { return halves(first ? -1 : 0, second ? -1 : 0); }
KWZ_AVX2 inline __m128i limit16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// The strong filter's outputs blended into out[1 .. 6] on the lanes p / q select; tc2 = 2 tc.
KWZ_AVX2 void strong16(const __m128i v[8], __m128i out[8], __m128i tc2, __m128i p, __m128i q) {
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    auto put = [&](int k, __m128i x, __m128i lanes) KWZ_AVX2 {
        const __m128i orig = v[k];
        x = limit16(x, _mm_sub_epi16(orig, tc2), _mm_add_epi16(orig, tc2));
        out[k] = _mm_blendv_epi8(out[k], x, lanes);
    };
    const __m128i pq = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);  // p1 + p0 + q0
    const __m128i qp = _mm_add_epi16(_mm_add_epi16(p0, q0), q1);  // p0 + q0 + q1
    auto twice = [](__m128i x) KWZ_AVX2 { return _mm_add_epi16(x, x); };
    put(3, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, twice(pq)), _mm_add_epi16(q1, four)), 3), p);
    put(4, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, twice(qp)), _mm_add_epi16(p1, four)), 3), q);
    put(2, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, pq), two), 2), p);
    put(5, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, qp), two), 2), q);
    put(1, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(twice(_mm_add_epi16(p3, p2)), p2), _mm_add_epi16(pq, four)), 3), p);
    put(6, _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(twice(_mm_add_epi16(q3, q2)), q2), _mm_add_epi16(qp, four)), 3), q);
}

// The normal filter's outputs blended into out[2 .. 5]: p0 / q0 on the lanes p / q select, p1 /
// q1 on those p1 / q1 select.
KWZ_AVX2 void normal16(const __m128i v[8], __m128i out[8], __m128i tc, __m128i p, __m128i q, __m128i p1_lanes,
                       __m128i q1_lanes, int bit_depth) {
    const __m128i p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6];
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(int16_t((1 << bit_depth) - 1));
    // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4
    const __m128i d0 = _mm_sub_epi16(q0, p0), d1 = _mm_sub_epi16(q1, p1);
    const __m128i nine = _mm_add_epi16(_mm_slli_epi16(d0, 3), d0), three = _mm_add_epi16(_mm_add_epi16(d1, d1), d1);
    __m128i delta = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(nine, three), _mm_set1_epi16(8)), 4);
    const __m128i apply = _mm_cmplt_epi16(_mm_abs_epi16(delta), _mm_mullo_epi16(tc, _mm_set1_epi16(10)));
    delta = limit16(delta, _mm_sub_epi16(zero, tc), tc);
    const __m128i half = _mm_srai_epi16(tc, 1), neg_half = _mm_sub_epi16(zero, half);
    auto put = [&](int k, __m128i x, __m128i lanes) KWZ_AVX2 {
        out[k] = _mm_blendv_epi8(out[k], limit16(x, zero, max), _mm_and_si128(apply, lanes));
    };
    put(3, _mm_add_epi16(p0, delta), p);
    put(4, _mm_sub_epi16(q0, delta), q);
    // x1 + clamp((((x2 + x0 + 1) >> 1) - x1 + d) >> 1, -tc/2, tc/2) with d = delta (p) or -delta (q)
    auto second = [&](__m128i x2, __m128i x1, __m128i x0, __m128i d) KWZ_AVX2 {
        return _mm_add_epi16(
            x1, limit16(_mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_avg_epu16(x2, x0), x1), d), 1), neg_half, half));
    };
    put(2, second(p2, p1, p0, delta), p1_lanes);
    put(5, second(q2, q1, q0, _mm_sub_epi16(zero, delta)), q1_lanes);
}

KWZ_AVX2 void deblock_luma_pair(uint16_t* s, ptrdiff_t across, ptrdiff_t along, const LumaSegment seg[2],
                                int bit_depth) {
    if (along != 1 && across != 1) return deblock_luma_pair_plain(s, across, along, seg, bit_depth);
    __m128i v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = along == 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (k - 4) * across))
                          : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * along - 4));
    if (along != 1) transpose8(v);
    auto second_diff = [](__m128i a, __m128i b, __m128i c) KWZ_AVX2 {
        return _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(a, _mm_add_epi16(b, b)), c));
    };
    const __m128i dp = second_diff(v[1], v[2], v[3]), dq = second_diff(v[6], v[5], v[4]);
    alignas(16) int16_t dps[8], dqs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(dps), dp);
    _mm_store_si128(reinterpret_cast<__m128i*>(dqs), dq);
    // The decisions of each segment read its lines 0 and 3.
    bool on[2], dep[2], deq[2];
    for (int k = 0; k < 2; ++k) {
        const int a = 4 * k, b = 4 * k + 3, beta = seg[k].beta;
        on[k] = seg[k].tc != 0 && dps[a] + dqs[a] + dps[b] + dqs[b] < beta;
        const int side = (beta + (beta >> 1)) >> 3;
        dep[k] = dps[a] + dps[b] < side;
        deq[k] = dqs[a] + dqs[b] < side;
    }
    if (!on[0] && !on[1]) return;
    const __m128i beta = halves(seg[0].beta, seg[1].beta), tc = halves(seg[0].tc, seg[1].tc);
    const __m128i p3 = v[0], p0 = v[3], q0 = v[4], q3 = v[7];
    const __m128i flat = _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(p3, p0)), _mm_abs_epi16(_mm_sub_epi16(q0, q3)));
    const __m128i dpq2 = _mm_slli_epi16(_mm_add_epi16(dp, dq), 1);
    const __m128i strong_line = _mm_and_si128(
        _mm_cmplt_epi16(dpq2, _mm_srai_epi16(beta, 2)),
        _mm_and_si128(_mm_cmplt_epi16(flat, _mm_srai_epi16(beta, 3)),
                      _mm_cmplt_epi16(_mm_abs_epi16(_mm_sub_epi16(p0, q0)),
                                      halves((5 * seg[0].tc + 1) >> 1, (5 * seg[1].tc + 1) >> 1))));
    const int lines = _mm_movemask_epi8(strong_line);  // two bits per line
    bool strong[2], weak[2];
    for (int k = 0; k < 2; ++k) {
        strong[k] = on[k] && (lines >> (8 * k) & 1) && (lines >> (8 * k + 6) & 1);
        weak[k] = on[k] && !strong[k];
    }
    // Each side changes only where its segment filters and may change that side.
    auto sides = [&](const bool use[2], const bool extra[2], bool q_side) KWZ_AVX2 {
        const bool keep0 = q_side ? seg[0].no_q : seg[0].no_p, keep1 = q_side ? seg[1].no_q : seg[1].no_p;
        return mask(use[0] && extra[0] && !keep0, use[1] && extra[1] && !keep1);
    };
    const bool yes[2] = {true, true};
    __m128i out[8];
    for (int k = 0; k < 8; ++k) out[k] = v[k];
    if (strong[0] || strong[1]) strong16(v, out, _mm_add_epi16(tc, tc), sides(strong, yes, false), sides(strong, yes, true));
    if (weak[0] || weak[1])
        normal16(v, out, tc, sides(weak, yes, false), sides(weak, yes, true), sides(weak, dep, false),
                 sides(weak, deq, true), bit_depth);
    if (along == 1) {
        // The outermost positions never change.
        for (int k = 1; k < 7; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(s + (k - 4) * across), out[k]);
        return;
    }
    transpose8(out);
    for (int l = 0; l < 8; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(s + l * along - 4), out[l]);
}

KWZ_AVX2 void deblock_chroma(uint16_t* s, ptrdiff_t across, ptrdiff_t along, int tc, bool no_p, bool no_q,
                             int bit_depth) {
    if (along != 1 && across != 1) return scalar_table().deblock_chroma(s, across, along, tc, no_p, no_q, bit_depth);
    ChromaSegment g;
    g.load(s, across, along);
    const __m128i p1 = g.v[0], p0 = g.v[1], q0 = g.v[2], q1 = g.v[3];
    const __m128i zero = _mm_setzero_si128(), max = set((1 << bit_depth) - 1);
    // clamp((((q0 - p0) << 2) + p1 - q1 + 4) >> 3, -tc, tc)
    const __m128i delta =
        clamp(_mm_srai_epi32(add(add(_mm_slli_epi32(sub(q0, p0), 2), sub(p1, q1)), set(4)), 3), set(-tc), set(tc));
    if (!no_p) g.v[1] = clamp(add(p0, delta), zero, max);
    if (!no_q) g.v[2] = clamp(sub(q0, delta), zero, max);
    g.store(s, across, along);
}

}  // namespace

void fill_avx2_deblock(Table& t) {
    t.deblock_luma_pair = deblock_luma_pair;
    t.deblock_chroma = deblock_chroma;
}

}  // namespace kwz::hevc::dsp
