#pragma once
// The rows of a library page: headers, headings, grids of album cards and posters, list rows
// and messages, with the clickable items and the page's track and video ids in order. Built
// once per change of what the page shows and kept in the interface record; drawing, hit
// testing and the actions on items all read the same layout.
#include <cstdint>
#include <map>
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
    std::vector<LayoutRow> rows;
    std::vector<std::string> texts;
    std::vector<RowItem> items;
    std::vector<uint32_t> ids;
    std::map<uint64_t, HistoryDetail> history;
    float content_height = 0;
    bool video_list = false;
    GridMeasures grid;

    // The page for `key` (list width, scale and page in it) with the list inset given.
    static RowLayout build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           const ui::QueueRows& queue);
    // The same, refilling the lists of `recycled`, the page's layout before: a page of 100,000
    // tracks in fresh memory would pay for each memory page of it on the frame after every
    // library change.
    static RowLayout build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           const ui::QueueRows& queue, RowLayout recycled);
    // Item n's rectangle in content coordinates (x from the list's left edge).
    Rect rect_of(uint64_t n) const;
    std::optional<uint64_t> item_at(float x, float y) const;
    // Rows [first, end) that overlap content ys [top, bottom).
    std::pair<size_t, size_t> visible_rows(float top, float bottom) const;
    bool is_list_row(const row::Items& items) const;
};

// The text without white space at either end.
std::string trimmed(std::string_view text);

// "Today", "Yesterday", a date such as "5 Mar 2026", or "Earlier" when a clock is unset.
std::string history_day_label(int64_t play_time, int64_t now, int32_t offset_secs);

}  // namespace kwz::ui
