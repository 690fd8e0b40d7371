/*
 * Builds the arithmetic decoder's lookup tables from the core range and state tables.
 */
#include "kwz-codec-hevc/src/cabac.h"

#include <bit>

#include "kwz-core/src/cabac_tables.h"

namespace kwz::hevc {

alignas(64) const DecisionTables decision_tables = [] {
    DecisionTables t{};
    for (size_t s = 0; s < 128; ++s) {
        for (size_t q = 0; q < 4; ++q) {
            const size_t i = q << 7 | s;
            t.lps[i] = core::cabac::range_tab_lps[s >> 1][q];
            // The shift that brings the LPS range up to bit 8: 128 has 24 leading zeros, so it is
            // doubled once, to 256.
            t.lps_shift[i] = uint8_t(std::countl_zero(uint32_t(t.lps[i])) - 23);
            t.lps_renormalised[i] = uint16_t(t.lps[i] << t.lps_shift[i]);
        }
        t.next[s] = core::cabac::next_state_mps[s];
        t.next[128 + s] = core::cabac::next_state_lps[s];
    }
    for (uint64_t r = 256; r < 512; ++r) t.reciprocal[r - 256] = uint32_t(((uint64_t(1) << 34) + r - 1) / r);
    return t;
}();

}  // namespace kwz::hevc
