#pragma once
// residual_coding(): coefficient levels of one transform block.
#include <algorithm>
#include <bit>

#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::residual {

// coeff_abs_level_remaining with Rice parameter r; false, with the reason, when the level cannot
// be represented. Inlined: the engine stays in the caller's registers.
[[gnu::always_inline]] inline bool decode_remaining(Cabac& cab, int r, uint32_t& value, const char*& error) {
    // A prefix below 4 ends with a zero among the first 4 bins and its r suffix bins follow:
    // all read at once from the bins ahead, with no branch on each.
    const int ahead = 4 + r;
    const uint32_t bins = cab.peek_bypass_bits(ahead);
    const int prefix = std::countl_one(bins << (32 - ahead));
    if (prefix < 4) {
        const int used = prefix + 1 + r;
        cab.skip_bypass_bits(bins, ahead, used);
        value = (uint32_t(prefix) << r) + ((bins >> (ahead - used)) & ((1u << r) - 1));
        return true;
    }
    cab.skip_bypass_bits(bins, ahead, 4);
    // The escape: each further one adds the next power of two, counted 16 bins at a time.
    int s = r + 1;
    uint64_t escape = 0;
    for (;;) {
        const uint32_t more = cab.peek_bypass_bits(16);
        const int ones = std::countl_one(more << 16);  // up to 16
        escape += ((uint64_t(1) << ones) - 1) << s;
        s += ones;
        if (s > 31) {
            error = "coefficient level too large";
            return false;
        }
        if (ones < 16) {
            cab.skip_bypass_bits(more, 16, ones + 1);
            break;
        }
        cab.skip_bypass_bits(more, 16, 16);
    }
    uint64_t suffix = s > 16 ? uint64_t(cab.decode_bypass_bits(s - 16)) << 16 : 0;
    suffix |= cab.decode_bypass_bits(std::min(s, 16));
    const uint64_t total = (uint64_t(4) << r) + escape + suffix;
    if (escape > 0xffffffffu || total > 0xffffffffu) {
        error = "coefficient level overflow";
        return false;
    }
    value = uint32_t(total);
    return true;
}

// Decodes the levels of a 2^log2_size block of component ci into the scratch coefficient block
// (which must be all zero), clamped to 16 bits.
Result<ctu::CoeffInfo> residual_coding(ctu::CtuContext& c, int log2_size, int ci, int scan_idx);

}  // namespace kwz::hevc::residual
