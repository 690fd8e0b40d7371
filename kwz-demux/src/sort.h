#pragma once
// A stable sort by key that needs no temporary buffer from the library (std::stable_sort's
// is deprecated under clang with this standard library).
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kwz::demux {

template <typename T, typename Key>
void stable_sort_by(std::vector<T>& items, Key key) {
    using K = std::decay_t<std::invoke_result_t<Key, const T&>>;
    std::vector<std::pair<K, size_t>> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = {std::invoke(key, items[i]), i};
    std::ranges::sort(order);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

}  // namespace kwz::demux
