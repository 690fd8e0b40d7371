#pragma once
// What the library commands need besides the App: selections resolved to library ids and
// to playable files, the song files of a tag edit, and file names for saved lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-library/src/index/model.h"
#include "kwz-player/src/playlist.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::app {

class App;

// The library ids an item stands for, in page order; empty when it is gone.
std::vector<uint32_t> library_item_track_ids(const App& app, const ui::LibraryItem& item);

// The tracks a tag edit of the item covers: a track (kind 0) itself, an album (kind 2) its
// tracks in album order; nothing for anything else.
std::vector<uint32_t> tag_target_track_ids(const library::Library& library, const ui::LibraryItem& item);
// The key of the track's root, none when its root index is out of range.
std::optional<std::string> track_root_path(const library::Library& library, const library::Track& track);

// The ids, in order, whose track or else video had its file listed in this run: what a
// selection puts into the play queue.
std::vector<uint32_t> playable_ids(const library::Library& library, std::span<const uint32_t> ids);
// How many of the first `start` ids were kept, `kept` being the playable ones among the ids
// in their order: where playing starts among them.
size_t kept_before(std::span<const uint32_t> ids, std::span<const uint32_t> kept, size_t start);
// Replaces the queue with entries made from the library ids, shuffle being off: the entry id
// of the one at `place`. The entries hold no texts, so filling the queue copies none.
uint32_t queue_selection(player::PlayQueue& queue, std::span<const uint32_t> ids, size_t place);

// Every character but a letter or digit of any script, a space, "-" and "_" becomes "_".
std::string sanitize_file_name(std::string_view name);

}  // namespace kwz::app
