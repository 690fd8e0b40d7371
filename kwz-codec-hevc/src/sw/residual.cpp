#include "kwz-codec-hevc/src/sw/residual.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kwz-codec-hevc/src/sw/transform.h"

namespace kwz::hevc::residual {

namespace {

constexpr uint8_t ctx_idx_map[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8};

struct Scans {
    const tables::ScanPos* sub;   // sub-block order
    const tables::ScanPos* pos;   // positions in a sub-block
};

Scans scans_for(int log2_size, int scan_idx) {
    const tables::ScanPos* sub;
    switch (log2_size) {
        case 2: {
            static constexpr tables::ScanPos one{0, 0};
            sub = &one;
            break;
        }
        case 3: sub = tables::scan2x2[size_t(scan_idx)].data(); break;
        case 4: sub = tables::scan4x4[size_t(scan_idx)].data(); break;
        default: sub = tables::scan8x8[size_t(scan_idx)].data(); break;
    }
    return {sub, tables::scan4x4[size_t(scan_idx)].data()};
}

// Scan positions by place, [scanIdx][y][x], the inverse of a scan of a 2^Log2 square.
template <int Log2>
constexpr auto scan_positions(const std::array<std::array<tables::ScanPos, (1 << (2 * Log2))>, 3>& scans) {
    std::array<std::array<std::array<uint8_t, 1 << Log2>, 1 << Log2>, 3> t{};
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < scans[k].size(); ++i) t[k][scans[k][i].y][scans[k][i].x] = uint8_t(i);
    return t;
}
constexpr auto positions2x2 = scan_positions<1>(tables::scan2x2);
constexpr auto positions4x4 = scan_positions<2>(tables::scan4x4);
constexpr auto positions8x8 = scan_positions<3>(tables::scan8x8);

int sub_block_position(int log2_size, int scan_idx, int x, int y) {
    switch (log2_size) {
        case 2: return 0;
        case 3: return positions2x2[size_t(scan_idx)][size_t(y)][size_t(x)];
        case 4: return positions4x4[size_t(scan_idx)][size_t(y)][size_t(x)];
        default: return positions8x8[size_t(scan_idx)][size_t(y)][size_t(x)];
    }
}

// sig_coeff_flag context increments of a sub-block's positions in scan order, by scanIdx:
// [0..3] for larger blocks by which of the right and lower neighbours are coded (bit 0 right,
// bit 1 below), [4] for a 4x4 block. Looked up by scan position, one load per flag.
constexpr auto sig_increments = [] {
    std::array<std::array<std::array<uint8_t, 16>, 5>, 3> t{};
    for (size_t scan = 0; scan < 3; ++scan)
        for (size_t n = 0; n < 16; ++n) {
            const int x = tables::scan4x4[scan][n].x, y = tables::scan4x4[scan][n].y;
            t[scan][0][n] = uint8_t(x + y == 0 ? 2 : x + y < 3 ? 1 : 0);
            t[scan][1][n] = uint8_t(y == 0 ? 2 : y == 1 ? 1 : 0);
            t[scan][2][n] = uint8_t(x == 0 ? 2 : x == 1 ? 1 : 0);
            t[scan][3][n] = 2;
            t[scan][4][n] = ctx_idx_map[(y << 2) + x];
        }
    return t;
}();

// Where the sig_coeff_flag contexts of one sub-block start (add sig_increments) and the
// increment table; the DC position of the first sub-block has context 0 of its component.
struct SigContexts {
    int base;
    const uint8_t* increments;
};

SigContexts sig_contexts(int log2_size, int ci, int scan_idx, int prev_csbf, bool first_sub_block) {
    const int chroma = ci > 0 ? 27 : 0;
    const auto& by_scan = sig_increments[size_t(scan_idx)];
    if (log2_size == 2) return {ctx::sig_coeff_flag + chroma, by_scan[4].data()};
    int offset;
    if (ci == 0)
        offset = (first_sub_block ? 0 : 3) + (log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21);
    else
        offset = log2_size == 3 ? 9 : 12;
    return {ctx::sig_coeff_flag + chroma + offset, by_scan[size_t(prev_csbf)].data()};
}

// Where each scan position of a sub-block sits in a block, by scanIdx and log2 size - 2, and
// its bit in a 4x4 mask (y * 4 + x).
constexpr auto raster_offsets = [] {
    std::array<std::array<std::array<uint16_t, 16>, 4>, 3> t{};
    for (size_t scan = 0; scan < 3; ++scan)
        for (size_t l = 0; l < 4; ++l)
            for (size_t n = 0; n < 16; ++n)
                t[scan][l][n] = uint16_t((tables::scan4x4[scan][n].y << (l + 2)) + tables::scan4x4[scan][n].x);
    return t;
}();
constexpr auto places_by_scan = [] {
    std::array<std::array<uint16_t, 16>, 3> t{};
    for (size_t scan = 0; scan < 3; ++scan)
        for (size_t n = 0; n < 16; ++n)
            t[scan][n] = uint16_t(1u << (tables::scan4x4[scan][n].y * 4 + tables::scan4x4[scan][n].x));
    return t;
}();
constexpr auto filled = [](uint8_t v) {
    std::array<uint8_t, 32 * 32> t{};
    t.fill(v);
    return t;
};
constexpr auto flat_factors = filled(16);
constexpr auto unit_factors = filled(1);
// greater1Ctx after a zero flag.
constexpr uint8_t greater1_after_zero[4] = {0, 2, 3, 3};

// The body of residual_coding on an engine the caller keeps in a local: its state then stays
// in registers, where stores to the byte-sized context states could alias it otherwise.
[[gnu::always_inline]] inline Result<ctu::CoeffInfo> decode_levels(Cabac& cab, ctu::CtuContext& c, int log2_size,
                                                                   int ci, int scan_idx) {
    uint8_t* const ctx = c.ctx.data();
    int16_t* const coeffs = c.scratch.coeffs;
    ctu::CoeffInfo info;
    if (c.pps.transform_skip_enabled_flag && !c.cu_transquant_bypass && log2_size == 2)
        info.transform_skip = cab.decode_decision(ctx[ctx::transform_skip_flag + (ci ? 1 : 0)]);

    int offset, shift;
    if (ci == 0) {
        offset = 3 * (log2_size - 2) + ((log2_size - 1) >> 2);
        shift = (log2_size + 1) >> 2;
    } else {
        offset = 15;
        shift = log2_size - 2;
    }
    const int c_max = (log2_size << 1) - 1;
    int prefix_x = 0, prefix_y = 0;
    while (prefix_x < c_max && cab.decode_decision(ctx[ctx::last_x_prefix + offset + (prefix_x >> shift)])) ++prefix_x;
    while (prefix_y < c_max && cab.decode_decision(ctx[ctx::last_y_prefix + offset + (prefix_y >> shift)])) ++prefix_y;
    auto last_pos = [&](int prefix) {
        if (prefix <= 3) return prefix;
        const int n = (prefix >> 1) - 1;
        return (1 << n) * (2 + (prefix & 1)) + int(cab.decode_bypass_bits(n));
    };
    int last_x = last_pos(prefix_x);
    int last_y = last_pos(prefix_y);
    if (scan_idx == 2) std::swap(last_x, last_y);

    const Scans scans = scans_for(log2_size, scan_idx);
    const int last_sub_block = sub_block_position(log2_size, scan_idx, last_x >> 2, last_y >> 2);
    const int last_scan_pos = positions4x4[size_t(scan_idx)][size_t(last_y & 3)][size_t(last_x & 3)];

    uint8_t coded[9][9] = {};  // [y][x] with a spare row and column of zeros
    bool prev_greater1 = false;  // whether the last sub-block with levels had a greater1 flag set
    // Scaling as one multiply by a factor per position: the flat list's 16s, or ones with no
    // scale nor shift when transquant bypass leaves the levels as they are.
    const transform::LevelScaler scale = transform::level_scaler(c, ci, log2_size);
    const uint8_t* const factors = scale.bypass() ? unit_factors.data() : scale.factors ? scale.factors : flat_factors.data();
    const int64_t level_scale = scale.bypass() ? 1 : scale.level_scale;
    const int64_t round = scale.round;
    const int bd_shift = scale.bd_shift;
    const auto& offsets = raster_offsets[size_t(scan_idx)][size_t(log2_size - 2)];
    const auto& place_bits = places_by_scan[size_t(scan_idx)];
    const bool sign_hiding_allowed = c.pps.sign_data_hiding_enabled_flag && !c.cu_transquant_bypass;
    int max_x = 0, max_y = 0;

    for (int i = last_sub_block; i >= 0; --i) {
        const int xs = scans.sub[i].x, ys = scans.sub[i].y;
        bool infer_dc = false;
        if (i < last_sub_block && i > 0) {
            const int inc = (coded[ys][xs + 1] | coded[ys + 1][xs]) ? 1 : 0;
            coded[ys][xs] = uint8_t(cab.decode_decision(ctx[ctx::coded_sub_block_flag + (ci ? 2 : 0) + inc]));
            if (!coded[ys][xs]) continue;
            infer_dc = true;
        } else {
            coded[ys][xs] = 1;
        }

        // Bit n: scan position n is significant. Levels follow in decreasing position.
        uint32_t sig = 0;
        int n_sig = 0;
        int n = 15;
        if (i == last_sub_block) {
            sig = 1u << last_scan_pos;
            n_sig = 1;
            n = last_scan_pos - 1;
        }
        const int prev_csbf = coded[ys][xs + 1] | (coded[ys + 1][xs] << 1);
        const SigContexts contexts = sig_contexts(log2_size, ci, scan_idx, prev_csbf, i == 0);
        // Flags are as good as random: they are shifted in without a branch on them. A run of
        // flags on one context (most of a sub-block) keeps its state in a register, as through
        // memory each flag would wait for the store of the last; the next flag's state is loaded
        // before this one's store, so that no load waits on it either.
        if (n > 0) {
            uint8_t* const sig_ctx = ctx + contexts.base;
            const uint8_t* const inc = contexts.increments;
            uint8_t state = sig_ctx[inc[n]];
            uint32_t flags = 0;  // position 1 at bit 0
            for (; n > 0; --n) {
                const uint8_t ahead = sig_ctx[inc[n - 1]];
                const int bin = cab.decode_even_decision(state);
                flags = flags << 1 | uint32_t(bin);
                n_sig += bin;
                sig_ctx[inc[n]] = state;
                if (inc[n - 1] != inc[n]) state = ahead;
            }
            sig |= flags << 1;
        }
        if (n == 0) {
            if (infer_dc && sig == 0) {
                sig = 1;
                n_sig = 1;
            } else {
                const int dc = i == 0 ? ctx::sig_coeff_flag + (ci > 0 ? 27 : 0) : contexts.base + contexts.increments[0];
                const int bin = cab.decode_even_decision(ctx[dc]);
                sig |= uint32_t(bin);
                n_sig += bin;
            }
        }
        if (sig == 0) continue;

        int ctx_set = (i == 0 || ci > 0) ? 0 : 2;
        if (prev_greater1) ++ctx_set;
        int greater1_ctx = 1;
        // Bit k: level k's greater1 flag. The context stays at 0 after a one and stops at 3
        // otherwise; a mask rather than a branch, as the flags are as good as random.
        uint32_t greater1 = 0;
        // The set's four states in one register, byte greater1Ctx: the next flag's context
        // depends on this one, and its state then comes by a shift rather than a load that
        // waits for the address and for the store of the last flag.
        uint8_t* const g1_ctx = ctx + ctx::greater1_flag + ctx_set * 4 + (ci ? 16 : 0);
        uint32_t g1_states;
        std::memcpy(&g1_states, g1_ctx, 4);
        const int flagged = std::min(n_sig, 8);
        for (int k = 0; k < flagged; ++k) {
            const int at = greater1_ctx * 8;
            uint8_t state = uint8_t(g1_states >> at);
            const int flag = cab.decode_even_decision(state);
            g1_states = (g1_states & ~(0xffu << at)) | uint32_t(state) << at;
            greater1 |= uint32_t(flag) << k;
            greater1_ctx = greater1_after_zero[greater1_ctx] & (flag - 1);
        }
        std::memcpy(g1_ctx, &g1_states, 4);
        prev_greater1 = greater1 != 0;
        // Bit k: level k goes on with coeff_abs_level_remaining (its greater1 or greater2 flag
        // was a one, or it had no flags).
        uint32_t escapes = greater1 | (n_sig > 8 ? ((1u << n_sig) - 1) & ~0xffu : 0);
        uint32_t greater2 = 0;
        if (greater1) {
            const int first = std::countr_zero(greater1);
            const uint32_t flag = uint32_t(cab.decode_decision(ctx[ctx::greater2_flag + ctx_set + (ci ? 4 : 0)]));
            greater2 = flag << first;
            escapes &= ~((1 - flag) << first);
        }
        const bool sign_hidden = sign_hiding_allowed && (31 - std::countl_zero(sig)) - std::countr_zero(sig) > 3;
        const int sign_count = sign_hidden ? n_sig - 1 : n_sig;
        // Bit k from the top is level k's sign; a hidden sign (the last level's) comes from the
        // parity of the sum, complete when that level is reached.
        const uint32_t signs = cab.decode_bypass_bits(sign_count) << (32 - sign_count);
        const uint32_t hidden_bit = sign_hidden ? 1u << (32 - n_sig) : 0;
        int rice = 0;
        uint32_t sum_abs = 0;
        uint32_t places = 0;  // bit y * 4 + x for each level of the sub-block
        int16_t* const sub_block = coeffs + ((ys << 2) << log2_size) + (xs << 2);
        const uint8_t* const sub_factors = factors + ((ys << 2) << log2_size) + (xs << 2);
        for (int k = 0; k < n_sig; ++k) {
            uint32_t level = 1 + ((greater1 >> k) & 1) + ((greater2 >> k) & 1);
            if ((escapes >> k) & 1) {
                uint32_t remaining = 0;
                const char* error = nullptr;
                if (!decode_remaining(cab, rice, remaining, error)) return invalid(error);
                if (remaining > 0xffffffffu - level) return invalid("coefficient level");
                level += remaining;
                if (level > 3u * (1u << rice)) rice = std::min(rice + 1, 4);
            }
            sum_abs += level;
            const uint32_t negative = ((signs | (hidden_bit & (0 - (sum_abs & 1)))) << k) >> 31;
            // Clamped to 16 bits, -32768 allowed.
            const int64_t magnitude = std::min<uint32_t>(level, 32767 + negative);
            const int64_t value = negative ? -magnitude : magnitude;
            const int at = 31 - std::countl_zero(sig);
            sig ^= 1u << at;
            const int offset = offsets[at];
            const int64_t v = (value * sub_factors[offset] * level_scale + round) >> bd_shift;
            sub_block[offset] = int16_t(std::clamp<int64_t>(v, -32768, 32767));
            places |= place_bits[at];
        }
        // Rows and columns holding levels: the top set bit's row, the top set bit of the columns folded.
        const uint32_t columns = (places | places >> 4 | places >> 8 | places >> 12) & 15;
        max_x = std::max(max_x, (xs << 2) + 31 - std::countl_zero(columns));
        max_y = std::max(max_y, (ys << 2) + ((31 - std::countl_zero(places)) >> 2));
    }
    if (cab.overran()) return unexpected_end();
    info.max_x = max_x;
    info.max_y = max_y;
    return info;
}

}  // namespace

Result<ctu::CoeffInfo> residual_coding(ctu::CtuContext& c, int log2_size, int ci, int scan_idx) {
    Cabac cab = c.cabac;
    auto info = decode_levels(cab, c, log2_size, ci, scan_idx);
    c.cabac = cab;
    return info;
}

}  // namespace kwz::hevc::residual
