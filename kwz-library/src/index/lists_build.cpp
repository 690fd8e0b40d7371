#include "kwz-library/src/index/lists_build.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// The ranks an order compares, when made for the index as it is and standing for the key
// texts; the thread has no artist texts to make them from.
template <typename T>
const T* ranks_made(const Derived<T>& ranks, uint64_t built_at, bool exact) {
    return ranks.made_at() == built_at && exact ? &ranks.value() : nullptr;
}

bool title_exact(const Derived<KeyRanks>& r) { return r.value().exact; }
bool artist_album_exact(const Derived<std::array<KeyRanks, 2>>& r) { return r.value()[0].exact && r.value()[1].exact; }

// The lists made before and outdated by the items or favourites since, as bits; with `first`,
// also those never made but the search, which waits for a query. The thread makes missing
// title ranks itself; the orders whose artist and album ranks are missing, or whose ranks do
// not stand for the key texts, are left to the frame.
uint32_t lists_due(const Library& lib, bool first) {
    if (!lib.index.table.table) return 0;  // no index built: the frame makes them
    const DerivedLists& d = lib.derived;
    const uint64_t items = lib.items_generation(), built_at = lib.index.built_at;
    const auto due = [first](uint64_t made, uint64_t now) { return made != now && (first || made != kNotMade); };
    const bool title = d.title_ranks.made_at() != built_at || title_exact(d.title_ranks);
    const bool artist_album =
        ranks_made(d.artist_album_ranks, built_at, artist_album_exact(d.artist_album_ranks)) != nullptr;
    uint32_t lists = 0;
    for (int sort = 0; sort < int(TrackSort::Plays); ++sort) {
        const auto s = TrackSort(sort);
        if (due(d.track_orders[size_t(sort)].made_at(), items) && (title || !compares_title(s)) &&
            (artist_album || !compares_artist_album(s)))
            lists |= order_list_bit(s);
    }
    for (size_t sort = 0; sort < d.video_orders.size(); ++sort)
        if (due(d.video_orders[sort].made_at(), items)) lists |= order_list_bit(VideoSort(sort));
    if (due(d.favorite_tracks.made_at(), lib.favorites_generation()) ||
        due(d.favorite_videos.made_at(), lib.favorites_generation()))
        lists |= kFavoriteLists;
    if (!first && due(d.search.generation, items)) lists |= kSearchList;
    if (due(d.listed_tracks.made_at(), items)) lists |= kListedTotal;
    if (std::ranges::any_of(d.plays, [&](const HistoryRows& made) { return due(made.items_generation, items); }))
        lists |= kHistoryList;
    return lists;
}

// The plays as they are now, from those copied before: while no play but the oldest was taken
// out, the oldest are dropped and the new ones added rather than every play copied again.
void copy_plays(const Library& lib, ListsSource& out) {
    std::vector<Play>& copied = out.plays;
    if (out.play_removals != lib.play_removals || !out.plays_copied) {
        // With room for the plays to come: growing by one would move every play, on a frame.
        copied.reserve(lib.plays.size() + lib.plays.size() / 2 + 64);
        copied = lib.plays;  // in the room of the last copy
        out.plays_let_go = 0;
    } else {
        // The plays lie in rising order of seq: halving finds the new ones without a walk, and
        // the oldest let go stay in front for a while, as taking one out shifts every play.
        const uint64_t oldest = lib.plays.empty() ? lib.next_play_seq : lib.plays.front().seq;
        const auto kept = std::ranges::partition_point(copied, [&](const Play& p) { return p.seq < oldest; });
        out.plays_let_go = size_t(kept - copied.begin());
        if (out.plays_let_go > copied.size() / 4) {
            copied.erase(copied.begin(), kept);
            out.plays_let_go = 0;
        }
        const auto fresh = std::ranges::partition_point(lib.plays, [&](const Play& p) { return p.seq < out.next_play_seq; });
        copied.insert(copied.end(), fresh, lib.plays.end());
    }
    out.play_removals = lib.play_removals;
    out.plays_copied = true;
    out.next_play_seq = lib.next_play_seq;
}

// Brings a copy of a set to equal `from`, making only the keys it lacks: a heart costs one key,
// not every favourite's.
void bring_up(std::set<FileKey>& copy, const std::set<FileKey>& from) {
    if (copy.empty()) {
        copy = from;
        return;
    }
    auto c = copy.begin();
    for (const FileKey& key : from) {
        while (c != copy.end() && *c < key) c = copy.erase(c);
        if (c != copy.end() && *c == key) ++c;
        else copy.insert(c, key);
    }
    copy.erase(c, copy.end());
}

// The videos as of the items' generation now; a play or a heart leaves them as copied.
void copy_videos(const Library& lib, ListsSource& out) {
    if (out.videos_at == lib.items_generation()) return;
    out.videos_at = lib.items_generation();
    out.videos.assign(lib.videos);
}

// Copies what the lists read besides the index's track table: the ranks made for the index,
// the favourites, the videos and the plays, each in the room of the last copy and only where
// it changed since.
void note_source(const Library& lib, ListsSource& out) {
    const DerivedLists& d = lib.derived;
    const uint64_t built_at = lib.index.built_at;
    out.favorites_at = lib.favorites_generation();
    out.index_built_at = built_at;
    out.tracks = lib.index.table.table;
    out.search_texts = lib.index.search_texts;
    out.album_texts = lib.index.album_texts;
    out.artist_texts = lib.index.artist_texts;
    // Ranks made for an index never change.
    if (const auto* title = ranks_made(d.title_ranks, built_at, title_exact(d.title_ranks))) {
        if (out.title_ranks_at != built_at) out.title_ranks = *title;
        out.title_ranks_at = built_at;
    }
    if (const auto* both = ranks_made(d.artist_album_ranks, built_at, artist_album_exact(d.artist_album_ranks))) {
        if (out.artist_album_ranks_at != built_at) out.artist_album_ranks = *both;
        out.artist_album_ranks_at = built_at;
    }
    out.query = d.search.query;
    // Unedited since the copy, they stand without a walk of both sets. Edited, mostly the same:
    // telling that costs less than walking both for the keys that differ.
    const bool favorites_kept = out.favorite_edits == lib.favorite_edits && out.favorites.size() == lib.favorites.size();
    if (out.lists & kFavoriteLists && !favorites_kept) {
        if (out.favorites != lib.favorites) bring_up(out.favorites, lib.favorites);
        out.favorite_edits = lib.favorite_edits;
    }
    copy_videos(lib, out);
    if (out.lists & kHistoryList) copy_plays(lib, out);
}

// The tracks' ids and rows the last build made from the same table name the same items: only
// the plays since are to be looked at.
void go_on_from_kept(const ListsSource& source, BuiltLists& built) {
    built.ids[0] = source.track_ids;
    built.ids[0].generation = source.at.items;
    built.rows[0] = source.track_rows;
    built.rows[0].items_generation = source.at.items;
}

// Keeps what the next build goes on from, on the thread: the rows land and move away.
void keep_history(ListsSource& source, const BuiltLists& built) {
    if (!built.history) return;
    source.history_tracks = source.tracks;
    source.track_ids = built.ids[0];
    source.track_rows = built.rows[0];
}

}  // namespace

std::string_view VideoFacts::display_title() const { return display_name(title, rel_path); }

void VideoTable::assign(std::span<const VideoEntry> videos) {
    records_.resize(videos.size());
    texts_.clear();
    for (size_t at = 0; at < videos.size(); ++at) {
        const VideoEntry& v = videos[at];
        records_[at] = {v.id, uint32_t(v.rel_path.size()), uint32_t(v.title.size()), v.unreadable, v.duration, v.mtime,
                        texts_.size()};
        texts_ += v.rel_path;
        texts_ += v.title;
    }
}

uint32_t order_list_bit(TrackSort sort) {
    return sort < TrackSort::Plays ? uint32_t{16} << static_cast<uint32_t>(sort) : 0;
}

uint32_t order_list_bit(VideoSort sort) {
    return sort < VideoSort::Plays ? uint32_t{1024} << static_cast<uint32_t>(sort) : 0;
}

BuiltLists make_lists(const ListsSource& source) {
    BuiltLists built{.at = source.at, .favorites_at = source.favorites_at, .index_built_at = source.index_built_at};
    const TrackTable& tracks = *source.tracks;
    if (source.lists & kHistoryList) {
        const std::map<FileKey, PlayStats> stats = count_plays(source.kept_plays());
        const PlaysView from{source.kept_plays(), source.next_play_seq, stats};
        built.history = true;
        if (source.history_tracks == source.tracks) go_on_from_kept(source, built);
        bring_history_up(built.rows[0], built.ids[0], source.at, from, 0, tracks);
        bring_history_up(built.rows[1], built.ids[1], source.at, from, 1, source.videos);
    }
    const KeyRanks* title = source.title_ranks_at == source.index_built_at ? &source.title_ranks : nullptr;
    const auto* artist_album =
        source.artist_album_ranks_at == source.index_built_at ? &source.artist_album_ranks : nullptr;
    for (int column = 0; column < int(TrackSort::Plays); ++column) {
        const auto sort = TrackSort(column);
        // Orders without their artist and album ranks are left to the frame, which has the texts.
        if (!(source.lists & order_list_bit(sort)) || (compares_artist_album(sort) && !artist_album)) continue;
        if (compares_title(sort) && !title)
            title = &built.title_ranks.emplace(title_ranks(source.search_texts, tracks.title_lengths()));
        // Ranks that do not stand for the key texts leave the order to the frame too.
        if (auto order = table_order(tracks, sort, title, artist_album))
            built.orders.emplace_back(sort, std::move(*order));
    }
    for (int column = 0; column < int(VideoSort::Plays); ++column)
        if (source.lists & order_list_bit(VideoSort(column)))
            built.video_orders.emplace_back(VideoSort(column), video_order(source.videos, VideoSort(column)));
    if (source.lists & kFavoriteLists)
        built.favorites = {favorite_ids(source.favorites, tracks), favorite_ids(source.favorites, source.videos)};
    if (source.lists & kSearchList) {
        const SearchTexts texts{source.search_texts, source.album_texts, source.artist_texts};
        built.search = LastSearch{source.at.items, source.query,
                                  search_items(source.query, texts, tracks.listing(), tracks, source.videos)};
    }
    if (source.lists & kListedTotal)
        built.listed_tracks = ListedTotal{tracks.listing().size(), listed_duration(tracks.listing(), tracks)};
    return built;
}

// The copies kept for the next build are of the library assigned over: they go too.
ListsBuild& ListsBuild::operator=(const ListsBuild& other) {
    if (this != &other) {
        cancel();
        source_ = {};
    }
    return *this;
}

ListsBuild& ListsBuild::operator=(ListsBuild&& other) noexcept {
    cancel();
    other.cancel();
    source_ = {};
    return *this;
}

ListsBuild::~ListsBuild() {
    cancel();
    if (!worker_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void ListsBuild::serve() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return due_ || quit_; });
            if (quit_) return;
            due_ = false;
        }
        freed_ = {};
        built_ = make_lists(source_);
        keep_history(source_, *built_);
        done_.store(true, std::memory_order_release);
    }
}

void ListsBuild::start() {
    cancel();
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            return;  // no thread to be had: the lists are made on the frame as before
        }
    }
    freed_ = std::move(retired_);
    done_.store(false, std::memory_order_relaxed);
    running_ = true;
    {
        const std::lock_guard lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

std::optional<BuiltLists> ListsBuild::take(bool wait) {
    if (!running() || (!wait && !done_.load(std::memory_order_acquire))) return std::nullopt;
    this->wait();
    running_ = false;
    return std::exchange(built_, std::nullopt);
}

void ListsBuild::wait() const {
    while (running() && !done_.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ListsBuild::cancel() {
    if (!running()) return;
    wait();
    running_ = false;
    built_.reset();
}

void Library::start_lists_build() const { start_lists_build(false); }

void Library::start_first_lists_build() const { start_lists_build(true); }

void Library::start_lists_build(bool first) const {
    if (lists_build.running()) return;
    ListsSource& source = lists_build.source();
    source.lists = lists_due(*this, first);
    if (source.lists == 0) return;
    source.at = {items_generation(), plays_generation(), play_removals};
    note_source(*this, source);
    lists_build.start();
}

bool Library::made_off_the_frame(uint64_t made, uint64_t now, uint32_t list) const {
    if (made == kNotMade || made == now || list == 0 || !(lists_build.running() || lists_on_thread)) return false;
    start_lists_build();
    return lists_build.makes(list);
}

bool Library::take_built_lists(bool wait) {
    std::optional<BuiltLists> built = lists_build.take(wait);
    const uint64_t items = items_generation();
    if (!built || built->at.items != items) return false;
    // The lists replaced are freed on the next build's thread, as the memory made there is.
    BuiltLists replaced;
    // A list made on a frame meanwhile is as new as the one landing.
    for (const uint8_t kind : {0, 1}) {
        if (!built->history || derived.plays[kind].items_generation == items) continue;
        replaced.ids[kind] = std::exchange(derived.played_ids[kind], std::move(built->ids[kind]));
        replaced.rows[kind] = std::exchange(derived.plays[kind], std::move(built->rows[kind]));
    }
    if (built->title_ranks && built->index_built_at == index.built_at && derived.title_ranks.made_at() != index.built_at)
        replaced.title_ranks = derived.title_ranks.set(index.built_at, std::move(*built->title_ranks));
    for (auto& [sort, ids] : built->orders)
        if (auto& order = derived.track_orders[size_t(sort)]; order.made_at() != items)
            replaced.orders.emplace_back(sort, order.set(items, std::move(ids)));
    for (auto& [sort, ids] : built->video_orders)
        if (auto& order = derived.video_orders[size_t(sort)]; order.made_at() != items)
            replaced.video_orders.emplace_back(sort, order.set(items, std::move(ids)));
    if (built->favorites) {
        auto& [tracks_made, videos_made] = *built->favorites;
        auto& [tracks_before, videos_before] = replaced.favorites.emplace();
        if (derived.favorite_tracks.made_at() != favorites_generation())
            tracks_before = derived.favorite_tracks.set(built->favorites_at, std::move(tracks_made));
        if (derived.favorite_videos.made_at() != favorites_generation())
            videos_before = derived.favorite_videos.set(built->favorites_at, std::move(videos_made));
    }
    if (built->search && derived.search.generation != items)
        replaced.search = std::exchange(derived.search, std::move(*built->search));
    if (built->listed_tracks && derived.listed_tracks.made_at() != items) derived.listed_tracks.set(items, *built->listed_tracks);
    lists_build.retire(std::move(replaced));
    ++change_counter;
    ++lists_landings;
    return true;
}

}  // namespace kwz::library
