#pragma once
// The orders by plays and by last play, kept from play to play: a play changes the figures of
// a few file keys, so only the items with those keys move, to where a full sort would put them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {

// A row of a track order the key texts give, compared as numbers: two parts, then the id.
struct NumberRow {
    uint64_t first = 0, second = 0;
    uint32_t id = 0;
    friend auto operator<=>(const NumberRow&, const NumberRow&) = default;
};

// The file keys whose play figures changed, each with the play change (the library's count of
// them) that changed it; every change after `from` up to `to` is here.
class PlayLog {
public:
    // Notes the keys play change `change` altered; earlier ones are forgotten when the change
    // before it is not here.
    void note(uint64_t change, std::span<const FileKey> keys);
    // The keys changed after play change `since` up to `now`; none when not all of those
    // changes are here.
    std::optional<std::vector<FileKey>> since(uint64_t since, uint64_t now) const;

private:
    uint64_t from_ = 0, to_ = 0;
    std::vector<std::pair<uint64_t, FileKey>> keys_;
};

// Each item's key milliseconds and place, ascending: the items a key can belong to.
using LengthPlaces = std::vector<std::pair<uint64_t, uint32_t>>;
void sort_length_places(LengthPlaces& places);

// An order's rows, ascending, as of a generation of the items and a count of play changes.
template <typename Row>
struct PlayOrder {
    uint64_t items_generation = std::numeric_limits<uint64_t>::max();
    uint64_t play_changes = std::numeric_limits<uint64_t>::max();
    std::vector<Row> rows;
};

// Beyond this many items to move, sorting them all again is as quick.
inline constexpr size_t kMostMovedRows = 64;

// Brings `order` up to `play_changes` by moving the rows of the items whose keys the log names
// since it was made; false when it must be made again instead. `places` gives the items'
// `LengthPlaces`, `key_of` a place's file key, `row_of` its row as the figures are now.
template <typename Row, typename Places, typename KeyOf, typename RowOf>
bool follow_plays(PlayOrder<Row>& order, const PlayLog& log, uint64_t items_generation, uint64_t play_changes,
                  Places& places, KeyOf& key_of, RowOf& row_of) {
    if (order.items_generation != items_generation) return false;
    if (order.play_changes == play_changes) return true;
    std::optional<std::vector<FileKey>> keys = log.since(order.play_changes, play_changes);
    if (!keys) return false;
    std::ranges::sort(*keys);
    const auto [unique_end, end] = std::ranges::unique(*keys);
    keys->erase(unique_end, end);
    std::vector<Row> moved;
    for (const FileKey& key : *keys) {
        const std::optional<uint64_t> ms = key_length_ms(key);
        if (!ms) continue;
        const auto same = std::ranges::equal_range(places(), *ms, {}, &std::pair<uint64_t, uint32_t>::first);
        for (const auto& [length, place] : same)
            if (key_of(place) == key) moved.push_back(row_of(place));
        if (moved.size() > kMostMovedRows) return false;
    }
    // Out first, so that an item's old row is not found where its new one goes.
    std::vector<uint32_t> ids;
    for (const Row& row : moved) ids.push_back(row.id);
    std::ranges::sort(ids);
    std::erase_if(order.rows, [&](const Row& row) { return std::ranges::binary_search(ids, row.id); });
    for (Row& row : moved) order.rows.insert(std::ranges::lower_bound(order.rows, row), std::move(row));
    order.play_changes = play_changes;
    return true;
}

// The order's rows as of the items and plays given: moved from play to play, or made again by
// `make_rows` (every row, sorted) when moving will not do.
template <typename Row, typename Places, typename KeyOf, typename RowOf, typename MakeRows>
const std::vector<Row>& play_order_rows(PlayOrder<Row>& order, const PlayLog& log, uint64_t items_generation,
                                        uint64_t play_changes, Places places, KeyOf key_of, RowOf row_of,
                                        MakeRows make_rows) {
    if (!follow_plays(order, log, items_generation, play_changes, places, key_of, row_of))
        order = {items_generation, play_changes, make_rows()};
    return order.rows;
}

}  // namespace kwz::library
