#pragma once
// The arithmetic decoding engine's tables, the same in H.264 and H.265.
#include <cstdint>

namespace kwz::core::cabac {

extern const uint8_t range_tab_lps[64][4];  // by pStateIdx and (range >> 6) & 3
extern const uint8_t next_state_mps[128];   // by state byte 2 * pStateIdx + valMps
extern const uint8_t next_state_lps[128];

}  // namespace kwz::core::cabac
