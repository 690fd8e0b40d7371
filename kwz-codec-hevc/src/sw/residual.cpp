#include "kwz-codec-hevc/src/sw/residual.h"

#include <algorithm>
#include <array>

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

int find_in_scan(const tables::ScanPos* scan, int count, int x, int y) {
    for (int i = 0; i < count; ++i)
        if (scan[i].x == x && scan[i].y == y) return i;
    return 0;
}

// sig_coeff_flag context increments around a sub-block's positions (raster order) from which
// of its right and lower neighbours are coded (bit 0 right, bit 1 below).
constexpr auto sig_patterns = [] {
    std::array<std::array<uint8_t, 16>, 4> t{};
    for (int p = 0; p < 16; ++p) {
        const int x = p & 3, y = p >> 2;
        t[0][size_t(p)] = uint8_t(x + y == 0 ? 2 : x + y < 3 ? 1 : 0);
        t[1][size_t(p)] = uint8_t(y == 0 ? 2 : y == 1 ? 1 : 0);
        t[2][size_t(p)] = uint8_t(x == 0 ? 2 : x == 1 ? 1 : 0);
        t[3][size_t(p)] = 2;
    }
    return t;
}();

// The sig_coeff_flag context of every position of one sub-block, worked out once per
// sub-block instead of once per flag.
void sig_contexts(uint8_t out[16], int log2_size, int ci, int scan_idx, int prev_csbf, bool first_sub_block) {
    const int chroma = ci > 0 ? 27 : 0;
    if (log2_size == 2) {
        for (int p = 0; p < 16; ++p) out[p] = uint8_t(ctx_idx_map[p] + chroma);
        return;
    }
    int offset;
    if (ci == 0)
        offset = (first_sub_block ? 0 : 3) + (log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21);
    else
        offset = log2_size == 3 ? 9 : 12;
    const auto& pattern = sig_patterns[size_t(prev_csbf)];
    for (int p = 0; p < 16; ++p) out[p] = uint8_t(pattern[size_t(p)] + offset + chroma);
    if (first_sub_block) out[0] = uint8_t(chroma);
}

// coeff_abs_level_remaining with Rice parameter r; false when the level cannot be represented.
bool decode_remaining(Cabac& cab, int r, uint32_t& value, const char*& error) {
    int prefix = 0;
    while (prefix < 4 && cab.decode_bypass()) ++prefix;
    if (prefix < 4) {
        value = (uint32_t(prefix) << r) + cab.decode_bypass_bits(r);
        return true;
    }
    int s = r + 1;
    uint64_t escape = 0;
    while (cab.decode_bypass()) {
        escape += uint64_t(1) << s;
        if (++s > 31) {
            error = "coefficient level too large";
            return false;
        }
    }
    uint64_t suffix = 0;
    for (int i = 0; i < s; ++i) suffix = (suffix << 1) | uint64_t(cab.decode_bypass());
    const uint64_t total = (uint64_t(4) << r) + escape + suffix;
    if (escape > 0xffffffffu || total > 0xffffffffu) {
        error = "coefficient level overflow";
        return false;
    }
    value = uint32_t(total);
    return true;
}

// The body of residual_coding on an engine the caller keeps in a local: its state then stays
// in registers, where stores to the byte-sized context states could alias it otherwise.
[[gnu::always_inline]] inline Result<ctu::CoeffInfo> decode_levels(Cabac& cab, ctu::CtuContext& c, int log2_size,
                                                                   int ci, int scan_idx) {
    uint8_t* const ctx = c.ctx.data();
    int16_t* const coeffs = c.scratch.coeffs;
    const int size = 1 << log2_size;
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
    const int log2_sb = log2_size - 2;
    const int sb_count = 1 << (2 * log2_sb);
    const int last_sub_block = find_in_scan(scans.sub, sb_count, last_x >> 2, last_y >> 2);
    const int last_scan_pos = find_in_scan(scans.pos, 16, last_x & 3, last_y & 3);

    uint8_t coded[9][9] = {};  // [y][x] with a spare row and column of zeros
    int greater1_ctx = 1;      // as left by the last sub-block that had significant positions
    bool first_processed = true;
    const transform::LevelScaler scale = transform::level_scaler(c, ci, log2_size);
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

        int sig_pos[16];
        int n_sig = 0;
        int n = 15;
        if (i == last_sub_block) {
            sig_pos[n_sig++] = last_scan_pos;
            n = last_scan_pos - 1;
        }
        const int prev_csbf = coded[ys][xs + 1] | (coded[ys + 1][xs] << 1);
        uint8_t sig_ctx[16];
        sig_contexts(sig_ctx, log2_size, ci, scan_idx, prev_csbf, xs == 0 && ys == 0);
        for (; n >= 0; --n) {
            if (n == 0 && infer_dc) {
                sig_pos[n_sig++] = 0;
                break;
            }
            const int xp = scans.pos[n].x, yp = scans.pos[n].y;
            if (cab.decode_decision(ctx[ctx::sig_coeff_flag + sig_ctx[(yp << 2) + xp]])) {
                sig_pos[n_sig++] = n;
                infer_dc = false;
            }
        }
        if (n_sig == 0) continue;

        int ctx_set = (i == 0 || ci > 0) ? 0 : 2;
        if (!first_processed && greater1_ctx == 0) ++ctx_set;
        first_processed = false;
        greater1_ctx = 1;
        int base[16];
        int first_greater1 = -1;
        const int g1_base = ctx::greater1_flag + ctx_set * 4 + (ci ? 16 : 0);
        for (int k = 0; k < n_sig; ++k) {
            base[k] = 1;
            if (k >= 8) continue;
            const int flag = cab.decode_decision(ctx[g1_base + std::min(3, greater1_ctx)]);
            if (flag) {
                base[k] = 2;
                greater1_ctx = 0;
                if (first_greater1 < 0) first_greater1 = k;
            } else if (greater1_ctx > 0) {
                ++greater1_ctx;
            }
        }
        if (first_greater1 >= 0 &&
            cab.decode_decision(ctx[ctx::greater2_flag + ctx_set + (ci ? 4 : 0)]))
            base[first_greater1] = 3;
        const bool sign_hidden = sign_hiding_allowed && (sig_pos[0] - sig_pos[n_sig - 1]) > 3;
        const int sign_count = sign_hidden ? n_sig - 1 : n_sig;
        const uint32_t signs = cab.decode_bypass_bits(sign_count) << (32 - sign_count);
        int rice = 0;
        uint32_t sum_abs = 0;
        for (int k = 0; k < n_sig; ++k) {
            uint32_t level = uint32_t(base[k]);
            const int expect = k < 8 ? (k == first_greater1 ? 3 : 2) : 1;
            if (base[k] == expect) {
                uint32_t remaining = 0;
                const char* error = nullptr;
                if (!decode_remaining(cab, rice, remaining, error)) return invalid(error);
                if (remaining > 0xffffffffu - level) return invalid("coefficient level");
                level += remaining;
                if (level > 3u * (1u << rice)) rice = std::min(rice + 1, 4);
            }
            sum_abs += level;
            int32_t value = int32_t(std::min<uint32_t>(level, 32768));
            const bool negative = (sign_hidden && k == n_sig - 1) ? (sum_abs & 1) : ((signs >> (31 - k)) & 1);
            if (negative) value = -value;
            const int xp = scans.pos[sig_pos[k]].x, yp = scans.pos[sig_pos[k]].y;
            const int x = (xs << 2) + xp, y = (ys << 2) + yp;
            coeffs[y * size + x] = scale(int16_t(std::clamp(value, -32768, 32767)), x, y);
            max_x = std::max(max_x, x);
            max_y = std::max(max_y, y);
        }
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
