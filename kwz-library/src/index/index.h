#pragma once
// The derived part of the library: the listing, search texts, albums, artists and lookups,
// rebuilt whole from the tracks and never stored.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-library/src/index/text_block.h"
#include "kwz-library/src/index/track_table.h"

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
    // The genre and year every track has, byte for byte; empty and 0 where they differ.
    std::string shared_genre;
    uint32_t shared_year = 0;
    uint16_t discs = 1;
    uint64_t art = 0;
    int64_t duration = 0;
    std::vector<uint32_t> track_ids;  // member order
    std::string sort_key;
    friend bool operator==(const Album&, const Album&) = default;
};

// One display artist of albums.
struct Artist {
    uint32_t id = 0;
    std::string name;
    std::string sort_key;
    std::vector<size_t> albums;  // positions in the index's albums, in album order
    uint64_t track_count = 0;
    uint64_t art = 0;
    friend bool operator==(const Artist&, const Artist&) = default;
};

struct LibraryIndex {
    uint64_t built_at = 0;  // the library's change counter when it was built
    std::vector<size_t> listing;  // positions in the track list of readable tracks, id order
    TextBlock search_texts;  // one per listing entry
    std::vector<uint32_t> title_lengths;  // bytes of the normalized display title that starts each search text
    TextBlock album_texts;   // normalized name and artist of each album, in album order
    TextBlock artist_texts;  // normalized name of each artist, in artist order
    std::vector<Album> albums;
    std::vector<Artist> artists;
    std::map<uint32_t, size_t> album_by_id;
    std::map<uint32_t, size_t> artist_by_id;
    std::vector<std::pair<uint32_t, size_t>> album_of_track;  // every listed track, by ascending id
    // (hash of the normalized file name, id) of every listed track, ascending; equal names
    // are told apart by Library::tracks_named.
    std::vector<std::pair<size_t, uint32_t>> file_name_hashes;
    // The ids of every track by root and folder (its rel_path before the last "/"), so that
    // the close of a scan finds the tracks below the folders whose picture changed.
    std::map<std::pair<uint16_t, std::string>, std::vector<uint32_t>> tracks_by_folder;
    SharedTrackTable table;  // of the tracks built from, for the lists made off the frame

    const Album* album(uint32_t id) const;
    const Artist* artist(uint32_t id) const;
    // The position in `albums` of a listed track's album.
    std::optional<size_t> album_position_of(uint32_t track_id) const;
    // Microseconds of the listed tracks of `tracks`, the list the index was built from.
    int64_t total_duration(std::span<const Track> tracks) const;
    friend bool operator==(const LibraryIndex&, const LibraryIndex&) = default;
};

// The index of `tracks`, made afresh; positions in it are positions in `tracks`. Reads
// nothing but the tracks, so it may run on another thread while they stay unchanged.
LibraryIndex build_index(std::span<const Track> tracks);

// Loudness of a library item for levelling, in the order of the tag reader's four values;
// the library never knows the peaks.
struct ItemLoudness {
    std::optional<float> track_lufs;
    std::optional<float> album_lufs;
    std::optional<float> track_peak;
    std::optional<float> album_peak;
};

}  // namespace kwz::library
