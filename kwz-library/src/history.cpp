#include "kwz-library/src/history.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <unordered_map>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

void mark_history(Library& library) {
    ++library.change_counter;
    ++library.play_changes;
    library.history_dirty = true;
}

void count_play(std::map<FileKey, PlayStats>& stats, const FileKey& key, int64_t started) {
    PlayStats& s = stats[key];
    ++s.count;
    s.last = std::max(s.last, started);
}

const PlayStats* stats_of(const Library& library, uint32_t id) {
    const auto key = library.file_key_of(id);
    if (!key) return nullptr;
    const auto it = library.play_stats.find(*key);
    return it == library.play_stats.end() ? nullptr : &it->second;
}

// Adds the keys of the readable items of the lengths given; a later item with the same key
// wins. The first time, every item is walked and the lengths of the readable ones noted with
// their places; later lengths are then looked up there, not among the items.
template <typename Items>
void add_ids_by_key(PlayedIds& known, const Items& items, std::span<const uint64_t> lengths) {
    const auto add = [&](const auto& item) {
        known.ids.insert_or_assign(file_key(item.rel_path, item.duration), item.id);
    };
    if (!known.walked) {
        KeyLengths wanted;
        for (const uint64_t ms : lengths) wanted.add_ms(ms);
        known.places.clear();
        for (size_t at = 0; at < items.size(); ++at) {
            if (items[at].unreadable) continue;
            known.places.emplace_back(length_ms(items[at].duration), uint32_t(at));
            if (wanted.may_hold(items[at].duration)) add(items[at]);
        }
        sort_length_places(known.places);  // places stay ascending among equal lengths
        known.walked = true;
        return;
    }
    for (const uint64_t ms : lengths) {
        const auto same = std::ranges::equal_range(known.places, ms, {}, &std::pair<uint64_t, uint32_t>::first);
        for (const auto& [length, at] : same) add(items[at]);
    }
}

// The played items' ids by key. Kept while the items stay as they are, and grown by the
// items of lengths no play had before: a play costs the history its own key, not a walk
// making every item's key.
template <typename Items>
const std::unordered_map<FileKey, uint32_t>& played_ids(PlayedIds& known, uint64_t items_generation,
                                                         const PlaysView& from, uint8_t kind, const Items& items) {
    if (known.generation != items_generation) known = {items_generation, 0, {}, {}, {}, false};
    std::vector<uint64_t> fresh;
    for (auto p = from.plays.rbegin(); p != from.plays.rend() && p->seq >= known.next_seq; ++p)
        if (p->kind == kind && known.lengths.add(p->key)) fresh.push_back(*key_length_ms(p->key));
    known.next_seq = from.next_play_seq;
    if (!fresh.empty()) add_ids_by_key(known, items, fresh);
    return known.ids;
}

HistoryRow history_row(const PlaysView& from, const Play& p, const std::unordered_map<FileKey, uint32_t>& ids) {
    HistoryRow row{p.key, p.seq, p.started, p.listened_ms, p.kind, p.finished, std::nullopt, 1};
    if (const auto id = ids.find(p.key); id != ids.end()) row.id = id->second;
    if (const auto s = from.stats.find(p.key); s != from.stats.end()) row.play_count = s->second.count;
    return row;
}

// A key whose plays were counted again, and the rows it names: an item has one key, so its
// id stands for the key.
struct Recount {
    std::optional<uint32_t> id;
    FileKey key;
    uint32_t count = 1;
    bool names(const HistoryRow& row) const { return id ? row.id == id : !row.id && row.key == key; }
};

Recount recount_of(FileKey key, const PlaysView& from, const std::unordered_map<FileKey, uint32_t>& ids) {
    Recount r;
    if (const auto id = ids.find(key); id != ids.end()) r.id = id->second;
    if (const auto s = from.stats.find(key); s != from.stats.end()) r.count = s->second.count;
    r.key = std::move(key);
    return r;
}

void set_count(HistoryRow& row, std::span<const Recount> recount) {
    for (const Recount& r : recount)
        if (r.names(row)) row.play_count = r.count;
}

// Adds the plays since `made` was made in front, lets go of the rows of plays no longer kept
// and counts again the plays of their keys. The rows kept are moved along and counted again
// in one pass: a pass over ten thousand rows costs the frame after a play more than its work.
void add_new_plays(const PlaysView& from, uint8_t kind, const std::unordered_map<FileKey, uint32_t>& ids,
                   HistoryRows& made) {
    std::vector<HistoryRow>& rows = made.rows;
    const bool earlier_rows = !rows.empty();  // fresh rows take their counts as they are made
    const uint64_t oldest = from.plays.empty() ? from.next_play_seq : from.plays.front().seq;
    std::vector<Recount> recount;
    for (; !rows.empty() && rows.back().seq < oldest; rows.pop_back())
        recount.push_back(recount_of(std::move(rows.back().key), from, ids));
    std::vector<HistoryRow> fresh;
    for (auto p = from.plays.rbegin(); p != from.plays.rend() && p->seq >= made.next_seq; ++p) {
        if (p->kind != kind) continue;
        fresh.push_back(history_row(from, *p, ids));
        if (earlier_rows) recount.push_back(recount_of(p->key, from, ids));
    }
    if (fresh.empty() && recount.empty()) return;
    const size_t kept = rows.size();
    rows.resize(kept + fresh.size());
    for (size_t at = kept; at-- > 0;) {
        HistoryRow& row = rows[at + fresh.size()];
        if (!fresh.empty()) row = std::move(rows[at]);
        set_count(row, recount);
    }
    std::ranges::move(fresh, rows.begin());
}

}  // namespace

std::optional<uint64_t> key_length_ms(std::string_view key) {
    const size_t bar = key.rfind('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string_view digits = key.substr(bar + 1);
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // A key whose end is not a plain number is no item's key.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return ms;
}

bool KeyLengths::add(std::string_view key) {
    const std::optional<uint64_t> ms = key_length_ms(key);
    return ms && add_ms(*ms);
}

bool KeyLengths::add_ms(uint64_t ms) {
    bits_.add(ms);
    return ms_.insert(ms).second;
}

bool KeyLengths::may_hold(int64_t duration_us) const {
    const uint64_t ms = length_ms(duration_us);
    return bits_.may_hold(ms) && ms_.contains(ms);
}

std::string counted_sort_key(uint64_t number, int digits, std::string_view display_title, uint32_t id) {
    std::string key;
    append_padded(key, number, digits);
    key.push_back('\0');
    key += title_key(display_title);
    key.push_back('\0');
    append_padded(key, id, 10);
    return key;
}

std::optional<uint64_t> Library::record_play(uint32_t id, int64_t started, uint32_t listened_ms, bool finished) {
    auto keyed = file_key_and_kind(id);
    if (!keyed) return std::nullopt;
    const uint64_t seq = next_play_seq++;
    count_play(play_stats, keyed->first, started);
    std::vector<FileKey> changed{keyed->first};
    plays.push_back({std::move(keyed->first), seq, started, listened_ms, keyed->second, finished});
    if (plays.size() > kMaxPlays) {
        const auto dropped = plays.end() - static_cast<ptrdiff_t>(kMaxPlays);
        const bool uncounted = std::any_of(plays.begin(), dropped, [&](const Play& p) { return !uncount_play(p); });
        for (auto p = plays.begin(); p != dropped; ++p) changed.push_back(std::move(p->key));
        plays.erase(plays.begin(), dropped);
        if (uncounted) recount_plays();
    }
    mark_history(*this);
    derived.play_log.note(play_changes, changed);
    return seq;
}

bool Library::remove_play(uint64_t seq) {
    std::vector<FileKey> changed;
    for (const Play& p : plays)
        if (p.seq == seq) changed.push_back(p.key);
    if (changed.empty()) return false;
    std::erase_if(plays, [seq](const Play& p) { return p.seq == seq; });
    ++play_removals;
    recount_plays();
    mark_history(*this);
    derived.play_log.note(play_changes, changed);
    return true;
}

void Library::rename_plays(const FileKey& from, const FileKey& to) {
    bool renamed = false;
    for (Play& p : plays) {
        if (p.key != from) continue;
        p.key = to;
        renamed = true;
    }
    if (!renamed) return;
    ++play_removals;  // copies of the plays are made again
    recount_plays();
    mark_history(*this);
    derived.play_log.note(play_changes, std::vector<FileKey>{from, to});
}

void Library::clear_history() {
    if (plays.empty()) return;
    plays.clear();
    play_stats.clear();
    ++play_removals;
    mark_history(*this);
}

bool Library::uncount_play(const Play& play) {
    const auto it = play_stats.find(play.key);
    if (it == play_stats.end() || it->second.count == 0) return false;
    if (--it->second.count == 0) {
        play_stats.erase(it);
        return true;
    }
    // Only a play not the latest of its key leaves the latest time as it is.
    return play.started < it->second.last;
}

std::map<FileKey, PlayStats> count_plays(std::span<const Play> plays) {
    std::map<FileKey, PlayStats> stats;
    for (const Play& p : plays) count_play(stats, p.key, p.started);
    return stats;
}

void Library::recount_plays() { play_stats = count_plays(plays); }

uint32_t Library::play_count(uint32_t id) const {
    const PlayStats* s = stats_of(*this, id);
    return s ? s->count : 0;
}

std::optional<int64_t> Library::last_played(uint32_t id) const {
    const PlayStats* s = stats_of(*this, id);
    if (!s) return std::nullopt;
    return s->last;
}

namespace {

void bring_rows_up(HistoryRows& made, const std::unordered_map<FileKey, uint32_t>& ids, const HistoryGenerations& at,
                   const PlaysView& from, uint8_t kind) {
    if (made.items_generation != at.items || made.removals != at.removals) {
        made.rows.clear();
        made.next_seq = 0;
    }
    add_new_plays(from, kind, ids, made);
    made.plays_generation = at.plays;
    made.items_generation = at.items;
    made.removals = at.removals;
    made.next_seq = from.next_play_seq;
}

}  // namespace

template <typename Items>
void bring_history_up(HistoryRows& made, PlayedIds& known, const HistoryGenerations& at, const PlaysView& from,
                      uint8_t kind, const Items& items) {
    bring_rows_up(made, played_ids(known, at.items, from, kind, items), at, from, kind);
}

template void bring_history_up(HistoryRows&, PlayedIds&, const HistoryGenerations&, const PlaysView&, uint8_t,
                               const std::vector<Track>&);
template void bring_history_up(HistoryRows&, PlayedIds&, const HistoryGenerations&, const PlaysView&, uint8_t,
                               const std::vector<VideoEntry>&);
template void bring_history_up(HistoryRows&, PlayedIds&, const HistoryGenerations&, const PlaysView&, uint8_t,
                               const TrackTable&);
template void bring_history_up(HistoryRows&, PlayedIds&, const HistoryGenerations&, const PlaysView&, uint8_t,
                               const VideoTable&);

const std::vector<HistoryRow>& Library::history_rows(bool videos_wanted) const {
    const uint8_t kind = videos_wanted ? 1 : 0;
    HistoryRows& made = derived.plays[kind];
    if (made.plays_generation == plays_generation()) return made.rows;
    // After the items changed, rows made before stand until those made off the frame land.
    if (made_off_the_frame(made.items_generation, items_generation(), kHistoryList)) return made.rows;
    const PlaysView from{plays, next_play_seq, play_stats};
    const HistoryGenerations at{items_generation(), plays_generation(), play_removals};
    if (kind == 1) bring_history_up(made, derived.played_ids[kind], at, from, kind, videos);
    else bring_history_up(made, derived.played_ids[kind], at, from, kind, tracks);
    return made.rows;
}

size_t listed_plays(std::span<const HistoryRow> rows) {
    return size_t(std::ranges::count_if(rows, [](const HistoryRow& r) { return r.id.has_value(); }));
}

std::string play_count_sort_key(const Library& library, uint32_t id, std::string_view display_title) {
    return counted_sort_key(library.play_count(id), 10, display_title, id);
}

std::string last_played_sort_key(const Library& library, uint32_t id, std::string_view display_title) {
    const int64_t last = library.last_played(id).value_or(0);
    return counted_sort_key(static_cast<uint64_t>(std::max<int64_t>(last, 0)), 20, display_title, id);
}

}  // namespace kwz::library
