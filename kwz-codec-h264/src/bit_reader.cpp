/*
 * Decodes Exp-Golomb codes, taking short ones from a single 64-bit peek and longer ones bit by
 * bit, and finds the RBSP stop bit.
 */
#include "kwz-codec-h264/src/bit_reader.h"

#include <bit>

namespace kwz::h264 {

Result<uint32_t> BitReader::read_ue() {
    uint64_t window = peek_u64();
    // At most 15 leading zeros, so the code's 31 bits or fewer fit the window: 00101 has z = 2, n
    // = 5 and gives 5 - 1 = 4.
    if (window >= (uint64_t{1} << 48)) {
        int z = std::countl_zero(window);
        uint32_t n = 2 * z + 1;
        if (pos_ + n > len_ * 8) return end_of_data();
        pos_ += n;
        return static_cast<uint32_t>((window >> (64 - n)) - 1);
    }
    uint32_t zeros = 0;
    for (;;) {
        // Stopping at 32 zeros keeps the result within 32 bits.
        if (zeros == 32) return invalid("exp-golomb code too long");
        if (pos_ >= len_ * 8) return end_of_data();
        bool bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        if (bit) break;
        ++zeros;
    }
    if (pos_ + zeros > len_ * 8) return end_of_data();
    uint64_t suffix = 0;
    for (uint32_t i = 0; i < zeros; ++i, ++pos_) suffix = (suffix << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
}

Result<int32_t> BitReader::read_se() {
    auto k = read_ue();
    if (!k) return std::unexpected(k.error());
    int64_t v = (static_cast<int64_t>(*k) + 1) / 2;
    // Odd codes are positive: 1, 2, 3, 4 give 1, -1, 2, -2.
    return static_cast<int32_t>((*k & 1) ? v : -v);
}

uint64_t rbsp_stop_bit_position(std::span<const uint8_t> data) {
    for (size_t i = data.size(); i-- > 0;) {
        if (data[i] != 0) return i * 8 + 7 - std::countr_zero(data[i]);
    }
    return 0;
}

}  // namespace kwz::h264
