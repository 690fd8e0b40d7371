#pragma once
// Lists the pages show that would otherwise walk every track on each draw: made on first use
// after a library change and kept until the next one.
#include <array>
#include <cstdint>
#include <limits>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/play_order.h"
#include "kwz-library/src/index/search.h"
#include "kwz-library/src/index/sort.h"
#include "kwz-library/src/key_lengths.h"
#include "kwz-library/src/thumbs/image_cache.h"

namespace kwz::library {

inline constexpr uint64_t kNotMade = std::numeric_limits<uint64_t>::max();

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
    // The generation the value was made at; kNotMade before it is made.
    uint64_t made_at() const { return made_at_; }
    const T& value() const { return value_; }
    // Takes a value made elsewhere from the library at `generation`; gives back the one before.
    T set(uint64_t generation, T value) {
        made_at_ = generation;
        return std::exchange(value_, std::move(value));
    }

private:
    uint64_t made_at_ = kNotMade;
    T value_{};
};

inline constexpr uint64_t kUnreadable = std::numeric_limits<uint64_t>::max();

struct PlayedIds {
    uint64_t generation = std::numeric_limits<uint64_t>::max();  // the items'
    uint64_t next_seq = 0;  // plays from this one on are not looked for yet
    KeyLengths lengths;     // of the keys looked for so far
    std::unordered_map<FileKey, uint32_t> ids;
    // Each readable item's key milliseconds and place, ascending, noted on the first walk: the
    // items a later length may name are found among a few, not among every item.
    LengthPlaces places;
    bool walked = false;
};

// The History rows of one kind, newest first, and what they were made from: while the items
// stay and no play is taken out, new plays are added in front and the oldest ones let go.
struct HistoryRows {
    uint64_t plays_generation = std::numeric_limits<uint64_t>::max();
    uint64_t items_generation = std::numeric_limits<uint64_t>::max();
    uint64_t removals = std::numeric_limits<uint64_t>::max();
    uint64_t next_seq = 0;  // plays from this one on are not in `rows`
    std::vector<HistoryRow> rows;
};

struct LastSearch {
    uint64_t generation = std::numeric_limits<uint64_t>::max();
    std::string query;
    SearchResults results;
};

struct ListedTotal {
    uint64_t count = 0;
    int64_t duration = 0;  // microseconds
};

// What the track orders compare, made once per index: each listed track's rank among one kind
// of key (equal keys share a rank), by listing position. Ranks stand for the key texts only
// when no key holds a NUL byte, which the key texts use as a separator.
struct KeyRanks {
    std::vector<uint32_t> ranks;
    bool exact = true;
};

struct DerivedLists {
    Derived<std::vector<uint32_t>> favorite_tracks, favorite_videos;
    std::array<HistoryRows, 2> plays;  // tracks', videos'
    std::array<PlayedIds, 2> played_ids;  // tracks', videos'
    LastSearch search;
    Derived<std::set<ArtKey>> referenced_art;
    Derived<ListedTotal> listed_tracks, listed_videos;
    std::array<Derived<std::vector<uint32_t>>, 6> track_orders;  // ascending, Title to Added
    std::array<Derived<std::vector<uint32_t>>, 3> video_orders;  // ascending, Title to Length
    // The orders by plays and by last play, and where the items of each key length sit.
    PlayLog play_log;
    std::array<PlayOrder<NumberRow>, 2> track_play_orders;
    std::array<PlayOrder<SortRow>, 2> track_play_texts;  // where a title holds a NUL byte
    std::array<PlayOrder<SortRow>, 2> video_play_orders;
    Derived<LengthPlaces> track_lengths, video_lengths;
    // Made per index build, not per data change; the artist and album ranks only for the
    // orders that compare them.
    Derived<KeyRanks> title_ranks;
    Derived<std::array<KeyRanks, 2>> artist_album_ranks;
};

}  // namespace kwz::library
