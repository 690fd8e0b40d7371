#pragma once
// The derived part of the library: the listing, search texts, albums, artists and lookups,
// rebuilt whole from the tracks and never stored.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwz::library {

struct Track;

// One group of listed tracks; "first" and member order refer to the sorted members.
struct Album {
    uint32_t id = 0;  // hash of the grouping key, moved on to a free value when taken
    std::string name;
    std::string artist;  // the display artist
    uint32_t artist_id = 0;
    std::string genre;
    uint32_t year = 0;
    uint16_t discs = 1;
    uint64_t art = 0;
    int64_t duration = 0;
    std::vector<uint32_t> track_ids;  // member order
    std::string sort_key;
};

// One display artist of albums.
struct Artist {
    uint32_t id = 0;
    std::string name;
    std::string sort_key;
    std::vector<size_t> albums;  // positions in the index's albums, in album order
    uint64_t track_count = 0;
    uint64_t art = 0;
};

struct LibraryIndex {
    std::vector<size_t> listing;  // positions in the track list of readable tracks, id order
    std::vector<std::string> search_texts;  // one per listing entry
    std::vector<Album> albums;
    std::vector<Artist> artists;
    std::map<uint32_t, size_t> album_by_id;
    std::map<uint32_t, size_t> artist_by_id;
    std::map<uint32_t, size_t> album_of_track;
    std::map<std::string, std::vector<uint32_t>> tracks_by_file_name;  // normalized file name

    const Album* album(uint32_t id) const;
    const Artist* artist(uint32_t id) const;
    // Microseconds of the listed tracks of `tracks`, the list the index was built from.
    int64_t total_duration(std::span<const Track> tracks) const;
};

// Loudness of a library item for levelling, in the order of the tag reader's four values;
// the library never knows the peaks.
struct ItemLoudness {
    std::optional<float> track_lufs;
    std::optional<float> album_lufs;
    std::optional<float> track_peak;
    std::optional<float> album_peak;
};

}  // namespace kwz::library
