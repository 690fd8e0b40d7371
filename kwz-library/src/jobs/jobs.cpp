/*
 * Collects poster and loudness work into batches, adjusts a running scan when a library folder is
 * removed, and tells when no background work is left. Both queue methods go through one helper,
 * which opens a batch or adds to the open one. An open batch keeps `idle` false even when its
 * queue is empty.
 */
#include "kwz-library/src/jobs/jobs.h"

#include <unordered_set>

namespace kwz::library {
namespace {

void queue_into(std::optional<WorkBatch>& batch, const Decoders& decoders, std::vector<WorkItem> items) {
    // Returns before a batch is made: one with nothing in it would still count as work in `idle`.
    if (!decoders || items.empty()) return;
    if (!batch) {
        // A new batch takes the list as it is, repeated ids included.
        batch = WorkBatch{.queue = {std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())},
                          .total = items.size()};
        return;
    }
    // Items already taken out of the queue are not looked at, so their ids may come again.
    std::unordered_set<uint32_t> queued;
    for (const WorkItem& item : batch->queue) queued.insert(item.id);
    for (WorkItem& item : items) {
        // The insert fails for an id that waits already or came earlier in the same list, so
        // `total` grows only by what is added: with 4 and 7 waiting, the list 7, 9, 9 adds one
        // item.
        if (!queued.insert(item.id).second) continue;
        batch->queue.push_back(std::move(item));
        ++batch->total;
    }
}

}  // namespace

void LibraryJobs::queue_posters(std::vector<WorkItem> items) { queue_into(poster_batch, decoders, std::move(items)); }

void LibraryJobs::queue_measurements(std::vector<WorkItem> items) {
    queue_into(measure_batch, decoders, std::move(items));
}

void LibraryJobs::root_removed(uint16_t root, std::string_view path) {
    std::erase_if(listings, [&](const FolderListing& listing) { return listing.path == path; });
    if (scan_phase == ScanPhase::None) return;
    if (scan_root == root && !scan_dropped) {
        scan_dropped = true;
        audio_queue.clear();
        video_queue.clear();
    } else if (scan_root > root) {
        // Folders behind the removed one move down a number: a scan of folder 3 goes on as folder
        // 2 when folder 1 is removed.
        --scan_root;
    }
    if (scan_phase == ScanPhase::Pictures) {
        pictures_dropped = true;
        folder_art_queue.clear();
        folder_art_expected = 0;
    }
}

bool LibraryJobs::idle() const {
    return scan_phase == ScanPhase::None && listings.empty() && !measure_batch && !poster_batch;
}

}  // namespace kwz::library
