#include "kwz-library/src/history.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

void mark_history(Library& library) {
    ++library.change_counter;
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

// Key to id of the readable items that may hold one of the keys; a later item with the same
// key wins.
template <typename T>
std::unordered_map<FileKey, uint32_t> ids_by_key(const std::vector<T>& items, const KeyLengths& lengths) {
    std::unordered_map<FileKey, uint32_t> ids;
    for (const T& item : items)
        if (!item.unreadable && lengths.may_hold(item.duration))
            ids.insert_or_assign(file_key(item.rel_path, item.duration), item.id);
    return ids;
}

}  // namespace

void KeyLengths::add(std::string_view key) {
    const size_t bar = key.rfind('|');
    if (bar == std::string_view::npos) return;
    const std::string_view digits = key.substr(bar + 1);
    uint64_t ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // A key whose end is not a plain number is no item's key.
    if (error != std::errc{} || end != digits.data() + digits.size()) return;
    ms_.insert(ms);
    bits_[bit_of(ms) / 64] |= uint64_t{1} << (bit_of(ms) % 64);
}

bool KeyLengths::may_hold(int64_t duration_us) const {
    const auto ms = static_cast<uint64_t>(std::max<int64_t>(duration_us, 0) / 1000);
    return (bits_[bit_of(ms) / 64] >> (bit_of(ms) % 64) & 1) != 0 && ms_.contains(ms);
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
    plays.push_back({std::move(keyed->first), seq, started, listened_ms, keyed->second, finished});
    if (plays.size() > kMaxPlays) {
        plays.erase(plays.begin(), plays.end() - static_cast<ptrdiff_t>(kMaxPlays));
        recount_plays();
    }
    mark_history(*this);
    return seq;
}

bool Library::remove_play(uint64_t seq) {
    if (std::erase_if(plays, [seq](const Play& p) { return p.seq == seq; }) == 0) return false;
    recount_plays();
    mark_history(*this);
    return true;
}

void Library::clear_history() {
    if (plays.empty()) return;
    plays.clear();
    play_stats.clear();
    mark_history(*this);
}

void Library::recount_plays() {
    play_stats.clear();
    for (const Play& p : plays) count_play(play_stats, p.key, p.started);
}

uint32_t Library::play_count(uint32_t id) const {
    const PlayStats* s = stats_of(*this, id);
    return s ? s->count : 0;
}

std::optional<int64_t> Library::last_played(uint32_t id) const {
    const PlayStats* s = stats_of(*this, id);
    if (!s) return std::nullopt;
    return s->last;
}

const std::vector<HistoryRow>& Library::history_rows(bool videos_wanted) const {
    return derived.plays[videos_wanted ? 1 : 0].get(data_generation(), [&] {
        const uint8_t kind = videos_wanted ? 1 : 0;
        KeyLengths lengths;
        for (const Play& p : plays)
            if (p.kind == kind) lengths.add(p.key);
        const auto ids = videos_wanted ? ids_by_key(videos, lengths) : ids_by_key(tracks, lengths);
        std::vector<HistoryRow> rows;
        for (auto p = plays.rbegin(); p != plays.rend(); ++p) {
            if (p->kind != kind) continue;
            HistoryRow row{p->key, p->seq, p->started, p->listened_ms, p->kind, p->finished, std::nullopt, 1};
            if (const auto id = ids.find(p->key); id != ids.end()) row.id = id->second;
            if (const auto s = play_stats.find(p->key); s != play_stats.end()) row.play_count = s->second.count;
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

std::string play_count_sort_key(const Library& library, uint32_t id, std::string_view display_title) {
    return counted_sort_key(library.play_count(id), 10, display_title, id);
}

std::string last_played_sort_key(const Library& library, uint32_t id, std::string_view display_title) {
    const int64_t last = library.last_played(id).value_or(0);
    return counted_sort_key(static_cast<uint64_t>(std::max<int64_t>(last, 0)), 20, display_title, id);
}

}  // namespace kwz::library
