#pragma once
// The arithmetic decoder of slice data and its 167 context states.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc {

// One state byte per context slot: 2 * pStateIdx + valMps.
using ContextStates = std::array<uint8_t, 167>;

// The engine's tables laid out for one load each, by (range & 0xc0) << 1 | state byte (the
// range stays in 256..510, so bits 6 and 7 tell its quarter): the LPS range, and the same
// already renormalised with the number of doublings that took, which keeps a leading-zero
// count off the decision's chain; the state byte after an MPS, and from 128 on after an LPS.
struct DecisionTables {
    uint8_t lps[512];
    uint16_t lps_renormalised[512];
    uint8_t lps_shift[512];
    uint8_t next[256];
    // ceil(2^34 / range) by range - 256: a quotient by the range of anything below 2^25 is
    // then a multiply and a shift, where a division takes several times as long.
    uint32_t reciprocal[256];
};
extern const DecisionTables decision_tables;

// Context slots of every syntax element.
namespace ctx {
inline constexpr int sao_merge = 0, sao_type_idx = 1, split_cu_flag = 2, cu_transquant_bypass_flag = 5,
                     cu_skip_flag = 6, cu_qp_delta_abs = 9, pred_mode_flag = 12, part_mode = 13,
                     prev_intra_luma_pred_flag = 17, intra_chroma_pred_mode = 18, merge_flag = 20, merge_idx = 21,
                     inter_pred_idc = 22, ref_idx = 27, abs_mvd_greater0 = 31, abs_mvd_greater1 = 32, mvp_flag = 35,
                     rqt_root_cbf = 36, split_transform_flag = 37, cbf_luma = 40, cbf_chroma = 42,
                     transform_skip_flag = 47, last_x_prefix = 53, last_y_prefix = 71, coded_sub_block_flag = 89,
                     sig_coeff_flag = 93, greater1_flag = 137, greater2_flag = 161;
}

// 64-bit look-ahead window refilled six bytes at a time (two near the data end); reading past
// the end supplies zero bits and counts them, for the caller to report.
class Cabac {
public:
    Cabac() = default;
    explicit Cabac(std::span<const uint8_t> data) : data_(data.data()), size_(data.size()) {}

    void init_at(uint64_t p) {
        value_ = 0;
        overrun_ = 0;
        for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | byte_at(p + i);
        pos_ = p + 4;
        range_ = 510;
        bits_ = 23;
    }

    static void init_contexts(ContextStates& states, int init_type, int slice_qp) {
        const int qp = slice_qp < 0 ? 0 : slice_qp > 51 ? 51 : slice_qp;
        for (size_t s = 0; s < states.size(); ++s) {
            const int v = tables::cabac_init_values[init_type][s];
            const int m = (v >> 4) * 5 - 45, n = ((v & 15) << 3) - 16;
            int pre = ((m * qp) >> 4) + n;
            pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
            const int mps = pre >= 64;
            states[s] = uint8_t(2 * (mps ? pre - 64 : 63 - pre) + mps);
        }
    }

    // One branch on the symbol, which the processor predicts for most syntax elements and runs
    // on; each side renormalises without counting zeros: the MPS leaves a range of at least
    // 128, doubled once at most, and the LPS range comes renormalised from the table.
    int decode_decision(uint8_t& state) {
        const DecisionTables& t = decision_tables;
        const uint32_t s = state;
        const auto [i, mps, scaled] = split(s);
        if (value_ < scaled) {
            state = t.next[s];
            const uint32_t n = (mps >> 8) ^ 1;
            range_ = mps << n;
            bits_ -= int32_t(n);
            return int(s & 1);
        }
        value_ -= scaled;
        state = t.next[s | 128];
        range_ = t.lps_renormalised[i];
        bits_ -= t.lps_shift[i];
        return int((s & 1) ^ 1);
    }

    // The same without a branch, for bins as good as random (significance and greater1 flags),
    // where the branch mispredicts often: masks rather than selects, which the compiler turned
    // back into a branch. Both successor states are loaded while the range splits, so that the
    // symbol only picks one: a run of bins on one context then waits for no load between them.
    int decode_even_decision(uint8_t& state) {
        const DecisionTables& t = decision_tables;
        const uint32_t s = state;
        const auto [i, mps, scaled] = split(s);
        const uint32_t next_mps = t.next[s], next_lps = t.next[s | 128];
        const uint64_t lps_mask = 0 - uint64_t(value_ >= scaled);
        const uint32_t mask = uint32_t(lps_mask);
        value_ -= scaled & lps_mask;
        const uint32_t mps_shift = (mps >> 8) ^ 1, mps_range = mps << mps_shift;
        range_ = mps_range ^ ((mps_range ^ t.lps_renormalised[i]) & mask);
        bits_ -= int32_t(mps_shift ^ ((mps_shift ^ t.lps_shift[i]) & mask));
        state = uint8_t(next_mps ^ ((next_mps ^ next_lps) & mask));
        return int((s ^ mask) & 1);
    }

    // Without a branch: bypass bins (signs, suffixes) are as good as random.
    int decode_bypass() {
        if (bits_ <= 7) refill();
        --bits_;
        const uint64_t scaled = uint64_t(range_) << bits_;
        const uint64_t one = value_ >= scaled;
        value_ -= scaled & (0 - one);
        return int(one);
    }

    // n bypass bins, MSB first (n <= 16). Together they are the binary digits of the window
    // divided by the range at their scale, so past a few bins one division reads them all.
    uint32_t decode_bypass_bits(int n) {
        if (n <= 2) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(decode_bypass());
            return v;
        }
        const uint32_t q = peek_bypass_bits(n);
        skip_bypass_bits(q, n, n);
        return q;
    }

    // The next n bypass bins (1 <= n <= 16), MSB first, left unread: a code whose length shows
    // in its bins (a unary prefix) is then read in one step, without a branch per bin.
    uint32_t peek_bypass_bits(int n) {
        if (bits_ < n) refill();
        // The window divided by range << (bits - n): its top bits by the range. They are below
        // range << n, under 2^25, while the window stays below range << bits, which a damaged
        // stream's start may break: then, as bin by bin, every bin is a one, which holding
        // them under 2^25 keeps.
        const uint64_t top = std::min(value_ >> (bits_ - n), (uint64_t(1) << 25) - 1);
        const uint64_t q = (top * decision_tables.reciprocal[range_ & 255]) >> 34;
        return uint32_t(std::min(q, (uint64_t(1) << n) - 1));
    }
    // Reads the first m of the n bins that peek_bypass_bits gave as `peeked`: the leading
    // digits of the quotient are those of the shorter division.
    void skip_bypass_bits(uint32_t peeked, int n, int m) {
        bits_ -= m;
        value_ -= uint64_t(peeked >> (n - m)) * (uint64_t(range_) << bits_);
    }

    int decode_terminate() {
        if (bits_ <= 7) refill();
        range_ -= 2;
        if (value_ >= uint64_t(range_) << bits_) return 1;
        if (range_ < 256) {
            range_ <<= 1;
            --bits_;
        }
        return 0;
    }

    uint64_t bit_position() const { return pos_ * 8 - bits_; }
    bool overran() const { return bits_ < overrun_; }
    // Bits of the start window that came from beyond the data (init_at right at the end).
    int32_t overrun_bits() const { return overrun_; }

private:
    // Where a decision in state s splits the range: the tables' index, the MPS part of the
    // range and that part at the window's scale (values below it are the MPS).
    struct Split {
        size_t i;
        uint32_t mps;
        uint64_t scaled;
    };
    [[gnu::always_inline]] Split split(uint32_t s) {
        if (bits_ <= 7) refill();
        const size_t i = (range_ & 0xc0) << 1 | s;
        const uint32_t mps = range_ - decision_tables.lps[i];
        return {i, mps, uint64_t(mps) << bits_};
    }

    uint32_t byte_at(uint64_t p) {
        if (p < size_) return data_[p];
        overrun_ += 8;
        return 0;
    }
    // Six bytes at once while the window has room for them (at most 7 bits ahead of the range)
    // and the data has eight left to load, so that refills, and their mispredictions, are few.
    void refill() {
        if (bits_ <= 7 && pos_ + 8 <= size_) {
            uint64_t next;
            std::memcpy(&next, data_ + pos_, 8);
            if constexpr (std::endian::native == std::endian::little) next = std::byteswap(next);
            value_ = (value_ << 48) | (next >> 16);
            pos_ += 6;
            bits_ += 48;
            return;
        }
        value_ = (value_ << 16) | (byte_at(pos_) << 8) | byte_at(pos_ + 1);
        pos_ += 2;
        bits_ += 16;
    }

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    uint64_t value_ = 0;
    int32_t bits_ = 0;
    uint32_t range_ = 510;
    int32_t overrun_ = 0;
};

}  // namespace kwz::hevc
