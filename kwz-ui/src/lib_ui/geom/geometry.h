#pragma once
// Where everything of the library view sits in this frame: the side rail (or the drawer of a
// narrow window), the page header with its buttons, the Tracks page's column heads, the list
// and its scroll track, and the player bar. Pure layout, recomputed from scratch each frame;
// the drawing and the input of the frame read the same record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui {

struct Ui;

// A clickable region: a kind or index byte and a rectangle.
struct Region {
    uint8_t tag = 0;
    Rect rect;
};

// A pill button of the library pages; `action` is what a click runs.
struct PageButton {
    std::string label;  // empty: the icon alone
    Rect rect;
    bool primary = false;
    uint8_t icon = 0;
    uint8_t action = 0;
};

struct FolderRow {
    uint64_t root = 0;
    Rect rect;
};

struct LibraryGeometry {
    std::vector<Region> rail_entries;  // tag: the page the entry opens, in rail order
    std::vector<FolderRow> folder_rows;
    std::vector<PageButton> actions;   // header actions, right to left
    std::vector<Region> columns;       // tag: 0 title, 1 artist, 2 album, 3 length
    std::vector<Region> bar_controls;  // tag: a player chrome region kind
    std::vector<Region> viz_controls;
    bool columns_shown = false;
    float content_x = 0, header_height = 0, content_width = 0, column_bar_height = 0;
    float scale = 1, width = 0, height = 0;
    Rect rail, bar, header, list;
    float inset = 0;
    bool compact = false, narrow = false;
    Rect switch_library, switch_player;
    Rect add_folder, settings, about;
    uint64_t more_folders = 0;
    // A rail too short for its content scrolls all of it but Settings and About: by this much
    // now, at most by max, shown above the fold (the rail's height when it does not scroll).
    float rail_scroll = 0, rail_scroll_max = 0, rail_fold = 0;
    Rect search, search_clear;
    Rect bar_cover, bar_info, seek_hit, seek_track, volume_track;
    Rect scroll_track;
    std::optional<Rect> back_button, menu_button, sort_button, volume_hit;
    float title_x = 0;
    float bar_title_y = 0, bar_subtitle_y = 0, bar_centre_y = 0;
    float time_left_x = 0, time_right_x = 0, time_y = 0;
    bool search_collapsed = false;

    // Clears the interface's drawer flag on a wide frame.
    static LibraryGeometry compute(Ui& ui, bool queue_empty, bool loaded, const LibraryContext& ctx);
    void player_bar(float s, bool loaded);
};

// The page's pixels: right of the side rail and above the player bar.
PixelBox page_box(const LibraryGeometry& g);

// The label of a track order as the sort button shows it.
std::string_view track_sort_name(uint8_t sort);

}  // namespace kwz::ui
