#pragma once
// What the library's background tasks read and hand back: a file as a folder walk lists it,
// what reading an audio file or probing a video yields, and the one record each task posts
// into its inbox when it ends.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kwz-demux/src/error.h"
#include "kwz-demux/src/tags.h"
#include "kwz-library/src/art/art.h"
#include "kwz-player/src/session/cell.h"

namespace kwz::library {

// One file of a folder walk.
struct ListedFile {
    std::string abs_path{};
    std::string rel_path{};  // relative to the root, "/"-joined
    uint64_t size = 0;
    uint64_t mtime = 0;  // milliseconds since 1970
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// One finished walk of a library root: its whole content.
struct FolderListing {
    std::string path{};
    std::string label{};
    std::vector<ListedFile> files{};
};

// What reading one audio file yields.
struct TrackScan {
    std::string title{}, artist{}, album_artist{}, album{}, genre{};
    std::string codec{};
    std::optional<demux::CoverArt> cover{};
    std::optional<float> track_loudness{}, album_loudness{};  // LUFS, from the file's tags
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

struct FileScanResult {
    ListedFile file{};
    uint16_t root = 0;
    std::expected<TrackScan, demux::DemuxError> outcome;
};

struct VideoProbeResult {
    ListedFile file{};
    uint16_t root = 0;
    std::expected<VideoScan, demux::DemuxError> outcome;
};

struct FolderArtResult {
    std::string folder{};  // relative to the root
    uint16_t root = 0;
    std::optional<std::vector<uint8_t>> picture{};  // none when the file could not be read whole
};

struct PosterResult {
    uint32_t video_id = 0;
    std::optional<Thumbnail> poster{};
};

struct LoudnessResult {
    uint32_t track_id = 0;
    bool measured = false;
    float lufs = 0;  // meaningful only when measured
};

// A list of results shared between the tasks that append to it and the library step that
// takes it whole; one thread.
template <typename T>
using Inbox = player::Shared<std::vector<T>>;

template <typename T>
void post(const Inbox<T>& inbox, T record) {
    inbox->borrow_mut()->push_back(std::move(record));
}

template <typename T>
std::vector<T> take_all(const Inbox<T>& inbox) {
    return std::exchange(*inbox->borrow_mut(), {});
}

}  // namespace kwz::library
