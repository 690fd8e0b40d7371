#pragma once
// Making an item's file key lower-cases its path, which costs more than the lookup it serves;
// most items of a large library are neither played nor favorites. A key ends in the item's
// whole milliseconds, so an item whose length ends none of the keys looked for has none of
// them, and its key need not be made.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kwz-library/src/history.h"

namespace kwz::library {

// The whole milliseconds a key ends in; none when its end is not a plain number.
std::optional<uint64_t> key_length_ms(std::string_view key);
// The milliseconds an item of this length has in its key.
inline uint64_t length_ms(int64_t duration_us) { return static_cast<uint64_t>(duration_us < 0 ? 0 : duration_us) / 1000; }

// One bit per length, folded into a small table that stays in cache: a length no key ends
// in is mostly turned away by its bit, before a slower search.
class LengthBits {
public:
    void add(uint64_t ms) { bits_[bit_of(ms) / 64] |= uint64_t{1} << (bit_of(ms) % 64); }
    bool may_hold(uint64_t ms) const { return (bits_[bit_of(ms) / 64] >> (bit_of(ms) % 64) & 1) != 0; }

private:
    static constexpr int kBitsLog2 = 18;
    static size_t bit_of(uint64_t ms) { return static_cast<size_t>((ms * 0x9E3779B97F4A7C15ULL) >> (64 - kBitsLog2)); }
    std::vector<uint64_t> bits_ = std::vector<uint64_t>((size_t{1} << kBitsLog2) / 64);
};

class KeyLengths {
public:
    // True when the key's length was not looked for before.
    bool add(std::string_view key);
    bool add_ms(uint64_t ms);
    // False only when no key looked for can be the file key of an item this long.
    bool may_hold(int64_t duration_us) const;

private:
    LengthBits bits_;
    std::unordered_set<uint64_t> ms_;
};

// The number, NUL, the title key, NUL, the id in 10 digits.
std::string counted_sort_key(uint64_t number, int digits, std::string_view display_title, uint32_t id);

}  // namespace kwz::library
