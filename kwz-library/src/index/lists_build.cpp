#include "kwz-library/src/index/lists_build.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "kwz-core/src/num.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

bool outdated(uint64_t made, uint64_t now) { return made != kNotMade && made != now; }

// What the frame's first walk would note of the items, in the list kept from before so its
// memory is in place; the paths only of the items whose length a play has, for the thread.
// The lengths are read from `facts`, by place: for tracks, the small copy made just before.
template <typename Facts, typename T>
PlayedIds note_items(PlayedIds kept, const std::vector<Facts>& facts, const std::vector<T>& items,
                     std::span<const Play> plays, uint8_t kind, std::vector<ItemRef>& candidates,
                     std::vector<char>& paths) {
    // The lengths looked for so far stand: those of plays taken out since only let more
    // items through, whose keys no play asks for.
    PlayedIds known{.generation = kept.generation, .next_seq = kept.next_seq, .lengths = std::move(kept.lengths),
                    .ids = {}, .place_lengths = std::move(kept.place_lengths)};
    for (auto p = plays.rbegin(); p != plays.rend() && p->seq >= kept.next_seq; ++p)
        if (p->kind == kind) known.lengths.add(p->key);
    known.place_lengths.assign(items.size(), kUnreadable);
    std::vector<size_t> places;
    size_t total = 0;
    for (size_t at = 0; at < facts.size(); ++at) {
        if (facts[at].unreadable) continue;
        known.place_lengths[at] = length_ms(facts[at].duration);
        if (known.lengths.may_hold(facts[at].duration)) {
            places.push_back(at);
            total += items[at].rel_path.size();
        }
    }
    paths.reserve(total);  // the views stay where they point
    candidates.reserve(places.size());
    for (const size_t at : places) {
        const std::string_view path = items[at].rel_path;
        candidates.push_back({items[at].id, items[at].duration, {paths.data() + paths.size(), path.size()}});
        paths.insert(paths.end(), path.begin(), path.end());
    }
    return known;
}

// The ranks an order compares, when made for the index as it is and standing for the key
// texts; the thread has no texts to make them from.
template <typename T>
const T* ranks_made(const Derived<T>& ranks, uint64_t built_at, bool exact) {
    return ranks.made_at() == built_at && exact ? &ranks.value() : nullptr;
}

bool title_exact(const Derived<KeyRanks>& r) { return r.value().exact; }
bool artist_album_exact(const Derived<std::array<KeyRanks, 2>>& r) { return r.value()[0].exact && r.value()[1].exact; }

// The lists other than History made before and outdated by the items or favourites since,
// as bits. The thread makes missing title ranks itself; the orders whose artist and album
// ranks are missing, or whose ranks do not stand for the key texts, are left to the frame.
uint32_t other_lists_due(const Library& lib) {
    const DerivedLists& d = lib.derived;
    const uint64_t items = lib.items_generation(), built_at = lib.index.built_at;
    const bool title = d.title_ranks.made_at() != built_at || title_exact(d.title_ranks);
    const bool artist_album =
        ranks_made(d.artist_album_ranks, built_at, artist_album_exact(d.artist_album_ranks)) != nullptr;
    uint32_t lists = 0;
    for (int sort = 0; sort < int(TrackSort::Plays); ++sort) {
        const auto s = TrackSort(sort);
        const bool needs_title = s != TrackSort::Length && s != TrackSort::Added;
        const bool needs_artist_album = s == TrackSort::Artist || s == TrackSort::Album;
        if (outdated(d.track_orders[size_t(sort)].made_at(), items) && (title || !needs_title) &&
            (artist_album || !needs_artist_album))
            lists |= order_list_bit(s);
    }
    if (outdated(d.favorite_tracks.made_at(), lib.favorites_generation()) ||
        outdated(d.favorite_videos.made_at(), lib.favorites_generation()))
        lists |= kFavoriteLists;
    if (outdated(d.search.generation, items)) lists |= kSearchList;
    return lists;
}

// Copies what the lists of `lists` read: the numbers of every track, the texts of those a
// favourite may name, the videos' texts and the index's parts, shared.
void note_others(const Library& lib, uint32_t lists, OtherLists& out) {
    const DerivedLists& d = lib.derived;
    out.orders.clear();
    for (int sort = 0; sort < int(TrackSort::Plays); ++sort)
        if (lists & order_list_bit(TrackSort(sort))) out.orders.push_back(TrackSort(sort));
    out.favorite_lists = (lists & kFavoriteLists) != 0;
    out.query = lists & kSearchList ? std::optional(d.search.query) : std::nullopt;
    out.favorites_at = lib.favorites_generation();
    out.index_built_at = lib.index.built_at;
    out.listing = lib.index.listing;
    out.search_texts = lib.index.search_texts;
    out.album_texts = lib.index.album_texts;
    out.artist_texts = lib.index.artist_texts;
    out.title_ranks.reset();
    out.artist_album_ranks.reset();
    out.title_lengths.clear();
    if (const auto* r = ranks_made(d.title_ranks, lib.index.built_at, title_exact(d.title_ranks))) out.title_ranks = *r;
    else out.title_lengths = lib.index.title_lengths;
    if (const auto* r = ranks_made(d.artist_album_ranks, lib.index.built_at, artist_album_exact(d.artist_album_ranks)))
        out.artist_album_ranks = *r;
    out.favorites.clear();
    KeyLengths lengths;
    if (out.favorite_lists) {
        out.favorites = lib.favorites;
        for (const FileKey& key : lib.favorites) lengths.add(key);
    }
    out.tracks.resize(lib.tracks.size());
    size_t texts = 0;
    for (size_t at = 0; at < lib.tracks.size(); ++at) {
        const Track& t = lib.tracks[at];
        const bool named = !out.favorites.empty() && !t.unreadable && lengths.may_hold(t.duration);
        out.tracks[at] = {t.id, t.disc_no, t.track_no, t.year, t.duration, t.unreadable, named};
        if (!named) continue;
        if (texts == out.track_texts.size()) out.track_texts.emplace_back();
        out.track_texts[texts].first.assign(t.rel_path);
        out.track_texts[texts++].second.assign(t.title);
    }
    out.track_texts.resize(texts);
    out.videos.resize(lib.videos.size());
    for (size_t at = 0; at < lib.videos.size(); ++at) {
        const VideoEntry& v = lib.videos[at];
        VideoFacts& f = out.videos[at];
        f.id = v.id;
        f.duration = v.duration;
        f.unreadable = v.unreadable;
        f.title.assign(v.title);
        f.rel_path.assign(v.rel_path);
    }
}

}  // namespace

uint32_t order_list_bit(TrackSort sort) {
    return sort < TrackSort::Plays ? uint32_t{8} << static_cast<uint32_t>(sort) : 0;
}

void make_other_lists(const OtherLists& source, BuiltLists& built) {
    // A library of the copied facts, so that the lists come from the frame's own code.
    Library lib;
    lib.tracks.resize(source.tracks.size());
    size_t texts = 0;
    for (size_t at = 0; at < source.tracks.size(); ++at) {
        const TrackFacts& f = source.tracks[at];
        Track& t = lib.tracks[at];
        t.id = f.id;
        t.disc_no = f.disc_no;
        t.track_no = f.track_no;
        t.year = f.year;
        t.duration = f.duration;
        t.unreadable = f.unreadable;
        if (!f.texts) continue;
        t.rel_path = source.track_texts[texts].first;
        t.title = source.track_texts[texts++].second;
    }
    lib.videos.resize(source.videos.size());
    for (size_t at = 0; at < source.videos.size(); ++at) {
        const VideoFacts& f = source.videos[at];
        lib.videos[at] = {.id = f.id, .rel_path = f.rel_path, .title = f.title, .duration = f.duration,
                          .unreadable = f.unreadable};
    }
    lib.index.built_at = source.index_built_at;
    lib.index.listing = source.listing;
    lib.index.search_texts = source.search_texts;
    lib.index.album_texts = source.album_texts;
    lib.index.artist_texts = source.artist_texts;
    lib.index.title_lengths = source.title_lengths;
    built.index_built_at = source.index_built_at;
    const bool by_title = std::ranges::any_of(
        source.orders, [](TrackSort sort) { return sort != TrackSort::Length && sort != TrackSort::Added; });
    if (source.title_ranks) {
        lib.derived.title_ranks.set(source.index_built_at, *source.title_ranks);
    } else if (by_title) {
        built.title_ranks = title_ranks(lib.index);
        lib.derived.title_ranks.set(source.index_built_at, *built.title_ranks);
    }
    if (source.artist_album_ranks) lib.derived.artist_album_ranks.set(source.index_built_at, *source.artist_album_ranks);
    lib.favorites = source.favorites;
    built.favorites_at = source.favorites_at;
    for (const TrackSort sort : source.orders) {
        // Ranks that do not stand for the key texts leave the order to the frame, which has the texts.
        const bool needs_title = sort != TrackSort::Length && sort != TrackSort::Added;
        if (needs_title && !lib.derived.title_ranks.value().exact) continue;
        built.orders.emplace_back(sort, lib.sorted_track_ids(sort, true));
    }
    if (source.favorite_lists) built.favorites = {lib.favorite_tracks(), lib.favorite_videos()};
    if (source.query) built.search = LastSearch{built.at.items, *source.query, lib.search_items(*source.query)};
}

ListsBuild& ListsBuild::operator=(const ListsBuild& other) {
    if (this != &other) cancel();
    return *this;
}

ListsBuild& ListsBuild::operator=(ListsBuild&& other) noexcept {
    cancel();
    other.cancel();
    return *this;
}

void ListsBuild::start(uint32_t lists) {
    cancel();
    done_.store(false, std::memory_order_relaxed);
    items_generation_ = source_.at.items;
    lists_ = lists;
    try {
        worker_ = std::thread([this] {
            BuiltLists built = source_.history ? make_history(source_) : BuiltLists{.at = source_.at};
            make_other_lists(source_.others, built);
            built_ = std::move(built);
            done_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the rows are made on the frame as before.
    }
}

std::optional<BuiltLists> ListsBuild::take(bool wait) {
    if (!running() || (!wait && !done_.load(std::memory_order_acquire))) return std::nullopt;
    worker_.join();
    return std::exchange(built_, std::nullopt);
}

void ListsBuild::cancel() {
    if (!running()) return;
    worker_.join();
    built_.reset();
}

namespace {

void note_history(const Library& lib, ListsSource& source) {
    source.next_play_seq = lib.next_play_seq;
    source.plays = lib.plays;  // in the room of the last copy
    for (const uint8_t kind : {0, 1}) {
        source.candidates[kind].clear();
        source.paths[kind].clear();
    }
    auto& played = lib.derived.played_ids;
    source.known[0] = note_items(std::move(played[0]), source.others.tracks, lib.tracks, lib.plays, 0,
                                 source.candidates[0], source.paths[0]);
    source.known[1] = note_items(std::move(played[1]), lib.videos, lib.videos, lib.plays, 1, source.candidates[1],
                                 source.paths[1]);
    for (const uint8_t kind : {0, 1}) {
        source.known[kind].generation = source.at.items;
        source.known[kind].next_seq = lib.next_play_seq;
        played[kind] = {};  // a build dropped leaves the frame to begin afresh
    }
}

}  // namespace

void Library::start_lists_build(uint32_t asked) const {
    if (lists_build.running()) return;
    const uint64_t items = items_generation();
    // Only lists made before and outdated since: lists never asked for are made on the
    // page's first frame. History's copy costs the frame most, so it comes only when asked.
    const bool history = (asked & kHistoryList) != 0 && std::ranges::any_of(derived.plays, [&](const HistoryRows& made) {
        return outdated(made.items_generation, items);
    });
    const uint32_t lists = other_lists_due(*this) | (history ? uint32_t{kHistoryList} : 0u);
    if (lists == 0) return;
    ListsSource& source = lists_build.source();
    source.at = {items, plays_generation(), play_removals};
    source.history = history;
    note_others(*this, lists, source.others);
    if (history) note_history(*this, source);  // after the tracks' numbers are copied
    // The Tracks header's total, from the copy rather than a second walk over the tracks.
    if (derived.listed_tracks.made_at() != items) {
        int64_t total = 0;
        for (const size_t at : index.listing) total = core::sat_add(total, source.others.tracks[at].duration);
        derived.listed_tracks.set(items, {index.listing.size(), total});
    }
    lists_build.start(lists);
}

bool Library::made_off_the_frame(uint64_t made, uint64_t now, uint32_t list) const {
    if (made == kNotMade || made == now || list == 0 || !(lists_build.running() || lists_on_thread)) return false;
    start_lists_build(list);
    return lists_build.makes(list);
}

bool Library::take_built_lists(bool wait) {
    std::optional<BuiltLists> built = lists_build.take(wait);
    const uint64_t items = items_generation();
    if (!built || built->at.items != items) return false;
    // A list made on a frame meanwhile is as new as the one landing.
    for (const uint8_t kind : {0, 1}) {
        if (!built->history || derived.plays[kind].items_generation == items) continue;
        derived.played_ids[kind] = std::move(built->ids[kind]);
        derived.plays[kind] = std::move(built->rows[kind]);
    }
    if (built->title_ranks && built->index_built_at == index.built_at && derived.title_ranks.made_at() != index.built_at)
        derived.title_ranks.set(index.built_at, std::move(*built->title_ranks));
    for (auto& [sort, ids] : built->orders)
        if (auto& order = derived.track_orders[size_t(sort)]; order.made_at() != items) order.set(items, std::move(ids));
    if (built->favorites) {
        auto& [tracks_made, videos_made] = *built->favorites;
        if (derived.favorite_tracks.made_at() != favorites_generation())
            derived.favorite_tracks.set(built->favorites_at, std::move(tracks_made));
        if (derived.favorite_videos.made_at() != favorites_generation())
            derived.favorite_videos.set(built->favorites_at, std::move(videos_made));
    }
    if (built->search && derived.search.generation != items) derived.search = std::move(*built->search);
    ++change_counter;
    ++lists_landings;
    return true;
}

}  // namespace kwz::library
