#pragma once
// The 8-bit 4:2:0 row kernel, written once over a vector-width trait V (128-bit SSE2 or
// 256-bit AVX2, whose operations work per 128-bit lane exactly like SSE2's). Included only
// by the files that instantiate it, after their target options are set.
//
// Exact 32-bit products from 16-bit multiply-adds: each coefficient c is split as
// hi x 128 + lo (lo in 0..127), and a sample v is paired with v x 128, so one multiply-add
// of (v, v << 7) by (lo, hi) gives v x c. Samples less their offset lie in -128..255, so
// v << 7 stays within 16 bits, and every sum of the rule fits 32 bits.
#include "kwz-core/src/color.h"

namespace kwz::core::simd {
namespace {

inline int32_t split_coefficient(int32_t c) {
    const int32_t hi = c >> 7;
    const int32_t lo = c - hi * 128;
    return static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 | static_cast<uint32_t>(lo));
}

template <class V>
struct Kernel {
    using Vec = typename V::Vec;

    struct Constants {
        Vec y, crr, cbb, ncbg, ncrg, luma_offset, centre, round;
        explicit Constants(const YuvCoefficients& k)
            : y(V::set32(split_coefficient(k.luma_scale))),
              crr(V::set32(split_coefficient(k.crr))),
              cbb(V::set32(split_coefficient(k.cbb))),
              ncbg(V::set32(split_coefficient(-k.cbg))),
              ncrg(V::set32(split_coefficient(-k.crg))),
              luma_offset(V::set16(static_cast<int16_t>(k.luma_offset))),
              centre(V::set16(128)),
              round(V::set32(32768)) {}
    };

    // v x c for the 16-bit samples in the low (high) half of each lane of v.
    static Vec mul_lo(Vec v, Vec c) { return V::madd16(V::unpacklo16(v, V::slli16(v, 7)), c); }
    static Vec mul_hi(Vec v, Vec c) { return V::madd16(V::unpackhi16(v, V::slli16(v, 7)), c); }

    // One channel's chroma terms with the rounding constant, spread to the pixels in four
    // groups: every chroma sample serves two neighbouring pixels.
    struct Terms {
        Vec q[4];
        Terms(Vec lo, Vec hi)
            : q{V::unpacklo32(lo, lo), V::unpackhi32(lo, lo), V::unpacklo32(hi, hi), V::unpackhi32(hi, hi)} {}
    };

    static Vec channel(const Vec y0[4], const Terms& t) {
        Vec v[4];
        for (int i = 0; i < 4; ++i) v[i] = V::srai32(V::add32(y0[i], t.q[i]), 16);
        return V::packus16(V::packs32(v[0], v[1]), V::packs32(v[2], v[3]));
    }

    static void row(const uint8_t* y, uint8_t* out, const Constants& c, const Terms& r, const Terms& g, const Terms& b) {
        const Vec bytes = V::load(y);
        const Vec lo = V::sub16(V::unpacklo8(bytes, V::zero()), c.luma_offset);
        const Vec hi = V::sub16(V::unpackhi8(bytes, V::zero()), c.luma_offset);
        const Vec y0[4] = {mul_lo(lo, c.y), mul_hi(lo, c.y), mul_lo(hi, c.y), mul_hi(hi, c.y)};
        const Vec rv = channel(y0, r), gv = channel(y0, g), bv = channel(y0, b);
        const Vec alpha = V::ones();
        const Vec rg_lo = V::unpacklo8(rv, gv), rg_hi = V::unpackhi8(rv, gv);
        const Vec ba_lo = V::unpacklo8(bv, alpha), ba_hi = V::unpackhi8(bv, alpha);
        V::store_pixels(out, V::unpacklo16(rg_lo, ba_lo), V::unpackhi16(rg_lo, ba_lo), V::unpacklo16(rg_hi, ba_hi),
                        V::unpackhi16(rg_hi, ba_hi));
    }

    static void rows(const RowPair& rows, size_t columns, const YuvCoefficients& k) {
        const Constants c(k);
        for (size_t x = 0; x < columns; x += V::pixels) {
            const Vec cb = V::sub16(V::load_chroma(rows.cb + x / 2), c.centre);
            const Vec cr = V::sub16(V::load_chroma(rows.cr + x / 2), c.centre);
            const Terms r(V::add32(mul_lo(cr, c.crr), c.round), V::add32(mul_hi(cr, c.crr), c.round));
            const Terms g(V::add32(V::add32(mul_lo(cb, c.ncbg), mul_lo(cr, c.ncrg)), c.round),
                          V::add32(V::add32(mul_hi(cb, c.ncbg), mul_hi(cr, c.ncrg)), c.round));
            const Terms b(V::add32(mul_lo(cb, c.cbb), c.round), V::add32(mul_hi(cb, c.cbb), c.round));
            for (int i = 0; i < 2; ++i)
                if (rows.y[i]) row(rows.y[i] + x, rows.out[i] + 4 * x, c, r, g, b);
        }
    }
};

}  // namespace
}  // namespace kwz::core::simd
