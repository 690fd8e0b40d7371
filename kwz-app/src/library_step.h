#pragma once
// The per-frame library step's own record and the texts it shows.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kwz-core/src/error.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/scanner/records.h"

namespace kwz::app {

// What the library pages show of background library work: a scan (both flags clear), poster
// work or loudness work.
struct LibraryActivity {
    std::string text;  // the scanned root's label; empty for posters and loudness
    uint64_t done = 0;
    uint64_t total = 0;
    bool measuring = false;
    bool posters = false;
    friend bool operator==(const LibraryActivity&, const LibraryActivity&) = default;
};

// The step's memory between frames.
struct LibraryStepMarks {
    bool last_auto_level = false;
    // The library's change counter when loudness and poster work were last asked for; the
    // largest value, which no counter reaches, asks at the first idle frame.
    uint64_t measure_requested_at = UINT64_MAX;
    uint64_t posters_requested_at = UINT64_MAX;
    std::optional<uint64_t> video_fingerprint;  // of the video list behind the resume fractions
    // The folders whose walks run: since when this step has seen each, and whether the user
    // was told that it is still waited for.
    struct WalkWatch {
        int64_t since = 0;
        bool told = false;
    };
    std::map<std::string, WalkWatch> walks;
};

// A play-list file the user picked or dropped, read whole by a background task: the step
// makes a library playlist of it.
struct PickedFile {
    std::string name;    // the file's name, which names the playlist
    std::string folder;  // where relative entries are found
    std::expected<std::vector<uint8_t>, core::DecodeError> bytes;
};

// At most this many stored thumbnails are read in one frame.
inline constexpr size_t kThumbnailsPerFrame = 12;

// Whether the library takes a finished walk: not one of a root the host forgot meanwhile,
// nor the empty list of a root that could not be read, which says nothing of its files.
bool worth_merging(const host::LibraryRoots& roots, const host::RootListing& listing);
// The walk as the library takes it: the root's key as its path, its name as its label.
library::FolderListing folder_listing(host::RootListing listing);

// Changes with any video added, removed or changed in id, duration or path length.
uint64_t video_fingerprint(const std::vector<library::VideoEntry>& videos);

// The status texts of a finished scan: the summary, and the unreadable-files sentence that
// replaces it when some files could not be read.
std::string scan_summary(const library::ScanCounts& counts, uint64_t readable_tracks, uint64_t readable_videos);
std::string unreadable_files_text(uint64_t count);
// The status text of a playlist made from a picked file: its size, or how many of its
// entries name no library track.
std::string imported_text(const library::Playlist& playlist);

}  // namespace kwz::app
