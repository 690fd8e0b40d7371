#include "kwz-codec-hevc/src/cabac.h"

#include "kwz-core/src/cabac_tables.h"

namespace kwz::hevc {

const DecisionTables decision_tables = [] {
    DecisionTables t{};
    for (size_t s = 0; s < 128; ++s) {
        for (size_t q = 4; q < 8; ++q) t.lps[q][s] = core::cabac::range_tab_lps[s >> 1][q & 3];
        t.next[s] = core::cabac::next_state_mps[s];
        t.next[128 + s] = core::cabac::next_state_lps[s];
    }
    return t;
}();

}  // namespace kwz::hevc
