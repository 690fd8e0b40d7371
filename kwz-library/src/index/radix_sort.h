#pragma once
// Sorts stably by a 64-bit key, a byte at a time from the lowest, skipping bytes every item
// shares: a few passes over the items rather than a comparison sort's many.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace kwz::library {

template <typename T, typename Key>
void radix_sort(std::span<T> items, Key key) {
    std::vector<T> buffer(items.size());
    std::span<T> from = items, to = buffer;
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<size_t, 256> starts{};
        for (const T& item : from) ++starts[(key(item) >> shift) & 0xFF];
        if (std::ranges::find(starts, from.size()) != starts.end()) continue;
        size_t sum = 0;
        for (size_t& start : starts) sum += std::exchange(start, sum);
        for (const T& item : from) to[starts[(key(item) >> shift) & 0xFF]++] = item;
        std::swap(from, to);
    }
    if (from.data() != items.data()) std::ranges::copy(from, items.begin());
}

}  // namespace kwz::library
