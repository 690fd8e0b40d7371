#pragma once
// The CABAC arithmetic decoding engine with the context variables of one slice. The offset
// lives in a 64-bit window refilled 16 bits at a time; beyond the end of the data the engine
// decodes zero bits and counts them, and callers turn a consumed overrun into an error.
#include <bit>
#include <cstdint>
#include <span>

#include "kwz-codec-h264/src/result.h"
#include "kwz-codec-h264/src/tables.h"

namespace kwz::h264 {

class Cabac {
public:
    void init(std::span<const uint8_t> data, uint64_t p) {
        data_ = data.data();
        size_ = data.size();
        pos_ = p;
        overrun_ = 0;
        value_ = 0;
        for (int i = 0; i < 4; ++i) value_ = value_ << 8 | load();
        bits_ = 23;
        range_ = 510;
    }
    void init_contexts(int slice_qp, int column);

    int decode_decision(int ctx) {
        refill();
        uint8_t s = contexts_[ctx];
        uint32_t lps = tables::range_tab_lps[s >> 1][(range_ >> 6) & 3];
        uint32_t mps = range_ - lps;
        int bin;
        if (value_ < uint64_t{mps} << bits_) {
            bin = s & 1;
            range_ = mps;
            contexts_[ctx] = tables::cabac_next_mps[s];
        } else {
            value_ -= uint64_t{mps} << bits_;
            bin = 1 - (s & 1);
            range_ = lps;
            contexts_[ctx] = tables::cabac_next_lps[s];
        }
        int n = std::countl_zero(range_) - 23;
        range_ <<= n;
        bits_ -= n;
        return bin;
    }
    int decode_bypass() {
        refill();
        --bits_;
        uint64_t scaled = uint64_t{range_} << bits_;
        if (value_ >= scaled) {
            value_ -= scaled;
            return 1;
        }
        return 0;
    }
    int decode_terminate() {
        refill();
        range_ -= 2;
        if (value_ >= uint64_t{range_} << bits_) return 1;
        if (range_ < 256) {
            range_ <<= 1;
            --bits_;
        }
        return 0;
    }
    Result<uint32_t> decode_exp_golomb_bypass(int k);

    // Bits of the data the standard's decoder has consumed so far.
    uint64_t consumed_bits() const { return 8 * pos_ - bits_; }
    // The decoder has consumed bits beyond the end of the data.
    bool past_end() const { return overrun_ > bits_; }
    uint8_t context(int ctx) const { return contexts_[ctx]; }
    void set_context(int ctx, uint8_t state) { contexts_[ctx] = state; }

private:
    uint32_t load() {
        if (pos_ < size_) return data_[pos_++];
        ++pos_;
        overrun_ += 8;
        return 0;
    }
    void refill() {
        if (bits_ > 7) return;
        uint32_t hi = load();
        uint32_t lo = load();
        value_ = value_ << 16 | hi << 8 | lo;
        bits_ += 16;
    }

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    uint64_t value_ = 0;
    uint32_t bits_ = 0;
    uint32_t range_ = 510;
    uint32_t overrun_ = 0;
    uint8_t contexts_[1024] = {};
};

}  // namespace kwz::h264
