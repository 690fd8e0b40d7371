#pragma once
// The library files of the data folder: each encoded whole from the library and read whole
// into it. A reader of a whole file installs its result. A damaged file gives a lower-case
// text saying what was wrong; when its header was sound the reader installs all the same
// what it could read (the records before a cut, and all but a bad record), so the caller
// can keep the file aside and lose nothing that was still readable. A header that is not
// the file's own (another magic or version, too short) leaves the library as it was.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-library/src/art/art.h"
#include "kwz-library/src/index/model.h"

namespace kwz::library {

inline constexpr std::string_view kIndexKey = "library/index";
inline constexpr std::string_view kVideosKey = "library/videos";
inline constexpr std::string_view kPlaylistsKey = "library/playlists";
inline constexpr std::string_view kFavoritesKey = "library/favorites";
inline constexpr std::string_view kHistoryKey = "library/history";

// "library/art/" and the key as 16 lower-case hexadecimal digits.
std::string art_storage_key(ArtKey key);

// "KWZL": next_id, roots, tracks and folder pictures. Written as version 2; versions 1 and
// 2 are read. The library read replaces `into` whole, with a fresh index and every dirty
// flag clear.
std::vector<uint8_t> save_library_index(Library& library);
std::expected<void, std::string> load_library_index(Library& into, std::span<const uint8_t> bytes);

// "KWZV": the videos, placed by the root paths of the library they are read into.
std::vector<uint8_t> save_videos(Library& library);
std::expected<void, std::string> load_videos(Library& library, std::span<const uint8_t> bytes);

// "KWZP": the playlists and their id counter.
std::vector<uint8_t> save_playlists(Library& library);
std::expected<void, std::string> load_playlists(Library& library, std::span<const uint8_t> bytes);

// "KWZF": the favourite file keys.
std::vector<uint8_t> save_favorites(Library& library);
std::expected<void, std::string> load_favorites(Library& library, std::span<const uint8_t> bytes);

// "KWZH": the plays, their file keys kept once in a table.
std::vector<uint8_t> save_history(Library& library);
std::expected<void, std::string> load_history(Library& library, std::span<const uint8_t> bytes);

// "KWZT": one thumbnail. A record that holds no usable picture gives none.
std::vector<uint8_t> thumbnail_record(const Thumbnail& thumbnail);
std::optional<Thumbnail> load_thumbnail(std::span<const uint8_t> bytes);

}  // namespace kwz::library
