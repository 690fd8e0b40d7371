#pragma once
// What the library's background tasks hand back: the one record each task posts into its
// inbox when it ends, and a whole walk of a root as it waits for its scan.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kwz-demux/src/error.h"
#include "kwz-library/src/art/art.h"
#include "kwz-library/src/scan/records.h"
#include "kwz-library/src/thumbs/image_cache.h"
#include "kwz-player/src/session/cell.h"

namespace kwz::library {

// One finished walk of a library root: its whole content.
struct FolderListing {
    std::string path{};
    std::string label{};
    std::vector<ListedFile> files{};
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
    std::optional<KeyedThumbnail> picture{};  // none when the file could not be read whole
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
