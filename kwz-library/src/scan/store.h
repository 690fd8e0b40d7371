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

// Stores one read file as an item of `items`: the identity from the listing, the rest from
// `fill` with the scan, or nothing but the unreadable mark when the read failed. Gives its id.
template <typename T, typename Scan, typename Fill>
uint32_t upsert(Library& library, std::vector<T>& items, PathLookup& paths, uint16_t root, const ListedFile& file,
            const std::expected<Scan, demux::DemuxError>& outcome, Fill fill) {
    const std::optional<size_t> at = paths.find(items, root, file.rel_path);
    T item{.id = at ? items[*at].id : take_id(library), .root = root, .rel_path = file.rel_path,
           .abs_path = file.abs_path, .size = file.size, .mtime = file.mtime};
    if (outcome) {
        fill(item, *outcome);
    } else {
        item.unreadable = true;
        ++library.scan_counts.unreadable;
    }
    const uint32_t id = item.id;
    store(items, paths, at, std::move(item), library.scan_counts);
    return id;
}

}  // namespace kwz::library::scan
