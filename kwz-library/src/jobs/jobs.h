#pragma once
// The state of the library's background work, kept by the application for the life of the
// program: the task list, the work not yet started, the progress of a scan and of the poster
// and loudness batches, and the inboxes the tasks post into. Main thread only.
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-core/src/task.h"
#include "kwz-library/src/scanner/scanner.h"

namespace kwz::library {

struct WorkBatch {
    std::deque<WorkItem> queue{};  // not started yet
    uint64_t total = 0;            // ever queued
    uint64_t done = 0;             // results merged
    uint64_t since_save = 0;       // results merged since the library files were saved
};

// Which of the pictures in use have their records stored and which have none, as a thread
// that looked for them found.
struct ArtCheck {
    std::vector<ArtKey> stored;
    std::vector<ArtKey> missing;
};

// Closing: the scan's last index build runs on its own thread; the scan ends when it lands.
enum class ScanPhase : uint8_t { None = 0, Files = 1, Pictures = 2, Closing = 3 };

struct LibraryJobs {
    core::TaskList tasks;        // the scan's file and picture tasks
    core::TaskList batch_tasks;  // the poster or loudness task; a scan never waits for it
    std::deque<FolderListing> listings;  // waiting to be merged, one per scan
    std::string scan_label;
    std::deque<ListedFile> audio_queue;
    std::deque<ListedFile> video_queue;
    std::deque<FolderArtJob> folder_art_queue;  // folder pictures of the scan not yet started
    std::future<ArtCheck> art_check;  // running before a scan, which waits for it
    std::optional<WorkBatch> poster_batch;
    std::optional<WorkBatch> measure_batch;
    Inbox<VideoProbeResult> probe_inbox = player::make_shared_cell<std::vector<VideoProbeResult>>();
    Inbox<PosterResult> poster_inbox = player::make_shared_cell<std::vector<PosterResult>>();
    Inbox<FileScanResult> scan_inbox = player::make_shared_cell<std::vector<FileScanResult>>();
    Inbox<FolderArtResult> folder_art_inbox = player::make_shared_cell<std::vector<FolderArtResult>>();
    Inbox<LoudnessResult> loudness_inbox = player::make_shared_cell<std::vector<LoudnessResult>>();
    uint64_t posters_in_flight = 0;
    uint64_t scans_in_flight = 0;
    uint64_t scan_merged = 0;
    uint64_t scan_total = 0;
    uint64_t folder_art_expected = 0;
    uint64_t folder_art_received = 0;
    int64_t last_index_rebuild_us = 0;
    int64_t last_scan_save_us = 0;  // when the scan's findings were last saved
    Decoders decoders;
    uint64_t measures_in_flight = 0;
    uint16_t scan_root = 0;  // follows the folder's number when an earlier folder is removed
    bool index_stale = false;
    bool scan_dropped = false;      // the scanned folder was removed: its results are thrown away
    bool pictures_dropped = false;  // a folder was removed while pictures were read
    ScanPhase scan_phase = ScanPhase::None;
    // What the scans finished since the last summary found: the scans of several folders
    // (the first start's music and videos, a rescan of every folder) are told as one.
    std::optional<ScanCounts> untold;
    // Songs the app rewrote itself (its tag edits), by folder key, that no scan has read since:
    // a rescan that finds nothing else only repeats what the edit has just said.
    std::map<std::string, std::set<std::string>, std::less<>> own_rewrites;
    bool scan_reads_own_only = false;  // the scan reads only own rewrites and finds none gone
    // Below this many tracks the closing index is built in place: it costs less than a frame.
    size_t close_in_place_below = 2'000;

    // Adds videos still needing a poster; dropped without a factory to decode with.
    void queue_posters(std::vector<WorkItem> items);
    // Adds tracks still to measure, the same way.
    void queue_measurements(std::vector<WorkItem> items);
    // A library folder was removed (`root` its number before, `path` its key): its waiting
    // listing goes, a scan of it stops, and a scan of a later folder follows its number.
    // Picture results in flight may name folders by their old numbers, so the rest of the
    // pictures are left to the next scan.
    void root_removed(uint16_t root, std::string_view path);
    // No scan, no listing waiting and no batch.
    bool idle() const;
};

}  // namespace kwz::library
