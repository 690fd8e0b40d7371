#pragma once
// Sort rows and the track orders of the library pages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kwz::library {

struct Track;
struct LibraryIndex;
struct KeyRanks;
class TextBlock;
class TrackTable;

enum class TrackSort : uint8_t { Title, Artist, Album, Length, Year, Added, Plays, LastPlayed };
// The orders of the Videos page; Added is by file time.
enum class VideoSort : uint8_t { Title, Added, Length, Plays, LastPlayed };

// A key and an id; rows order by key byte by byte, then by id.
struct SortRow {
    std::string key;
    uint32_t id = 0;
    friend auto operator<=>(const SortRow&, const SortRow&) = default;
};

// Sorts rows as above and gives their ids, reversed as a whole when not ascending.
std::vector<uint32_t> sorted_ids(std::vector<SortRow> rows, bool ascending);
std::vector<SortRow> sorted_rows(std::vector<SortRow> rows);
// The rows' ids in their order, reversed when not ascending.
template <typename Row>
std::vector<uint32_t> ids_of(std::span<const Row> rows, bool ascending) {
    std::vector<uint32_t> ids(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) ids[ascending ? i : rows.size() - 1 - i] = rows[i].id;
    return ids;
}

// Album member order: disc (0 counting as 1), track number (0 after every numbered track),
// then the natural key of the normalized file name.
struct MemberKey {
    uint16_t disc = 1;
    uint16_t number = 65535;
    std::string name;
    friend auto operator<=>(const MemberKey&, const MemberKey&) = default;
};
MemberKey member_key(const Track& track);
std::pair<uint16_t, uint16_t> member_number(const Track& track);
bool compare_entries(std::span<const Track> tracks, size_t a, size_t b);

// What the track orders compare, for the index built from `tracks`; they read nothing else.
KeyRanks title_ranks(const LibraryIndex& index);
// The same from an index's search texts and the lengths of the titles that start them.
KeyRanks title_ranks(const TextBlock& search_texts, std::span<const uint32_t> title_lengths);
std::array<KeyRanks, 2> artist_album_ranks(const LibraryIndex& index, std::span<const Track> tracks);
// The ascending orders the tracks alone decide, Title to Added by their TrackSort values, for
// the index built from `tracks`; none where the ranks do not stand for the key texts.
std::vector<std::vector<uint32_t>> track_only_orders(const LibraryIndex& index, std::span<const Track> tracks,
                                                     const KeyRanks& title, const std::array<KeyRanks, 2>& artist_album);
// Whether an order compares the title ranks, and the artist and album ranks.
bool compares_title(TrackSort sort);
bool compares_artist_album(TrackSort sort);
// One of those orders over the tracks a table holds, from the ranks it compares (those it
// does not may be null); none where they do not stand for the key texts.
std::optional<std::vector<uint32_t>> table_order(const TrackTable& tracks, TrackSort sort, const KeyRanks* title,
                                                 const std::array<KeyRanks, 2>* artist_album);

// The title part of the sort keys: natural key of the normalized display title.
std::string title_key(std::string_view display_title);

// Appends `value` in decimal, filled on the left with zeros to at least `digits`.
void append_padded(std::string& out, uint64_t value, int digits);

}  // namespace kwz::library
