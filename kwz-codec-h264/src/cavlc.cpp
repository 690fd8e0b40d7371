/*
 * Decodes CAVLC residual blocks and reference indices from a BitReader. residual_block reads in
 * stream order the token, the trailing ones, the other levels, the total of zeros and the runs
 * between coefficients; each step depends on values from earlier ones, so the order is fixed.
 * read_vlc serves the table-coded steps.
 */
#include "kwz-codec-h264/src/cavlc.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace kwz::h264::cavlc {

Result<uint32_t> read_vlc(const tables::VlcTable& t, BitReader& r) {
    uint64_t window = r.peek_u64();
    // The top eight bits index the table. An entry holds the code length in its high byte and the
    // value in its low byte; 0 sends the search to the longer codes.
    uint16_t e = t.direct[window >> 56];
    if (e != 0) {
        uint32_t len = e >> 8;
        if (len > r.bits_left()) return end_of_data();
        r.skip(len);
        return e & 0xff;
    }
    for (int i = 0; i < t.longer_count; ++i) {
        const auto& c = t.longer[i];
        if ((window >> (64 - c.length)) == c.code) {
            if (c.length > r.bits_left()) return end_of_data();
            r.skip(c.length);
            return c.value;
        }
    }
    // With under 16 bits left, the code may just be cut short.
    if (r.bits_left() > 15) return invalid("bad VLC code");
    return end_of_data();
}

Result<int> residual_block(BitReader& r, int nc, int max_num_coeff, int32_t* levels) {
    std::fill_n(levels, max_num_coeff, 0);
    const tables::VlcTable* table = nc < 0    ? &tables::coeff_token_chroma_dc
                                    : nc < 2 ? &tables::coeff_token_0
                                    : nc < 4 ? &tables::coeff_token_2
                                    : nc < 8 ? &tables::coeff_token_4
                                             : &tables::coeff_token_8;
    uint32_t token;
    H264_TRY(token, read_vlc(*table, r));
    int total = static_cast<int>(token >> 2), trailing = static_cast<int>(token & 3);
    if (total == 0) return 0;
    if (total > max_num_coeff) return invalid("TotalCoeff exceeds maxNumCoeff");
    // total is at most max_num_coeff here, so 16 entries suffice for limits up to 16.
    int32_t level[16];
    for (int i = 0; i < trailing; ++i) {
        bool sign;
        H264_TRY(sign, r.read_flag());
        level[i] = sign ? -1 : 1;
    }
    int suffix_length = total > 10 && trailing < 3 ? 1 : 0;
    for (int i = trailing; i < total; ++i) {
        uint64_t window = r.peek_u64();
        if ((window >> 32) == 0) {
            if (r.bits_left() >= 32) return invalid("level_prefix too long");
            return end_of_data();
        }
        int prefix = std::countl_zero(window);
        if (prefix >= 29) return invalid("level_prefix too long");
        if (static_cast<uint64_t>(prefix) + 1 > r.bits_left()) return end_of_data();
        r.skip(prefix + 1);
        // Prefix 14 gets a 4-bit suffix only while suffix_length is 0; prefix 15 gets 12 bits, 16
        // gets 13.
        int size = prefix == 14 && suffix_length == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffix_length;
        uint32_t suffix = 0;
        if (size > 0) H264_TRY(suffix, r.read_bits(size));
        int32_t code = (std::min(15, prefix) << suffix_length) + static_cast<int32_t>(suffix);
        if (prefix >= 15 && suffix_length == 0) code += 15;
        if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
        // Fewer than three trailing ones means this level can't be 1 or -1, so the code skips
        // those two values.
        if (i == trailing && trailing < 3) code += 2;
        // Even codes are positive: 0, 1, 2, 3 give 1, -1, 2, -2.
        level[i] = code % 2 == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
        if (suffix_length == 0) suffix_length = 1;
        if (std::abs(level[i]) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }
    int total_zeros = 0;
    if (total < max_num_coeff) {
        const tables::VlcTable* tz = max_num_coeff == 4 ? tables::total_zeros_chroma_dc[total] : tables::total_zeros_4x4[total];
        uint32_t v;
        H264_TRY(v, read_vlc(*tz, r));
        total_zeros = static_cast<int>(v);
        if (total + total_zeros > max_num_coeff) return invalid("total_zeros too large");
    }
    // Levels arrive from the highest position down. With total 2 and three zeros the first goes to
    // 4; a run of 1 puts the next at 2.
    int pos = total + total_zeros - 1;
    int zeros_left = total_zeros;
    for (int i = 0; i < total; ++i) {
        levels[pos] = level[i];
        if (i == total - 1) break;
        int run = 0;
        if (zeros_left > 0) {
            uint32_t v;
            H264_TRY(v, read_vlc(*tables::run_before[std::min(zeros_left, 7)], r));
            run = static_cast<int>(v);
            // Keeps pos from falling below 0.
            if (run > zeros_left) return invalid("run_before exceeds zerosLeft");
            zeros_left -= run;
        }
        pos -= run + 1;
    }
    return total;
}

Result<uint32_t> read_ref_idx(BitReader& r, uint32_t n) {
    uint32_t v;
    if (n == 2) {
        bool bit;
        H264_TRY(bit, r.read_flag());
        // With two entries the index is one inverted bit: 1 means 0.
        v = bit ? 0 : 1;
    } else {
        H264_TRY(v, r.read_ue());
    }
    if (v >= n) return invalid("ref_idx out of range");
    return v;
}

}  // namespace kwz::h264::cavlc
