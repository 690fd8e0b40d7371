#pragma once
// Reader of the bits of one RBSP (emulation prevention already removed), most significant
// bit first. Never reads past its bytes: every read that needs missing bits is an error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kwz-codec-h264/src/result.h"

namespace kwz::h264 {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data.data()), len_(data.size()) {}

    uint64_t pos() const { return pos_; }
    uint64_t bit_len() const { return len_ * 8; }
    uint64_t bits_left() const { return pos_ >= len_ * 8 ? 0 : len_ * 8 - pos_; }
    void seek(uint64_t pos) { pos_ = pos; }
    void skip(uint64_t n) { pos_ += n; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return len_; }

    // The 64 bits from pos, bytes at or past the end reading as zero.
    uint64_t peek_u64() const {
        uint64_t byte = pos_ >> 3;
        uint64_t word = 0;
        if (byte + 8 <= len_) {
            std::memcpy(&word, data_ + byte, 8);
            word = __builtin_bswap64(word);
            unsigned shift = pos_ & 7;
            if (shift == 0) return word;
            return word << shift | (byte + 8 < len_ ? data_[byte + 8] >> (8 - shift) : 0);
        }
        for (uint64_t i = 0; i < 8; ++i) word = (word << 8) | (byte + i < len_ ? data_[byte + i] : 0);
        return word << (pos_ & 7);
    }
    uint32_t peek_u32() const { return static_cast<uint32_t>(peek_u64() >> 32); }

    Result<uint32_t> read_bits(uint32_t n) {
        if (pos_ + n > len_ * 8) return end_of_data();
        uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(peek_u64() >> (64 - n));
        pos_ += n;
        return v;
    }
    Result<bool> read_flag() {
        if (pos_ + 1 > len_ * 8) return end_of_data();
        bool v = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        return v;
    }
    Result<uint32_t> read_ue();
    Result<int32_t> read_se();

private:
    const uint8_t* data_;
    size_t len_;
    uint64_t pos_ = 0;
};

// Bit index of the rbsp_stop_one_bit: the lowest set bit of the last non-zero byte; 0 when
// every byte is zero.
uint64_t rbsp_stop_bit_position(std::span<const uint8_t> data);

}  // namespace kwz::h264
