#include "kwz-library/src/index/sort.h"

#include <algorithm>
#include <unordered_map>

#include "kwz-library/src/index/defaults.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

constexpr char kNul = '\0';

// Artist and album names repeat across an album's tracks: each is made into a key once.
class NameKeys {
public:
    NameKeys(std::string (*make)(std::string_view)) : make_(make) {}
    const std::string& operator()(std::string_view text) {
        auto it = keys_.find(text);
        if (it == keys_.end()) it = keys_.emplace(text, make_(text)).first;
        return it->second;
    }

private:
    std::string (*make_)(std::string_view);
    std::unordered_map<std::string_view, std::string> keys_;
};

std::string album_sort_key(std::string_view album) { return natural_key(normalize_key(album)); }

KeyLengths played_lengths(const Library& library) {
    KeyLengths lengths;
    for (const auto& [key, stats] : library.play_stats) lengths.add(key);
    return lengths;
}

struct TrackKeyMaker {
    const Library& library;
    NameKeys artists{name_sort_key};
    NameKeys albums{album_sort_key};
    KeyLengths played = played_lengths(library);

    std::string operator()(const Track& t, TrackSort sort);
};

std::string TrackKeyMaker::operator()(const Track& t, TrackSort sort) {
    std::string key;
    const std::string_view title = t.display_title();
    auto artist_album = [&](bool artist_first) {
        const std::string& artist = artists(or_default(t.artist, kUnknownArtist));
        const std::string& album = albums(or_default(t.album, kUnknownAlbum));
        key = artist_first ? artist : album;
        key.push_back(kNul);
        key += artist_first ? album : artist;
        key.push_back(kNul);
        append_padded(key, t.disc_no, 5);
        append_padded(key, t.track_no, 5);
        key.push_back(kNul);
        key += title_key(title);
    };
    switch (sort) {
    case TrackSort::Title:
        key = title_key(title);
        key.push_back(kNul);
        key += std::to_string(t.id);
        break;
    case TrackSort::Artist: artist_album(true); break;
    case TrackSort::Album: artist_album(false); break;
    case TrackSort::Length:
        append_padded(key, static_cast<uint64_t>(std::max<int64_t>(t.duration, 0)), 20);
        key.push_back(kNul);
        key += std::to_string(t.id);
        break;
    case TrackSort::Year:
        append_padded(key, static_cast<uint64_t>(std::max(t.year, 0)), 6);
        key.push_back(kNul);
        key += title_key(title);
        break;
    case TrackSort::Added: append_padded(key, t.id, 10); break;
    // Never played: no plays, and the last play counts as time 0.
    case TrackSort::Plays:
        key = played.may_hold(t.duration) ? play_count_sort_key(library, t.id, title) : counted_sort_key(0, 10, title, t.id);
        break;
    case TrackSort::LastPlayed:
        key = played.may_hold(t.duration) ? last_played_sort_key(library, t.id, title)
                                          : counted_sort_key(0, 20, title, t.id);
        break;
    }
    return key;
}

}  // namespace

void append_padded(std::string& out, uint64_t value, int digits) {
    const std::string text = std::to_string(value);
    if (text.size() < static_cast<size_t>(digits)) out.append(static_cast<size_t>(digits) - text.size(), '0');
    out += text;
}

std::string title_key(std::string_view display_title) { return natural_key(normalize_key(display_title)); }

std::vector<uint32_t> sorted_ids(std::vector<SortRow> rows, bool ascending) {
    // Small references to the rows are sorted, most of them told apart by their keys' first
    // eight bytes read as one number (zeros past a key's end, which order as the bytes do).
    struct Ref {
        uint64_t head;
        size_t at;
    };
    std::vector<Ref> refs;
    refs.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        uint64_t head = 0;
        const std::string& key = rows[i].key;
        for (size_t b = 0; b < 8; ++b) head = head << 8 | (b < key.size() ? static_cast<uint8_t>(key[b]) : 0u);
        refs.push_back({head, i});
    }
    // Rows equal in key and id are indistinguishable, so an unstable sort keeps the order.
    std::ranges::sort(refs, [&](const Ref& a, const Ref& b) {
        if (a.head != b.head) return a.head < b.head;
        const SortRow &x = rows[a.at], &y = rows[b.at];
        const int c = x.key.compare(y.key);
        return c != 0 ? c < 0 : x.id < y.id;
    });
    std::vector<uint32_t> ids;
    ids.reserve(rows.size());
    for (const Ref& ref : refs) ids.push_back(rows[ref.at].id);
    if (!ascending) std::ranges::reverse(ids);
    return ids;
}

std::vector<uint32_t> Library::sorted_track_ids(TrackSort sort, bool ascending) const {
    auto make = [&] {
        TrackKeyMaker key{*this};
        std::vector<SortRow> rows;
        rows.reserve(index.listing.size());
        for (const size_t at : index.listing) rows.push_back({key(tracks[at], sort), tracks[at].id});
        return sorted_ids(std::move(rows), true);
    };
    // Made once per library change; the descending order is the ascending one reversed.
    const auto column = static_cast<size_t>(sort);
    std::vector<uint32_t> ids =
        column < derived.track_orders.size() ? derived.track_orders[column].get(data_generation(), make) : make();
    if (!ascending) std::ranges::reverse(ids);
    return ids;
}

}  // namespace kwz::library
