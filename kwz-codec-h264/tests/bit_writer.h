/*
 * Packs bits, most significant first, into a growing byte vector; all fields end up in bit(),
 * which opens a zeroed byte at each multiple of eight.
 */
#pragma once
// Builds bit strings for parser tests: fixed fields, Exp-Golomb codes and RBSP trailing bits.
#include <cstdint>
#include <vector>

namespace kwz::h264::test {

class BitWriter {
public:
    BitWriter& bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
        return *this;
    }
    BitWriter& bit(int b) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= 0x80 >> (n_ % 8);
        ++n_;
        return *this;
    }
    BitWriter& ue(uint32_t v) {
        // Widened before adding 1, so UINT32_MAX cannot wrap to 0; 3 gives x = 4, len = 3, bits
        // 00100.
        uint64_t x = uint64_t{v} + 1;
        int len = 64 - __builtin_clzll(x);
        bits(0, len - 1);
        return bits(x, len);
    }
    // Maps 0, 1, -1, 2, -2 to 0, 1, 2, 3, 4.
    BitWriter& se(int32_t v) { return ue(v > 0 ? 2 * v - 1 : -2 * v); }
    BitWriter& trailing() {
        // Written even when already aligned, which then adds a whole 0x80 byte.
        bit(1);
        while (n_ % 8) bit(0);
        return *this;
    }
    std::vector<uint8_t> take() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int n_ = 0;
};

}  // namespace kwz::h264::test
