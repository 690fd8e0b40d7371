#include "kwz-library/src/index/sort.h"

#include <algorithm>

#include "kwz-library/src/index/defaults.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"

namespace kwz::library {
namespace {

constexpr char kNul = '\0';

std::string track_sort_key(const Library& library, const Track& t, TrackSort sort) {
    std::string key;
    const std::string_view title = t.display_title();
    auto artist_album = [&](bool artist_first) {
        const std::string artist = name_sort_key(or_default(t.artist, kUnknownArtist));
        const std::string album = natural_key(normalize_key(or_default(t.album, kUnknownAlbum)));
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
    case TrackSort::Plays: key = play_count_sort_key(library, t.id, title); break;
    case TrackSort::LastPlayed: key = last_played_sort_key(library, t.id, title); break;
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
    // Rows equal in key and id are indistinguishable, so an unstable sort keeps the order.
    std::ranges::sort(rows, [](const SortRow& a, const SortRow& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<uint32_t> ids;
    ids.reserve(rows.size());
    for (const SortRow& row : rows) ids.push_back(row.id);
    if (!ascending) std::ranges::reverse(ids);
    return ids;
}

std::vector<uint32_t> Library::sorted_track_ids(TrackSort sort, bool ascending) const {
    std::vector<SortRow> rows;
    rows.reserve(index.listing.size());
    for (const size_t at : index.listing) rows.push_back({track_sort_key(*this, tracks[at], sort), tracks[at].id});
    return sorted_ids(std::move(rows), ascending);
}

}  // namespace kwz::library
