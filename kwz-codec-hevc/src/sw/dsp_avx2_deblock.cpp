// Deblocking segments in vectors. Chroma: the four lines of a segment in the four 32-bit lanes
// of a vector, each vector one sample position across the edge (p1 .. q1). Luma: up to four
// segments at once in 16-bit lanes (below).
#include <immintrin.h>

#include "kwz-codec-hevc/src/sw/dsp_lanes.h"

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

    template <class Pixel>
    KWZ_AVX2 void load(const Pixel* s, ptrdiff_t across, ptrdiff_t along) {
        if (along == 1) {
            for (int k = 0; k < 4; ++k) v[k] = widen(lanes::load4(s + (k - 2) * across));
            return;
        }
        for (int l = 0; l < 4; ++l) v[l] = widen(lanes::load4(s + l * along - 2));
        transpose4(v[0], v[1], v[2], v[3]);
    }

    template <class Pixel>
    KWZ_AVX2 void store(Pixel* s, ptrdiff_t across, ptrdiff_t along) const {
        if (along == 1) {
            // The outermost positions never change.
            for (int k = 1; k < 3; ++k) lanes::store4(s + (k - 2) * across, _mm_packus_epi32(v[k], v[k]));
            return;
        }
        __m128i lo[4] = {v[0], v[1], v[2], v[3]};
        transpose4(lo[0], lo[1], lo[2], lo[3]);
        for (int l = 0; l < 4; ++l) lanes::store4(s + l * along - 2, _mm_packus_epi32(lo[l], lo[l]));
    }
};

KWZ_AVX2 inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi32(_mm_max_epi32(v, lo), hi); }
KWZ_AVX2 inline __m128i set(int v) { return _mm_set1_epi32(v); }
KWZ_AVX2 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KWZ_AVX2 inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

// Luma segments in 16-bit lanes: each vector holds one sample position across the edge (p3 ..
// q3) for sixteen lines, segment k in lanes 4k .. 4k+3 (lines 0-7 in the low 128-bit half,
// 8-15 in the high one). Samples of up to 10 bits keep every sum the filters form within 16 bits.

// Transposes eight rows of eight 16-bit samples in each 128-bit half.
KWZ_AVX2 inline void transpose8(__m256i r[8]) {
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi16(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi16(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        r[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// Segment k's value v[k] in its four lanes.
KWZ_AVX2 inline __m256i per_segment(const int v[4]) {
    auto lanes = [](int x) { return int64_t(uint64_t(uint16_t(x)) * 0x0001000100010001u); };
    return _mm256_setr_epi64x(lanes(v[0]), lanes(v[1]), lanes(v[2]), lanes(v[3]));
}
KWZ_AVX2 inline __m256i limit16(__m256i v, __m256i lo, __m256i hi) {
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}
KWZ_AVX2 inline __m256i less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
KWZ_AVX2 inline __m256i twice(__m256i x) { return _mm256_add_epi16(x, x); }
KWZ_AVX2 inline __m256i second_diff(__m256i a, __m256i b, __m256i c) {
    return _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(a, twice(b)), c));
}
// x1 + clamp((((x2 + x0 + 1) >> 1) - x1 + d) >> 1, -tc/2, tc/2): the normal filter's p1 or q1
// with d = delta (p) or -delta (q); half = tc/2.
KWZ_AVX2 inline __m256i normal_second(__m256i x2, __m256i x1, __m256i x0, __m256i d, __m256i half) {
    const __m256i step = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(_mm256_avg_epu16(x2, x0), x1), d), 1);
    return _mm256_add_epi16(x1, limit16(step, _mm256_sub_epi16(_mm256_setzero_si256(), half), half));
}

// The strong filter's outputs blended into out[1 .. 6] on the lanes p / q select; tc2 = 2 tc.
// Inlined into the kernel of each sample type (called from two, the compiler kept them apart).
[[gnu::always_inline]] KWZ_AVX2 inline void strong16(const __m256i v[8], __m256i out[8], __m256i tc2, __m256i p,
                                                     __m256i q) {
    const __m256i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    auto put = [&](int k, __m256i x, __m256i lanes) KWZ_AVX2 {
        const __m256i orig = v[k];
        x = limit16(x, _mm256_sub_epi16(orig, tc2), _mm256_add_epi16(orig, tc2));
        out[k] = _mm256_blendv_epi8(out[k], x, lanes);
    };
    const __m256i pq = _mm256_add_epi16(_mm256_add_epi16(p1, p0), q0);  // p1 + p0 + q0
    const __m256i qp = _mm256_add_epi16(_mm256_add_epi16(p0, q0), q1);  // p0 + q0 + q1
    put(3, _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, twice(pq)), _mm256_add_epi16(q1, four)), 3), p);
    put(4, _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, twice(qp)), _mm256_add_epi16(p1, four)), 3), q);
    put(2, _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, pq), two), 2), p);
    put(5, _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, qp), two), 2), q);
    const __m256i p32 = _mm256_add_epi16(twice(_mm256_add_epi16(p3, p2)), p2);  // 2 p3 + 3 p2
    const __m256i q32 = _mm256_add_epi16(twice(_mm256_add_epi16(q3, q2)), q2);  // 2 q3 + 3 q2
    put(1, _mm256_srli_epi16(_mm256_add_epi16(p32, _mm256_add_epi16(pq, four)), 3), p);
    put(6, _mm256_srli_epi16(_mm256_add_epi16(q32, _mm256_add_epi16(qp, four)), 3), q);
}

// The normal filter's outputs blended into out[2 .. 5]: p0 / q0 on the lanes p / q select, p1 /
// q1 on those p1 / q1 select.
[[gnu::always_inline]] KWZ_AVX2 inline void normal16(const __m256i v[8], __m256i out[8], __m256i tc, __m256i p,
                                                     __m256i q, __m256i p1_lanes, __m256i q1_lanes,
                                                     int bit_depth) {
    const __m256i p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6];
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(int16_t((1 << bit_depth) - 1));
    // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4
    const __m256i d0 = _mm256_sub_epi16(q0, p0), d1 = _mm256_sub_epi16(q1, p1);
    const __m256i nine = _mm256_add_epi16(_mm256_slli_epi16(d0, 3), d0);
    const __m256i three = _mm256_add_epi16(twice(d1), d1);
    __m256i delta = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(nine, three), _mm256_set1_epi16(8)), 4);
    const __m256i apply = less(_mm256_abs_epi16(delta), _mm256_mullo_epi16(tc, _mm256_set1_epi16(10)));
    delta = limit16(delta, _mm256_sub_epi16(zero, tc), tc);
    const __m256i half = _mm256_srai_epi16(tc, 1);
    auto put = [&](int k, __m256i x, __m256i lanes) KWZ_AVX2 {
        out[k] = _mm256_blendv_epi8(out[k], limit16(x, zero, max), _mm256_and_si256(apply, lanes));
    };
    put(3, _mm256_add_epi16(p0, delta), p);
    put(4, _mm256_sub_epi16(q0, delta), q);
    put(2, normal_second(p2, p1, p0, delta, half), p1_lanes);
    put(5, normal_second(q2, q1, q0, _mm256_sub_epi16(zero, delta), half), q1_lanes);
}

// Positions p3 .. q3 of the lines: sixteen, or eight in the low halves (the high ones zero).
template <class Pixel>
KWZ_AVX2 void load_lines(const Pixel* s, ptrdiff_t across, ptrdiff_t along, bool sixteen, __m256i v[8]) {
    auto load = [](const Pixel* at) KWZ_AVX2 { return lanes::load8(at); };
    if (along == 1) {
        for (int k = 0; k < 8; ++k) {
            const Pixel* at = s + (k - 4) * across;
            v[k] = sixteen ? lanes::load16(at) : _mm256_set_m128i(_mm_setzero_si128(), load(at));
        }
        return;
    }
    for (int l = 0; l < 8; ++l)
        v[l] = _mm256_set_m128i(sixteen ? load(s + (l + 8) * along - 4) : _mm_setzero_si128(), load(s + l * along - 4));
    transpose8(v);
}

template <class Pixel>
KWZ_AVX2 void store_lines(Pixel* s, ptrdiff_t across, ptrdiff_t along, bool sixteen, __m256i out[8]) {
    auto store = [](Pixel* at, __m128i x) KWZ_AVX2 { lanes::store8(at, x); };
    if (along == 1) {
        // The outermost positions never change.
        for (int k = 1; k < 7; ++k) {
            Pixel* at = s + (k - 4) * across;
            if (sixteen) lanes::store16(at, out[k]);
            else store(at, _mm256_castsi256_si128(out[k]));
        }
        return;
    }
    transpose8(out);
    for (int l = 0; l < 8; ++l) {
        store(s + l * along - 4, _mm256_castsi256_si128(out[l]));
        if (sixteen) store(s + (l + 8) * along - 4, _mm256_extracti128_si256(out[l], 1));
    }
}

// Lane 4k of each segment gets the sum of its lines 0 and 3 (lanes 4k and 4k+3).
KWZ_AVX2 inline __m256i ends(__m256i v) { return _mm256_add_epi16(v, _mm256_srli_epi64(v, 48)); }
// Lane 4k of each segment copied to the segment's four lanes.
KWZ_AVX2 inline __m256i spread(__m256i v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0), 0); }

template <class Pixel>
KWZ_AVX2 void deblock_luma_lines(Pixel* s, ptrdiff_t across, ptrdiff_t along, const LumaSegment* seg, int count,
                                 int bit_depth) {
    if (along != 1 && across != 1) return deblock_luma_lines_plain(s, across, along, seg, count, bit_depth);
    // Segments past count get tc 0: they stay off.
    int betas[4] = {}, tcs[4] = {}, keep_p[4] = {}, keep_q[4] = {};
    for (int k = 0; k < count; ++k) {
        betas[k] = seg[k].beta;
        tcs[k] = seg[k].tc;
        keep_p[k] = seg[k].no_p ? -1 : 0;
        keep_q[k] = seg[k].no_q ? -1 : 0;
    }
    const bool sixteen = count == 4;
    __m256i v[8];
    load_lines(s, across, along, sixteen, v);
    const __m256i dp = second_diff(v[1], v[2], v[3]), dq = second_diff(v[6], v[5], v[4]);
    const __m256i beta = per_segment(betas), tc = per_segment(tcs), zero = _mm256_setzero_si256();
    // The decisions of each segment read its lines 0 and 3.
    const __m256i on =
        spread(_mm256_and_si256(less(ends(_mm256_add_epi16(dp, dq)), beta), _mm256_cmpgt_epi16(tc, zero)));
    if (_mm256_testz_si256(on, on)) return;
    const __m256i side = _mm256_srai_epi16(_mm256_add_epi16(beta, _mm256_srai_epi16(beta, 1)), 3);
    const __m256i dep = spread(less(ends(dp), side)), deq = spread(less(ends(dq), side));
    const __m256i p3 = v[0], p0 = v[3], q0 = v[4], q3 = v[7];
    const __m256i flat =
        _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(p3, p0)), _mm256_abs_epi16(_mm256_sub_epi16(q0, q3)));
    const __m256i dpq2 = _mm256_slli_epi16(_mm256_add_epi16(dp, dq), 1);
    const __m256i strong_tc =  // (5 tc + 1) >> 1
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(tc, _mm256_set1_epi16(5)), _mm256_set1_epi16(1)), 1);
    const __m256i strong_line = _mm256_and_si256(
        less(dpq2, _mm256_srai_epi16(beta, 2)),
        _mm256_and_si256(less(flat, _mm256_srai_epi16(beta, 3)),
                         less(_mm256_abs_epi16(_mm256_sub_epi16(p0, q0)), strong_tc)));
    // A segment is strong when its lines 0 and 3 both are.
    const __m256i strong =
        _mm256_and_si256(on, spread(_mm256_and_si256(strong_line, _mm256_srli_epi64(strong_line, 48))));
    const __m256i weak = _mm256_andnot_si256(strong, on);
    // Each side changes only where its segment filters and may change that side.
    const __m256i no_p = per_segment(keep_p), no_q = per_segment(keep_q);
    __m256i out[8];
    for (int k = 0; k < 8; ++k) out[k] = v[k];
    if (!_mm256_testz_si256(strong, strong))
        strong16(v, out, twice(tc), _mm256_andnot_si256(no_p, strong), _mm256_andnot_si256(no_q, strong));
    if (!_mm256_testz_si256(weak, weak)) {
        const __m256i p = _mm256_andnot_si256(no_p, weak), q = _mm256_andnot_si256(no_q, weak);
        normal16(v, out, tc, p, q, _mm256_and_si256(p, dep), _mm256_and_si256(q, deq), bit_depth);
    }
    store_lines(s, across, along, sixteen, out);
}

template <class Pixel>
KWZ_AVX2 void deblock_chroma(Pixel* s, ptrdiff_t across, ptrdiff_t along, int tc, bool no_p, bool no_q,
                             int bit_depth) {
    if (along != 1 && across != 1) return scalar_table<Pixel>().deblock_chroma(s, across, along, tc, no_p, no_q, bit_depth);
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

template <class Pixel>
void fill_avx2_deblock(Table<Pixel>& t) {
    t.deblock_luma_lines = deblock_luma_lines<Pixel>;
    t.deblock_chroma = deblock_chroma<Pixel>;
}

template void fill_avx2_deblock(Table<uint8_t>&);
template void fill_avx2_deblock(Table<uint16_t>&);

}  // namespace kwz::hevc::dsp
