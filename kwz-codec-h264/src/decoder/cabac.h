#pragma once
// The CABAC arithmetic decoding engine with the context variables of one slice. The offset
// lives in a 64-bit window refilled 48 bits at a time (16 near the end of the data); beyond
// the end of the data the engine decodes zero bits and counts them, and callers turn a
// consumed overrun into an error.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "kwz-codec-h264/src/result.h"
#include "kwz-codec-h264/src/tables.h"
#include "kwz-core/src/cabac_tables.h"

namespace kwz::h264 {

// The decision's tables in one block, so that a hot loop reaches all of them from one base
// register. rangeTabLPS is indexed by (range & 0xc0) << 1 | state byte: fewer operations on the
// critical path than the standard's [pStateIdx][(range >> 6) & 3] form. The same entries
// already renormalised, and the number of doublings that took, keep a leading-zero count off
// the least probable symbol's path. The state transitions are by state byte.
struct CabacTables {
    uint16_t lps_renormalised[512];
    uint8_t lps_by_range[512];
    uint8_t lps_shift[512];
    uint8_t next_mps[128];
    uint8_t next_lps[128];
};
extern const CabacTables cabac_tables;

// The arithmetic decoder alone. Hot loops copy it into a local (see `Cabac::engine`) so its
// state stays in registers: stores to the byte-sized context states could alias it otherwise.
struct CabacEngine {
    // One branch on the symbol: the processor predicts most of them and runs on, and each
    // side renormalises without counting zeros (codIRange minus any rangeTabLPS entry is at
    // least 128, so the most probable symbol doubles the range once at most). Always inlined:
    // a call takes the address of a local copy of the engine and keeps its state in memory.
    [[gnu::always_inline]] int decode_decision(uint8_t& state) {
        refill();
        const CabacTables& t = cabac_tables;
        const size_t s = state;
        const size_t i = (range & 0xc0) << 1 | s;
        const uint32_t mps = range - t.lps_by_range[i];
        const uint64_t scaled = uint64_t{mps} << bits;
        if (value < scaled) {
            // The most probable symbol keeps valMPS: the new state byte's low bit is the symbol,
            // which frees the register that would keep the old one.
            const uint8_t next = t.next_mps[s];
            state = next;
            const uint32_t n = (mps >> 8) ^ 1;
            range = mps << n;
            bits -= n;
            return next & 1;
        }
        value -= scaled;
        state = t.next_lps[s];
        range = t.lps_renormalised[i];
        bits -= t.lps_shift[i];
        return static_cast<int>((s & 1) ^ 1);
    }
    // Without a branch: bypass bins (signs, suffixes) are as good as random.
    [[gnu::always_inline]] int decode_bypass() {
        refill();
        --bits;
        uint64_t scaled = uint64_t{range} << bits;
        uint64_t one = value >= scaled;
        value -= scaled & (0 - one);
        return static_cast<int>(one);
    }
    int decode_terminate() {
        refill();
        range -= 2;
        if (value >= uint64_t{range} << bits) return 1;
        if (range < 256) {
            range <<= 1;
            --bits;
        }
        return 0;
    }
    // Inline so that a local copy of the engine never has its address taken. -1 where the
    // value would not fit: a plain number keeps hot loops free of result objects.
    [[gnu::always_inline]] int64_t decode_exp_golomb_bins(int k) {
        uint32_t sum = 0;
        while (decode_bypass()) {
            sum += 1u << k;
            if (++k == 25) return -1;
        }
        while (k-- > 0) sum += static_cast<uint32_t>(decode_bypass()) << k;
        return sum;
    }

    [[gnu::always_inline]] uint32_t load() {
        if (pos < size) return data[pos++];
        ++pos;
        overrun += 8;
        return 0;
    }
    // Six bytes at a time while a whole 8-byte load stays inside the data (the window then
    // holds at most 55 + 9 bits), two bytes near its end.
    [[gnu::always_inline]] void refill() {
        if (bits > 7) return;
        if (pos + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);
            value = value << 48 | std::byteswap(word) >> 16;
            pos += 6;
            bits += 48;
            return;
        }
        uint32_t hi = load();
        uint32_t lo = load();
        value = value << 16 | hi << 8 | lo;
        bits += 16;
    }

    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint64_t value = 0;
    uint32_t bits = 0;
    uint32_t range = 510;
    uint32_t overrun = 0;
};

class Cabac {
public:
    void init(std::span<const uint8_t> data, uint64_t p) {
        e_ = CabacEngine{};
        e_.data = data.data();
        e_.size = data.size();
        e_.pos = p;
        for (int i = 0; i < 4; ++i) e_.value = e_.value << 8 | e_.load();
        e_.bits = 23;
    }
    void init_contexts(int slice_qp, int column);

    [[gnu::always_inline]] int decode_decision(int ctx) { return e_.decode_decision(contexts_[ctx]); }
    int decode_bypass() { return e_.decode_bypass(); }
    int decode_terminate() { return e_.decode_terminate(); }

    // Bits of the data the standard's decoder has consumed so far.
    uint64_t consumed_bits() const { return 8 * e_.pos - e_.bits; }
    // The decoder has consumed bits beyond the end of the data.
    bool past_end() const { return e_.overrun > e_.bits; }
    uint8_t context(int ctx) const { return contexts_[ctx]; }
    void set_context(int ctx, uint8_t state) { contexts_[ctx] = state; }

    CabacEngine& engine() { return e_; }
    uint8_t* contexts() { return contexts_; }

private:
    CabacEngine e_;
    uint8_t contexts_[1024] = {};
};

// The engine of a Cabac copied into a local for a syntax element of several bins, and written
// back when it goes out of scope. In place, each bin's store to its context state could alias
// the engine and would have it written back and read again: a chain through memory.
class LocalCabac {
public:
    [[gnu::always_inline]] explicit LocalCabac(Cabac& c) : owner_(c), e_(c.engine()), contexts_(c.contexts()) {}
    [[gnu::always_inline]] ~LocalCabac() { owner_.engine() = e_; }
    LocalCabac(const LocalCabac&) = delete;
    LocalCabac& operator=(const LocalCabac&) = delete;

    [[gnu::always_inline]] int decode_decision(int ctx) { return e_.decode_decision(contexts_[ctx]); }
    [[gnu::always_inline]] int decode_bypass() { return e_.decode_bypass(); }
    [[gnu::always_inline]] int64_t decode_exp_golomb_bins(int k) { return e_.decode_exp_golomb_bins(k); }

private:
    Cabac& owner_;
    CabacEngine e_;
    uint8_t* contexts_;
};

}  // namespace kwz::h264
