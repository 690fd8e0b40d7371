#pragma once
// The rows of a library page: headers, headings, grids of album cards and posters, list rows
// and messages, with the clickable items and the page's track and video ids in order. Built
// once per change of what the page shows and kept in the interface record; drawing, hit
// testing and the actions on items all read the same layout. Rows and items are runs placed
// by arithmetic, so a page costs the rows it draws, not the items it lists.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui {

class QueueRows;

struct LayoutKey {
    std::string search_text;
    DetailRef detail;
    uint64_t library_changes = 0;
    uint64_t queue_stamp = 0;
    uint32_t list_width = 0;
    uint32_t scale_percent = 0;
    uint8_t track_sort = 0;
    bool track_ascending = true;
    bool video_list = false;
    uint8_t video_sort = 0;
    bool video_ascending = true;
    bool player_empty = false;
    uint8_t page = page::albums;
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

// A row's texts are places in its layout's `texts`: rows stay small and need no destructor,
// so refilling a page of 100,000 rows writes little memory.
namespace row {
struct DetailHeader {};
struct Heading {
    uint32_t text = 0;
};
struct Spacer {};
struct Items {
    uint64_t first = 0, end = 0;
};
struct AboutCard {};
struct Message {
    uint32_t title = 0, subtitle = 0;
};
}  // namespace row

using RowContent = std::variant<row::DetailHeader, row::Heading, row::Spacer, row::Items, row::AboutCard, row::Message>;

struct LayoutRow {
    RowContent content;
    float y = 0, height = 0;
    float bottom() const { return y + height; }
};

enum class ItemKind : uint8_t { Artist = 0, Album, Track, Video, QueueEntry, Playlist, PlaylistEntry };

// One clickable thing of a page. `id` is the track, video, queue entry or playlist id;
// `index` the artist or album position, the position in `ids`, the playlist entry, or the
// queue row.
struct RowItem {
    ItemKind kind = ItemKind::Track;
    uint32_t id = 0;
    uint64_t index = 0;
    uint64_t row = 0;
    uint64_t column = 0;
};

// Where the items of a run take their id and index from; k counts the run's items.
enum class ItemSource : uint8_t {
    Count,      // index: base + k; id: the run's
    Ids,        // id: ids[base + k]; index: base + k
    Positions,  // index: positions[base + k]; id: the run's
    Owners,     // id: positions[base + k]; index: 0
    Queue,      // id: the queue's entry k; index: k
};

// Rows of one height in a row: a single heading, spacer or message, or a list or grid of
// uniform items `per_row` to a row. Items are placed by arithmetic, so a list of 100,000
// costs one run.
struct RowRun {
    RowContent content;  // a single row's; item runs hold row::Items
    double y = 0;
    float height = 0;  // of each row
    uint64_t first_row = 0, rows = 1;
    uint64_t first_item = 0, items = 0, per_row = 0;  // per_row 0: not items
    uint64_t base = 0;
    uint32_t id = 0;
    ItemKind kind = ItemKind::Track;
    ItemSource source = ItemSource::Count;

    double bottom() const { return y + double(height) * double(rows); }
};

struct HistoryDetail {
    uint64_t seq = 0;
    int64_t started = 0;
    uint32_t play_count = 1;
};

// Card sizes of one list width and scale.
struct GridMeasures {
    float inset = 0, inner = 0, gap = 0;
    float album_width = 0, album_height = 0;
    uint64_t albums_per_row = 1;
    float poster_width = 0, poster_height = 0;
    uint64_t posters_per_row = 1;

    static GridMeasures of(float list_width, float inset, float scale);
};

struct RowLayout {
    LayoutKey key;
    std::vector<RowRun> runs;
    std::vector<std::string> texts;
    std::vector<uint32_t> ids;
    std::vector<uint64_t> positions;
    // On the History page, the play of each place in `ids`.
    std::vector<HistoryDetail> history;
    // The Queue page's entries, read live when an item is asked for.
    std::shared_ptr<const QueueRows> queue;
    float content_height = 0;
    bool video_list = false;
    GridMeasures grid;
    // The item number of the page's first track row: track rows count from it, not from the
    // artists and albums a search lists above them.
    uint64_t first_track = 0;

    // The page for `key` (list width, scale and page in it) with the list inset given.
    static RowLayout build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           std::shared_ptr<const QueueRows> queue);
    // The same, refilling the lists of `recycled`, the page's layout before, so its memory
    // is not paid for again on the frame after every library change.
    static RowLayout build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           std::shared_ptr<const QueueRows> queue, RowLayout recycled);
    uint64_t row_count() const { return runs.empty() ? 0 : runs.back().first_row + runs.back().rows; }
    LayoutRow row(uint64_t r) const;
    uint64_t item_count() const { return runs.empty() ? 0 : runs.back().first_item + runs.back().items; }
    // Item n, which must be below item_count().
    RowItem item(uint64_t n) const;
    // The play a History row stands for.
    std::optional<HistoryDetail> history_of(uint64_t n) const;
    // Item n's rectangle in content coordinates (x from the list's left edge).
    Rect rect_of(uint64_t n) const;
    std::optional<uint64_t> item_at(float x, float y) const;
    // Rows [first, end) that overlap content ys [top, bottom).
    std::pair<size_t, size_t> visible_rows(float top, float bottom) const;
    bool is_list_row(const row::Items& items) const;

private:
    const RowRun& run_of_item(uint64_t n) const;
    const RowRun& run_of_row(uint64_t r) const;
    // The first row whose bottom is below y, or row_count().
    uint64_t row_below(float y) const;
};

// The text without white space at either end.
std::string trimmed(std::string_view text);

// The day a play is listed under: the local day, today for later ones, the least value when a
// clock is unset.
int64_t history_day(int64_t play_time, int64_t now, int32_t offset_secs);

// "Today", "Yesterday", a date such as "5 Mar 2026", or "Earlier" when a clock is unset.
std::string history_day_label(int64_t play_time, int64_t now, int32_t offset_secs);

}  // namespace kwz::ui
