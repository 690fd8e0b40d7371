/*
 * Builds the lookup tables that each arithmetic decoding decision reads, and derives a slice's
 * 1024 starting context states from its quantiser and table column.
 */
#include "kwz-codec-h264/src/decoder/cabac.h"

#include <algorithm>
#include <array>
#include <bit>

namespace kwz::h264 {

// Built during dynamic initialisation from the core tables, which are constant-initialised.
alignas(64) const CabacTables cabac_tables = [] {
    CabacTables t{};
    for (int q = 0; q < 4; ++q) {
        for (int s = 0; s < 128; ++s) {
            const int i = q << 7 | s;
            t.lps_by_range[i] = core::cabac::range_tab_lps[s >> 1][q];
            // Doublings that bring the entry back to at least 256: 6 has 29 leading zeros, so 6
            // shifts make 384.
            t.lps_shift[i] = static_cast<uint8_t>(std::countl_zero(uint32_t{t.lps_by_range[i]}) - 23);
            t.lps_renormalised[i] = static_cast<uint16_t>(t.lps_by_range[i] << t.lps_shift[i]);
        }
    }
    std::copy_n(core::cabac::next_state_mps, 128, t.next_mps);
    std::copy_n(core::cabac::next_state_lps, 128, t.next_lps);
    return t;
}();

void Cabac::init_contexts(int slice_qp, int column) {
    int q = std::clamp(slice_qp, 0, 51);
    for (int i = 0; i < 1024; ++i) {
        int m = tables::cabac_init_mn[i][column][0];
        int n = tables::cabac_init_mn[i][column][1];
        int pre = std::clamp(((m * q) >> 4) + n, 1, 126);
        // The low bit is the most probable symbol, the rest the state index: 63 gives 0, 64 gives
        // 1.
        contexts_[i] = static_cast<uint8_t>(pre <= 63 ? (63 - pre) * 2 : (pre - 64) * 2 + 1);
    }
    // State index 63, which the clamp to 1..126 keeps the formula from reaching.
    contexts_[276] = 126;
}

}  // namespace kwz::h264
