#pragma once
// Lists the pages show that would otherwise walk every track on each draw: made on first use
// after a library change and kept until the next one.
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/thumbs/image_cache.h"

namespace kwz::library {

// A value made from the library at one data generation.
template <typename T>
class Derived {
public:
    template <typename Make>
    const T& get(uint64_t generation, Make make) {
        if (made_at_ != generation) {
            value_ = make();
            made_at_ = generation;
        }
        return value_;
    }
    // Takes a value made elsewhere from the library at `generation`; gives back the one before.
    T set(uint64_t generation, T value) {
        made_at_ = generation;
        return std::exchange(value_, std::move(value));
    }

private:
    uint64_t made_at_ = std::numeric_limits<uint64_t>::max();
    T value_{};
};

struct ListedTotal {
    uint64_t count = 0;
    int64_t duration = 0;  // microseconds
};

// What the track orders compare, made once per index: each listed track's rank among the
// title, artist and album keys (equal keys share a rank), by listing position. Ranks stand for
// the key texts only when no key holds a NUL byte, which the key texts use as a separator.
struct TrackSortParts {
    std::vector<uint32_t> title, artist, album;
    bool exact = true;
};

struct DerivedLists {
    Derived<std::vector<uint32_t>> favorite_tracks, favorite_videos;
    std::array<Derived<std::vector<HistoryRow>>, 2> plays;  // tracks', videos'
    Derived<std::set<ArtKey>> referenced_art;
    Derived<ListedTotal> listed_tracks, listed_videos;
    std::array<Derived<std::vector<uint32_t>>, 8> track_orders;  // ascending, by TrackSort
    Derived<TrackSortParts> track_sort_parts;  // made per index build, not per data change
};

}  // namespace kwz::library
