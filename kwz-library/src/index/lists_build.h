#pragma once
// The History rows, the Tracks orders, the search results and the favourite lists made on a
// thread of their own after the items change, so that the frame after a tag edit, a scan's
// index or a removal keeps its time. The thread reads a copy of the plays and of what the
// lists take from the items, never the library itself; the frame copies a few numbers of
// every track and the texts only of items whose length a play or a favourite has, as fresh
// memory costs more than the walk that notes each item's length in the list kept from before.
// The index's search texts are shared, not copied: an index is never changed once built.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/sort.h"
#include "kwz-library/src/index/text_block.h"

namespace kwz::library {

// An item that may have a played key: its path is a view into the source's `paths`.
struct ItemRef {
    uint32_t id = 0;
    int64_t duration = 0;
    std::string_view rel_path;
};

struct PlaysView {
    std::span<const Play> plays;  // oldest first
    uint64_t next_play_seq = 0;
    const std::map<FileKey, PlayStats>& stats;
};

// The library's generations the rows are made at.
struct HistoryGenerations {
    uint64_t items = 0, plays = 0, removals = 0;
};

// The lists a build makes, as bits.
enum ListBits : uint32_t { kHistoryList = 1, kFavoriteLists = 2, kSearchList = 4 };
// The bit of an ascending Tracks order; the play orders have none, as plays move them.
uint32_t order_list_bit(TrackSort sort);

// What the orders and the favourite lists read of a track.
struct TrackFacts {
    uint32_t id = 0;
    uint16_t disc_no = 0, track_no = 0;
    int32_t year = 0;
    int64_t duration = 0;
    bool unreadable = false;
    bool texts = false;  // its path and title are the next in `track_texts`
};

struct VideoFacts {
    uint32_t id = 0;
    int64_t duration = 0;
    bool unreadable = false;
    std::string title, rel_path;
};

// The lists other than History made again, and what they read besides the plays.
struct OtherLists {
    std::vector<TrackSort> orders;  // ascending
    bool favorite_lists = false;
    std::optional<std::string> query;
    uint64_t favorites_at = 0;  // the library's favourites generation
    uint64_t index_built_at = 0;
    std::vector<size_t> listing;
    TextBlock search_texts, album_texts, artist_texts;
    std::optional<KeyRanks> title_ranks;  // else made from the titles that begin the search texts
    std::vector<uint32_t> title_lengths;
    std::optional<std::array<KeyRanks, 2>> artist_album_ranks;
    std::set<FileKey> favorites;  // while the favourite lists are made
    std::vector<TrackFacts> tracks;  // every track, by place
    std::vector<std::pair<std::string, std::string>> track_texts;  // path and title
    std::vector<VideoFacts> videos;
};

struct ListsSource {
    HistoryGenerations at;
    bool history = false;
    uint64_t next_play_seq = 0;
    std::vector<Play> plays;  // the counts the rows show are made from them on the thread
    // Tracks', videos': what the frame noted of every item, without the ids, which the
    // thread finds among the items that may have a played key.
    std::array<PlayedIds, 2> known;
    std::array<std::vector<ItemRef>, 2> candidates;
    std::array<std::vector<char>, 2> paths;  // moved with the source, so the views stay
    OtherLists others;
};

struct BuiltLists {
    HistoryGenerations at;
    bool history = false;
    std::array<PlayedIds, 2> ids{};      // tracks', videos'
    std::array<HistoryRows, 2> rows{};
    uint64_t favorites_at = 0;
    uint64_t index_built_at = 0;
    std::optional<KeyRanks> title_ranks{};  // made on the thread for the index
    std::vector<std::pair<TrackSort, std::vector<uint32_t>>> orders{};
    std::optional<std::array<std::vector<uint32_t>, 2>> favorites{};  // tracks', videos'
    std::optional<LastSearch> search{};
};

// Both kinds' rows as the frame would make them from the same library; takes `known` out of
// the source.
BuiltLists make_history(ListsSource& source);
// The other lists as the frame would make them from the same library.
void make_other_lists(const OtherLists& source, BuiltLists& built);

class ListsBuild {
public:
    ListsBuild() = default;
    // A copy of the library starts without a build.
    ListsBuild(const ListsBuild&) {}
    ListsBuild(ListsBuild&& other) noexcept { other.cancel(); }
    ListsBuild& operator=(const ListsBuild& other);
    ListsBuild& operator=(ListsBuild&& other) noexcept;
    ~ListsBuild() { cancel(); }

    // What the next build reads, kept from the last so its memory is in place: copying the
    // plays into fresh memory costs the frame more than making the rows. Not while running.
    ListsSource& source() { return source_; }
    // Starts making the lists of `lists` (ListBits and order bits) from `source()`, dropping
    // any build before it.
    void start(uint32_t lists);
    bool running() const { return worker_.joinable(); }
    // Whether the running build makes one of `lists`.
    bool makes(uint32_t lists) const { return running() && (lists_ & lists) != 0; }
    // The items generation of the running build.
    uint64_t items_generation() const { return items_generation_; }
    // The finished rows, once done; `wait` waits for a running build.
    std::optional<BuiltLists> take(bool wait);
    void cancel();

private:
    std::thread worker_;
    std::atomic<bool> done_ = false;
    uint64_t items_generation_ = 0;
    uint32_t lists_ = 0;
    ListsSource source_;               // read by the worker until done_
    std::optional<BuiltLists> built_;  // written by the worker until done_
};

}  // namespace kwz::library
