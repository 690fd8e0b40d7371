#include "kwz-codec-h264/src/decoder/cabac_syntax.h"

#include <algorithm>

namespace kwz::h264::cabac_syntax {
namespace {

int decode_mb_type_i(Cabac& e, int offset, int bin0_ctx, bool prefix_offset) {
    if (e.decode_decision(bin0_ctx) == 0) return 0;
    if (e.decode_terminate()) return 25;
    int b2 = prefix_offset ? offset + 1 : offset + 3;
    int b3 = prefix_offset ? offset + 2 : offset + 4;
    int luma = e.decode_decision(b2);
    int chroma = e.decode_decision(b3);
    if (chroma) chroma += e.decode_decision(prefix_offset ? offset + 2 : offset + 5);
    int m0 = e.decode_decision(prefix_offset ? offset + 3 : offset + 6);
    int m1 = e.decode_decision(prefix_offset ? offset + 3 : offset + 7);
    return 1 + (m0 << 1 | m1) + 4 * chroma + 12 * luma;
}

}  // namespace

int decode_mb_skip_flag(Cabac& e, const MbCursor& m) {
    auto cond = [&](const Neighbour& n) { const MbInfo* o = nb(m, n); return o && !(o->mb_flags & kMbSkip) ? 1 : 0; };
    int base = m.slice_type == kSliceB ? 24 : 11;
    return e.decode_decision(base + cond(m.a) + cond(m.b));
}

int decode_mb_type(Cabac& e, const MbCursor& m) {
    if (m.slice_type == kSliceI) {
        auto cond = [&](const Neighbour& n) {
            const MbInfo* o = nb(m, n);
            return o && !(o->mb_flags & (kMbI4x4 | kMbI8x8)) ? 1 : 0;
        };
        return decode_mb_type_i(e, 3, 3 + cond(m.a) + cond(m.b), false);
    }
    if (m.slice_type == kSliceP) {
        if (e.decode_decision(14) == 0) {
            if (e.decode_decision(15) == 0) return e.decode_decision(16) ? 3 : 0;
            return e.decode_decision(17) ? 1 : 2;
        }
        return 5 + decode_mb_type_i(e, 17, 17, true);
    }
    auto cond = [&](const Neighbour& n) { const MbInfo* o = nb(m, n); return o && !(o->mb_flags & kMbDirect) ? 1 : 0; };
    if (e.decode_decision(27 + cond(m.a) + cond(m.b)) == 0) return 0;
    if (e.decode_decision(30) == 0) return 1 + e.decode_decision(32);
    int bits = e.decode_decision(31);
    for (int i = 0; i < 3; ++i) bits = bits << 1 | e.decode_decision(32);
    if (bits < 8) return bits + 3;
    if (bits == 13) return 23 + decode_mb_type_i(e, 32, 32, true);
    if (bits == 14) return 11;
    if (bits == 15) return 22;
    return (bits << 1 | e.decode_decision(32)) - 4;
}

int decode_sub_mb_type(Cabac& e, const MbCursor& m) {
    if (m.slice_type == kSliceP) {
        if (e.decode_decision(21)) return 0;
        if (e.decode_decision(22) == 0) return 1;
        return e.decode_decision(23) ? 2 : 3;
    }
    if (e.decode_decision(36) == 0) return 0;
    if (e.decode_decision(37) == 0) return 1 + e.decode_decision(39);
    if (e.decode_decision(38)) {
        if (e.decode_decision(39)) return 11 + e.decode_decision(39);
        int v = e.decode_decision(39) << 1;
        v |= e.decode_decision(39);
        return 7 + v;
    }
    int v = e.decode_decision(39) << 1;
    v |= e.decode_decision(39);
    return 3 + v;
}

int decode_transform_8x8_flag(Cabac& e, const MbCursor& m) {
    auto cond = [&](const Neighbour& n) { const MbInfo* o = nb(m, n); return o && (o->mb_flags & kMbTransform8x8) ? 1 : 0; };
    return e.decode_decision(399 + cond(m.a) + cond(m.b));
}

std::pair<int, int> decode_intra_pred_mode(Cabac& e) {
    if (e.decode_decision(68)) return {1, 0};
    int v = e.decode_decision(69);
    v |= e.decode_decision(69) << 1;
    v |= e.decode_decision(69) << 2;
    return {0, v};
}

int decode_intra_chroma_pred_mode(Cabac& e, const MbCursor& m) {
    auto cond = [&](const Neighbour& n) { const MbInfo* o = nb(m, n); return o && o->chroma_pred_mode != 0 ? 1 : 0; };
    if (e.decode_decision(64 + cond(m.a) + cond(m.b)) == 0) return 0;
    if (e.decode_decision(67) == 0) return 1;
    return e.decode_decision(67) ? 3 : 2;
}

int decode_coded_block_pattern(Cabac& e, const MbCursor& m) {
    // The neighbours' patterns are read once, before the bins: each bin's store to its context
    // state could alias them and have them read again. An unavailable neighbour counts as coded
    // luma and no chroma, which gives its condition terms 0.
    const MbInfo* left = nb(m, m.a);
    const MbInfo* above = nb(m, m.b);
    const int cbp_a = left ? left->cbp : 0x0f;
    const int cbp_b = above ? above->cbp : 0x0f;
    int luma = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        // condTerm is 1 when the neighbouring 8x8 block has no coded luma.
        const int a = k & 1 ? luma >> (k - 1) : cbp_a >> (k + 1);
        const int b = k & 2 ? luma >> (k - 2) : cbp_b >> (k + 2);
        luma |= e.decode_decision(73 + (~a & 1) + 2 * (~b & 1)) << k;
    }
    auto chroma_inc = [&](int min) { return ((cbp_a >> 4) >= min ? 1 : 0) + 2 * ((cbp_b >> 4) >= min ? 1 : 0); };
    int chroma = 0;
    if (e.decode_decision(77 + chroma_inc(1))) chroma = 1 + e.decode_decision(81 + chroma_inc(2));
    return luma | chroma << 4;
}

Result<int> decode_mb_qp_delta(Cabac& e, const MbCursor& m) {
    if (e.decode_decision(60 + (m.prev_qp_delta_nonzero ? 1 : 0)) == 0) return 0;
    int k = 1;
    int ctx = 62;
    while (e.decode_decision(ctx)) {
        ctx = 63;
        if (++k > 104) return invalid("CABAC value out of range");
    }
    return k % 2 ? (k + 1) / 2 : -(k / 2);
}

namespace {

// Inlined into both calls: one or two a ref_idx, where the call cost as much as the lookup.
[[gnu::always_inline]] inline int ref_idx_cond(const MbCursor& m, int list, int x, int y) {
    const MbInfo* o;
    uint64_t mb_x = m.mb_x, mb_y = m.mb_y;
    if (x < 0) {
        o = nb(m, m.a);
        x = 1;
        --mb_x;
    } else if (y < 0) {
        o = nb(m, m.b);
        y = 1;
        --mb_y;
    } else {
        o = &m.at(m.mb_addr);
    }
    if (!o || (o->mb_flags & (kMbIntra | kMbSkip)) || ((o->direct8x8_mask >> (2 * y + x)) & 1)) return 0;
    return m.motion->ref_idx[list][m.motion->ref_index(mb_x, mb_y, x, y)] > 0 ? 1 : 0;
}

}  // namespace

Result<uint32_t> decode_ref_idx(Cabac& e, const MbCursor& m, int list, int x8, int y8) {
    int a = ref_idx_cond(m, list, x8 - 1, y8);
    int b = ref_idx_cond(m, list, x8, y8 - 1);
    if (e.decode_decision(54 + a + 2 * b) == 0) return 0u;
    uint32_t v = 1;
    int ctx = 58;
    while (e.decode_decision(ctx)) {
        ctx = 59;
        if (++v > 32) return invalid("CABAC value out of range");
    }
    return v;
}

namespace {

// One mvd component from the sum of its neighbours' magnitudes: a unary prefix of context bins
// (at most 9) and an Exp-Golomb bypass suffix, then the sign.
[[gnu::always_inline]] inline int32_t mvd_component(LocalCabac& e, int base, int sum) {
    const int inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
    if (e.decode_decision(base + inc) == 0) return 0;
    int prefix = 1;
    static constexpr int kLater[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    while (prefix < 9 && e.decode_decision(base + kLater[prefix - 1])) ++prefix;
    int32_t v = prefix;
    if (prefix >= 9) {
        const int64_t suffix = e.decode_exp_golomb_bins(3);
        if (suffix < 0) return kMvdOutOfRange;
        v += static_cast<int32_t>(suffix);
    }
    return e.decode_bypass() ? -v : v;
}

}  // namespace

MvdPair decode_mvd(Cabac& cabac, const MbCursor& m, int list, int x4, int y4) {
    const uint8_t(*cur)[2] = m.mvd_abs[list];
    // A neighbour macroblock's edge is kept only by those whose motion is read with differences.
    static constexpr uint8_t kNone[2] = {0, 0};
    auto edge = [&](const Neighbour& n, const uint8_t* v) {
        const MbInfo* o = nb(m, n);
        return o && !(o->mb_flags & (kMbIntra | kMbSkip | kMbDirect)) ? v : kNone;
    };
    const uint8_t* a = x4 > 0 ? cur[4 * y4 + x4 - 1] : edge(m.a, m.mvd_left.v[list][y4]);
    const uint8_t* b = y4 > 0 ? cur[4 * (y4 - 1) + x4] : edge(m.b, m.mvd_above[m.mb_x].v[list][x4]);
    const int sum_x = a[0] + b[0], sum_y = a[1] + b[1];
    LocalCabac e(cabac);
    const int32_t x = mvd_component(e, 40, sum_x);
    if (x == kMvdOutOfRange) return {x, 0};
    const int32_t y = mvd_component(e, 47, sum_y);
    return {y == kMvdOutOfRange ? y : x, y};
}

namespace {

// The positions of the significant coefficients of a block, in scanning order; returns their
// count. Both flags' context increment is the scanning position outside chroma DC blocks (which
// cap it at 2) and 8x8 blocks (which map it through tables).
template <int Cat>
[[gnu::always_inline]] inline int significance_map(CabacEngine& e, uint8_t* contexts, uint8_t* positions) {
    using C = Category<Cat>;
    auto sig_inc = [](int i) { return Cat == 5 ? tables::sig_ctx_8x8[i] : Cat == 3 ? std::min(i, 2) : i; };
    auto last_inc = [](int i) { return Cat == 5 ? tables::last_ctx_8x8[i] : Cat == 3 ? std::min(i, 2) : i; };
    int count = 0;
    for (int i = 0; i < C::kCoeffs - 1; ++i) {
        if (!e.decode_decision(contexts[C::kSig + sig_inc(i)])) continue;
        positions[count++] = static_cast<uint8_t>(i);
        if (e.decode_decision(contexts[C::kLast + last_inc(i)])) return count;
    }
    positions[count++] = static_cast<uint8_t>(C::kCoeffs - 1);
    return count;
}

// The levels are read as a walk over eight nodes: 0-3 count the levels equal to 1 so far
// (saturating) while none was greater, 4-7 count the greater ones (saturating). Per node: the
// context increment of the first bin, of the later bins (chroma DC caps that one lower), and
// the next node after a level of 1 or a greater one.
constexpr uint8_t kFirstBinInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t kLaterBinInc[2][8] = {{5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 8}};
constexpr uint8_t kNextAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr uint8_t kNextAfterGreater[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// coeff_abs_level_minus1 beyond its first bin: the unary prefix (at most 14 bins, two
// checks per step) and the bypass suffix; returns the magnitude, or -1 where the suffix
// does not fit.
[[gnu::always_inline]] inline int32_t level_above_one(CabacEngine& e, uint8_t& ctx) {
    int prefix = 1;
    while (prefix < 13) {
        if (!e.decode_decision(ctx)) return prefix + 1;
        if (!e.decode_decision(ctx)) return prefix + 2;
        prefix += 2;
    }
    if (!e.decode_decision(ctx)) return 14;
    const int64_t suffix = e.decode_exp_golomb_bins(0);
    return suffix < 0 ? -1 : 15 + static_cast<int32_t>(suffix);
}

// The significance map and levels of a coded block, on a local copy of the engine; levels go
// to `levels` in the order of `positions`. Returns the count, or -1 for a level out of range.
template <int Cat>
[[gnu::always_inline]] inline int residual_coefficients(CabacEngine& e, uint8_t* contexts, uint8_t* positions,
                                                        int32_t* levels) {
    const int count = significance_map<Cat>(e, contexts, positions);
    uint8_t* level_ctx = contexts + Category<Cat>::kLevel;
    const uint8_t* later_inc = kLaterBinInc[Cat == 3 ? 1 : 0];
    int node = 0;
    for (int i = count - 1; i >= 0; --i) {
        int32_t value = 1;
        if (!e.decode_decision(level_ctx[kFirstBinInc[node]])) {
            node = kNextAfterOne[node];
        } else {
            value = level_above_one(e, level_ctx[later_inc[node]]);
            if (value < 0) return -1;
            node = kNextAfterGreater[node];
        }
        const int32_t negative = -e.decode_bypass();
        levels[i] = (value ^ negative) - negative;
    }
    return count;
}

// The coefficients of a coded block, on a local copy of the engine.
template <int Cat>
[[gnu::always_inline]] inline int residual_block(Cabac& cabac, uint8_t* positions, int32_t* levels) {
    CabacEngine e = cabac.engine();
    const int count = residual_coefficients<Cat>(e, cabac.contexts(), positions, levels);
    cabac.engine() = e;
    if (count < 0) return kBlockOutOfRange;
    return cabac.past_end() ? kBlockPastEnd : count;
}

// The levels are dequantised after the block's bins, not between them: the decoding loop
// then keeps the engine and its contexts in registers instead of the sink's fields.
template <int Cat>
[[gnu::always_inline]] inline int residual_block(Cabac& cabac, const LevelSink& sink) {
    uint8_t positions[64];
    int32_t levels[64];
    const int count = residual_block<Cat>(cabac, positions, levels);
    const LevelSink s = sink;
    for (int i = 0; i < count; ++i) s.store(positions[i], levels[i]);
    return count;
}

}  // namespace

Result<int> block_error(int code) {
    if (code == kBlockOutOfRange) return invalid("CABAC value out of range");
    return end_of_data();
}

// Both readers are also built for processors with BMI2, picked when the program loads: shifts
// by the engine's bit count then need no count register, which frees registers in the
// decision loops. ThreadSanitizer would instrument the resolver, which runs before its runtime
// is up, so its builds keep the default form alone.
#ifdef __SANITIZE_THREAD__
#define KWZ_BMI2_CLONES
#else
#define KWZ_BMI2_CLONES [[gnu::target_clones("default", "arch=x86-64-v3")]]
#endif

KWZ_BMI2_CLONES
int decode_dc_block(Cabac& cabac, int cat, uint8_t* positions, int32_t* levels) {
    if (cat == 0) return residual_block<0>(cabac, positions, levels);
    return residual_block<3>(cabac, positions, levels);
}

KWZ_BMI2_CLONES
int decode_residual_block(Cabac& cabac, int cat, const LevelSink& sink) {
    switch (cat) {
    case 1: return residual_block<1>(cabac, sink);
    case 2: return residual_block<2>(cabac, sink);
    case 4: return residual_block<4>(cabac, sink);
    default: return residual_block<5>(cabac, sink);
    }
}

}  // namespace kwz::h264::cabac_syntax
