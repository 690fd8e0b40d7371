#pragma once
// The History rows, the Tracks orders and total, the Videos orders, the search results and the
// favourite lists made on a thread of their own after the items change, so that the frame after a
// tag edit, a scan's index or a removal keeps its time. The thread never reads the library: it
// reads the index's track table and search texts in place, shared as they never change once
// built, and copies of the plays, the favourites and the videos, made in the room of the last
// copy, as fresh memory costs the frame more than the copy. The lists are made from the tracks
// as the index saw them; every change of the tracks brings a new index, which makes them again.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/list_makers.h"
#include "kwz-library/src/index/sort.h"
#include "kwz-library/src/index/text_block.h"
#include "kwz-library/src/index/track_table.h"

namespace kwz::library {

// The lists a build makes, as bits.
enum ListBits : uint32_t { kHistoryList = 1, kFavoriteLists = 2, kSearchList = 4, kListedTotal = 8 };
// The bit of an ascending Tracks or Videos order; the play orders have none, as plays move them.
uint32_t order_list_bit(TrackSort sort);
uint32_t order_list_bit(VideoSort sort);

struct ListsSource {
    HistoryGenerations at;
    uint32_t lists = 0;  // ListBits and order bits
    uint64_t favorites_at = 0;  // the library's favourites generation
    uint64_t index_built_at = 0;
    std::shared_ptr<const TrackTable> tracks;
    TextBlock search_texts, album_texts, artist_texts;
    // The ranks made for the index at these generations, when they stand for the key texts:
    // the thread makes the title ranks itself, and leaves the orders by artist and album to
    // the frame without them.
    uint64_t title_ranks_at = kNotMade, artist_album_ranks_at = kNotMade;
    KeyRanks title_ranks;
    std::array<KeyRanks, 2> artist_album_ranks;
    std::string query;
    std::set<FileKey> favorites;  // read while the favourite lists are made
    uint64_t favorite_edits = kNotMade;  // the library's edits of its favourites they were copied at
    VideoTable videos;
    uint64_t videos_at = kNotMade;  // the library's items generation they were copied at
    // Read while History's rows are made, after the first `plays_let_go` (oldest plays no
    // longer kept, taken out now and then rather than shifting every play at each new one);
    // as of `play_removals` when `plays_copied`.
    std::vector<Play> plays;
    size_t plays_let_go = 0;
    std::span<const Play> kept_plays() const { return std::span(plays).subspan(plays_let_go); }
    uint64_t next_play_seq = 0, play_removals = 0;
    bool plays_copied = false;
    // The tracks' History ids and rows the last build made, and the table they were made from:
    // a build over the same table goes on from them rather than making every track's key again.
    std::shared_ptr<const TrackTable> history_tracks;
    PlayedIds track_ids;
    HistoryRows track_rows;
};

struct BuiltLists {
    HistoryGenerations at;
    uint64_t favorites_at = 0;
    uint64_t index_built_at = 0;
    bool history = false;
    std::array<PlayedIds, 2> ids{};  // tracks', videos'
    std::array<HistoryRows, 2> rows{};
    std::optional<KeyRanks> title_ranks{};  // made on the thread for the index
    std::vector<std::pair<TrackSort, std::vector<uint32_t>>> orders{};
    std::vector<std::pair<VideoSort, std::vector<uint32_t>>> video_orders{};
    std::optional<std::array<std::vector<uint32_t>, 2>> favorites{};  // tracks', videos'
    std::optional<LastSearch> search{};
    std::optional<ListedTotal> listed_tracks{};
};

// The lists of `source.lists` as the frame makes them from a library of the same tracks, with
// the frame's own list makers.
BuiltLists make_lists(const ListsSource& source);

// The builds run one at a time on a thread started with the first and kept for the next ones,
// so that the frame after a change wakes it rather than paying for a new thread.
class ListsBuild {
public:
    ListsBuild() = default;
    // A copy of the library starts without a build.
    ListsBuild(const ListsBuild&) {}
    ListsBuild(ListsBuild&& other) noexcept { other.cancel(); }
    ListsBuild& operator=(const ListsBuild& other);
    ListsBuild& operator=(ListsBuild&& other) noexcept;
    ~ListsBuild();

    // What the next build reads, kept from the last so its memory is in place. Not while running.
    ListsSource& source() { return source_; }
    // Starts making the lists of `source().lists`, dropping any build before it.
    void start();
    bool running() const { return running_; }
    // Whether the running build makes one of `lists`.
    bool makes(uint32_t lists) const { return running() && (source_.lists & lists) != 0; }
    // The finished lists, once done; `wait` waits for a running build.
    std::optional<BuiltLists> take(bool wait);
    // Waits until a running build is done, leaving its lists to `take`.
    void wait() const;
    void cancel();
    // Keeps the lists a build replaced until the next build frees them on its thread.
    void retire(BuiltLists replaced) { retired_ = std::move(replaced); }

private:
    void serve();

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false, quit_ = false;  // under mutex_
    bool running_ = false;             // a build started and not yet taken; main thread only
    std::atomic<bool> done_ = false;
    ListsSource source_;               // read by the worker until done_
    std::optional<BuiltLists> built_;  // written by the worker until done_
    BuiltLists retired_;
    BuiltLists freed_;                 // let go by the worker until done_
};

}  // namespace kwz::library
