// Deblocking segments with the four lines of a segment in the four 32-bit lanes of a vector:
// each vector holds one sample position across the edge (p3 .. q3) for all four lines.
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

// The 2 * Half sample positions of a segment at s (the first q0 sample): v[k] is the sample
// (k - Half) steps across the edge. Lines run along memory (horizontal edge) or across it
// (vertical edge, one line per row); other layouts are never used.
template <int Half>
struct Segment {
    __m128i v[2 * Half];

    KWZ_AVX2 void load(const uint16_t* s, ptrdiff_t across, ptrdiff_t along) {
        if (along == 1) {
            for (int k = 0; k < 2 * Half; ++k)
                v[k] = widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (k - Half) * across)));
            return;
        }
        __m128i lo[4], hi[4];
        for (int l = 0; l < 4; ++l) {
            const uint16_t* line = s + l * along - Half;
            if constexpr (Half == 4) {
                const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
                lo[l] = widen(all);
                hi[l] = widen(_mm_srli_si128(all, 8));
            } else {
                lo[l] = widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)));
            }
        }
        transpose4(lo[0], lo[1], lo[2], lo[3]);
        for (int k = 0; k < 4; ++k) v[k] = lo[k];
        if constexpr (Half == 4) {
            transpose4(hi[0], hi[1], hi[2], hi[3]);
            for (int k = 0; k < 4; ++k) v[4 + k] = hi[k];
        }
    }

    KWZ_AVX2 void store(uint16_t* s, ptrdiff_t across, ptrdiff_t along) const {
        if (along == 1) {
            // The outermost positions never change.
            for (int k = 1; k < 2 * Half - 1; ++k)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(s + (k - Half) * across), _mm_packus_epi32(v[k], v[k]));
            return;
        }
        __m128i lo[4] = {v[0], v[1], v[2], v[3]};
        transpose4(lo[0], lo[1], lo[2], lo[3]);
        if constexpr (Half == 4) {
            __m128i hi[4] = {v[4], v[5], v[6], v[7]};
            transpose4(hi[0], hi[1], hi[2], hi[3]);
            for (int l = 0; l < 4; ++l)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(s + l * along - Half), _mm_packus_epi32(lo[l], hi[l]));
        } else {
            for (int l = 0; l < 4; ++l)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(s + l * along - Half), _mm_packus_epi32(lo[l], lo[l]));
        }
    }

    // Keeps the original samples of a side that must not change.
    KWZ_AVX2 void keep_side(const Segment& orig, bool p_side) {
        for (int k = 0; k < Half; ++k) v[p_side ? k : Half + k] = orig.v[p_side ? k : Half + k];
    }
};

KWZ_AVX2 inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi32(_mm_max_epi32(v, lo), hi); }
KWZ_AVX2 inline __m128i set(int v) { return _mm_set1_epi32(v); }
KWZ_AVX2 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KWZ_AVX2 inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
KWZ_AVX2 inline __m128i twice(__m128i a) { return _mm_add_epi32(a, a); }
KWZ_AVX2 inline int lane0(__m128i v) { return _mm_cvtsi128_si32(v); }
KWZ_AVX2 inline int lane3(__m128i v) { return _mm_extract_epi32(v, 3); }

// Whether lines 0 and 3 both pass the strong-filter test.
KWZ_AVX2 bool strong_lines(const Segment<4>& g, __m128i dpq, int beta, int tc) {
    const __m128i p3 = g.v[0], p0 = g.v[3], q0 = g.v[4], q3 = g.v[7];
    const __m128i flat = add(_mm_abs_epi32(sub(p3, p0)), _mm_abs_epi32(sub(q0, q3)));
    const __m128i step = _mm_abs_epi32(sub(p0, q0));
    // All three tests as "less than" masks on the lanes.
    const __m128i ok = _mm_and_si128(_mm_cmplt_epi32(twice(dpq), set(beta >> 2)),
                                     _mm_and_si128(_mm_cmplt_epi32(flat, set(beta >> 3)),
                                                   _mm_cmplt_epi32(step, set((5 * tc + 1) >> 1))));
    return lane0(ok) && lane3(ok);
}

KWZ_AVX2 void strong_filter(Segment<4>& g, int tc) {
    const __m128i p3 = g.v[0], p2 = g.v[1], p1 = g.v[2], p0 = g.v[3];
    const __m128i q0 = g.v[4], q1 = g.v[5], q2 = g.v[6], q3 = g.v[7];
    const __m128i tc2 = set(2 * tc), four = set(4), two = set(2);
    auto limit = [&](__m128i v, __m128i orig) KWZ_AVX2 { return clamp(v, sub(orig, tc2), add(orig, tc2)); };
    const __m128i pq = add(add(p1, p0), q0);  // p1 + p0 + q0
    const __m128i qp = add(add(p0, q0), q1);  // p0 + q0 + q1
    // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3 and its mirror
    g.v[3] = limit(_mm_srai_epi32(add(add(p2, twice(pq)), add(q1, four)), 3), p0);
    g.v[4] = limit(_mm_srai_epi32(add(add(q2, twice(qp)), add(p1, four)), 3), q0);
    g.v[2] = limit(_mm_srai_epi32(add(add(p2, pq), two), 2), p1);
    g.v[5] = limit(_mm_srai_epi32(add(add(q2, qp), two), 2), q1);
    // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3 and its mirror
    g.v[1] = limit(_mm_srai_epi32(add(add(twice(add(p3, p2)), p2), add(pq, four)), 3), p2);
    g.v[6] = limit(_mm_srai_epi32(add(add(twice(add(q3, q2)), q2), add(qp, four)), 3), q2);
}

KWZ_AVX2 void normal_filter(Segment<4>& g, int tc, bool dep, bool deq, int bit_depth) {
    const __m128i p2 = g.v[1], p1 = g.v[2], p0 = g.v[3], q0 = g.v[4], q1 = g.v[5], q2 = g.v[6];
    const __m128i zero = _mm_setzero_si128(), max = set((1 << bit_depth) - 1);
    // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4
    const __m128i d0 = sub(q0, p0), d1 = sub(q1, p1);
    __m128i delta = _mm_srai_epi32(add(sub(add(_mm_slli_epi32(d0, 3), d0), add(twice(d1), d1)), set(8)), 4);
    const __m128i apply = _mm_cmplt_epi32(_mm_abs_epi32(delta), set(10 * tc));
    delta = clamp(delta, set(-tc), set(tc));
    const __m128i tc_half = set(tc >> 1), neg_half = set(-(tc >> 1));
    auto pick = [&](__m128i filtered, __m128i orig) KWZ_AVX2 { return _mm_blendv_epi8(orig, filtered, apply); };
    g.v[3] = pick(clamp(add(p0, delta), zero, max), p0);
    g.v[4] = pick(clamp(sub(q0, delta), zero, max), q0);
    // x1 + clamp((((x2 + x0 + 1) >> 1) - x1 + d) >> 1, -tc/2, tc/2) with d = delta (p) or -delta (q)
    auto second = [&](__m128i x2, __m128i x1, __m128i x0, __m128i d) KWZ_AVX2 {
        const __m128i avg = _mm_srai_epi32(add(add(x2, x0), set(1)), 1);
        const __m128i corr = clamp(_mm_srai_epi32(add(sub(avg, x1), d), 1), neg_half, tc_half);
        return pick(clamp(add(x1, corr), zero, max), x1);
    };
    if (dep) g.v[2] = second(p2, p1, p0, delta);
    if (deq) g.v[5] = second(q2, q1, q0, sub(zero, delta));
}

KWZ_AVX2 void deblock_luma(uint16_t* s, ptrdiff_t across, ptrdiff_t along, int beta, int tc, bool no_p, bool no_q,
                           int bit_depth) {
    if (along != 1 && across != 1) return scalar_table().deblock_luma(s, across, along, beta, tc, no_p, no_q, bit_depth);
    Segment<4> g;
    g.load(s, across, along);
    auto second_diff = [](__m128i a, __m128i b, __m128i c) KWZ_AVX2 { return _mm_abs_epi32(add(sub(a, twice(b)), c)); };
    const __m128i dp = second_diff(g.v[1], g.v[2], g.v[3]), dq = second_diff(g.v[6], g.v[5], g.v[4]);
    const int dp0 = lane0(dp), dp3 = lane3(dp), dq0 = lane0(dq), dq3 = lane3(dq);
    if (dp0 + dq0 + dp3 + dq3 >= beta) return;
    const Segment<4> orig = g;
    if (strong_lines(g, add(dp, dq), beta, tc)) {
        strong_filter(g, tc);
    } else {
        const int side = (beta + (beta >> 1)) >> 3;
        normal_filter(g, tc, dp0 + dp3 < side, dq0 + dq3 < side, bit_depth);
    }
    if (no_p) g.keep_side(orig, true);
    if (no_q) g.keep_side(orig, false);
    g.store(s, across, along);
}

KWZ_AVX2 void deblock_chroma(uint16_t* s, ptrdiff_t across, ptrdiff_t along, int tc, bool no_p, bool no_q,
                             int bit_depth) {
    if (along != 1 && across != 1) return scalar_table().deblock_chroma(s, across, along, tc, no_p, no_q, bit_depth);
    Segment<2> g;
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
    t.deblock_luma = deblock_luma;
    t.deblock_chroma = deblock_chroma;
}

}  // namespace kwz::hevc::dsp
