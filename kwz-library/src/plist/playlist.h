#pragma once
// The user's playlists: named lists of files, each entry resolved to the library track it
// names when the library knows that file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-player/src/listfile.h"

namespace kwz::library {

struct Track;

struct PlaylistEntry {
    std::string path{};  // a track's rel_path, or the path a list file named
    std::optional<std::string> title{};
    std::optional<double> duration{};  // seconds
    std::optional<uint32_t> track{};   // worked out again after every load and index rebuild
    friend bool operator==(const PlaylistEntry&, const PlaylistEntry&) = default;
};

struct Playlist {
    std::string name{};
    std::vector<PlaylistEntry> entries{};
    uint32_t id = 0;  // unique among the playlists; never 0

    // The resolved tracks in entry order; repeats stay.
    std::vector<uint32_t> track_ids() const;
    friend bool operator==(const Playlist&, const Playlist&) = default;
};

// The kind of list a file name names.
enum class ListKind : uint8_t { M3u = 0, Pls = 1, None = 2 };
ListKind playlist_kind_from_name(std::string_view name);

// The normalized components of a list entry's path ("file://" addresses decoded, "\" as
// "/"), compared from the end against a track's root label and rel_path.
std::vector<std::string> playlist_path_components(std::string_view path);

// The entry made from a track: its rel_path, "Artist - Title", whole seconds; none when no
// track has the id.
std::optional<PlaylistEntry> playlist_entry_from_track(const std::vector<Track>& tracks, uint32_t id);

// M3U8 (format 0) or PLS (any other) text of list items to be saved in `list_folder`: a
// full path is written relative to that folder when the two share a folder below the file
// system's root, so the list still works when the folder moves with its music; otherwise,
// and for paths that are not full, as it is.
std::string list_file_text(std::span<const player::ListEntry> items, uint8_t format, std::string_view list_folder);

// One more than the highest id, or none for no playlists.
std::optional<uint32_t> next_free_playlist_id(const std::vector<Playlist>& playlists);

}  // namespace kwz::library
