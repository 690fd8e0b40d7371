#pragma once
// What a folder scan passes around: the files a walk of a root lists, the plan of files to
// read, what reading an audio file or probing a video yields, and the work lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-demux/src/tags.h"

namespace kwz::library {

// One file found by a walk of a library root.
struct ListedFile {
    std::string abs_path{};
    std::string rel_path{};  // relative to the root, "/"-joined
    uint64_t size = 0;
    uint64_t mtime = 0;  // milliseconds since 1970; 0 for earlier times
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// The files of one root that have to be read, in listing order.
struct ScanPlan {
    uint16_t root = 0;
    std::vector<ListedFile> audio{};
    std::vector<ListedFile> videos{};
    friend bool operator==(const ScanPlan&, const ScanPlan&) = default;
};

// What reading one audio file yields.
struct TrackScan {
    std::string title{}, artist{}, album_artist{}, album{}, genre{};
    std::string codec{};
    std::optional<demux::CoverArt> cover{};
    std::optional<float> track_loudness{};  // LUFS
    std::optional<float> album_loudness{};  // LUFS
    int64_t duration = 0;  // microseconds, never negative
    int32_t year = 0;
    uint32_t sample_rate = 0;
    uint16_t track_no = 0, track_total = 0, disc_no = 0, disc_total = 0;
    uint16_t channels = 0;
};

// What probing one video file yields.
struct VideoScan {
    std::string title{};
    std::string video_codec{};
    std::string audio_codec{};  // empty without an audio stream
    int64_t duration = 0;
    uint32_t width = 0, height = 0;
};

// One item for a background job: its id and full path.
struct WorkItem {
    uint32_t id = 0;
    std::string abs_path{};
    friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

// One folder picture to read.
struct FolderArtJob {
    std::string folder{};        // relative to the root
    std::string picture_path{};  // full path
    uint16_t root = 0;
    uint64_t size = 0;
    friend bool operator==(const FolderArtJob&, const FolderArtJob&) = default;
};

// A saved tag edit as the library's track takes it: absent fields are unchanged, an empty
// text clears its field.
struct TagChanges {
    std::optional<std::string> title{}, artist{}, album{}, album_artist{}, genre{};
    std::optional<int32_t> year{};
    std::optional<uint16_t> track_no{}, track_total{}, disc_no{}, disc_total{};
};

}  // namespace kwz::library
