#pragma once
// Storing one read file as a track or video: a known file keeps its id and place, a new one
// takes the next id and goes last, where its id belongs.
#include <algorithm>

#include "kwz-library/src/index/model.h"

namespace kwz::library::scan {

inline uint32_t take_id(Library& library) {
    const uint32_t id = library.next_id == 0 ? 1 : library.next_id;
    library.next_id = id + 1;
    return id;
}

// The id a scanned file gets: that of the item at `at`, else a new one.
template <typename T>
uint32_t id_for(Library& library, const std::vector<T>& items, std::optional<size_t> at) {
    return at ? items[*at].id : take_id(library);
}

template <typename T>
void store(std::vector<T>& items, PathLookup& paths, std::optional<size_t> at, T item, ScanCounts& counts) {
    if (at) {
        items[*at] = std::move(item);
        ++counts.updated;
        return;
    }
    ++counts.added;
    if (items.empty() || items.back().id < item.id) {
        items.push_back(std::move(item));
        paths.appended(items);
        return;
    }
    // Only a counter behind the stored ids gets here; keep the id order all the same.
    items.insert(std::ranges::upper_bound(items, item.id, {}, &T::id), std::move(item));
}

}  // namespace kwz::library::scan
