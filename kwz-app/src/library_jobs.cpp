// The job stage of the library step: which background work advances this frame, the tasks
// it starts with files it opened, and the merging of what they posted.
#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"
#include "kwz-app/src/offers.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-library/src/scan/scan.h"
#include "kwz-library/src/scanner/video.h"

namespace kwz::app {
namespace {

using library::Inbox;
using library::ListedFile;
using library::ScanPhase;
using library::WorkBatch;

constexpr uint64_t kMaxFileTasks = 4;
constexpr size_t kMaxWaitingResults = 3;
// Pictures read and decoded at once, each on a thread of its own that holds the whole picture
// while it decodes.
constexpr uint64_t kMaxPictureTasks = 4;
constexpr int64_t kMergeBudget = 4'000;
constexpr int64_t kPollBudget = 3'999;
constexpr int64_t kRebuildSpacing = 400'000;
// A long scan saves what it found so far this often: a program killed mid-scan keeps it.
constexpr int64_t kScanSaveSpacing = 20'000'000;
constexpr uint64_t kPostersPerSave = 10;
// Folder pictures' thumbnails are saved this many at a time: left to the budget's save, a
// first scan's hundreds would be copied into records in one frame.
constexpr uint64_t kPicturesPerSave = 16;
constexpr uint64_t kMeasuresPerSave = 25;
constexpr int64_t kUnreadableStatusTime = 2'900'000;
// How long a folder's walk may hold back the summary of the scans of the others.
constexpr int64_t kWalkWait = 30'000'000;

// Which of the pictures' records the data folder holds; a key that cannot be looked at stays
// unchecked.
library::ArtCheck stored_art(const std::filesystem::path& folder, const std::vector<library::ArtKey>& keys) {
    namespace fs = std::filesystem;
    library::ArtCheck found;
    for (const library::ArtKey key : keys) {
        const fs::path record = folder / host::storage::key_file_name(library::art_storage_key(key));
        std::error_code error;
        const fs::file_type type = fs::status(record, error).type();
        if (type == fs::file_type::regular) found.stored.push_back(key);
        else if (type != fs::file_type::none) found.missing.push_back(key);
    }
    return found;
}

std::future<library::ArtCheck> look_for_art(const std::filesystem::path& folder, const std::vector<library::ArtKey>& keys) {
    try {
        return std::async(std::launch::async, stored_art, folder, keys);
    } catch (const std::system_error&) {
        std::promise<library::ArtCheck> found;  // no thread to be had: looked for on the frame
        found.set_value(stored_art(folder, keys));
        return found.get_future();
    }
}

template <typename T>
size_t waiting(const Inbox<T>& inbox) {
    return inbox->borrow()->size();
}

// Results merged later go back in front of any that came meanwhile, in their order.
template <typename T>
void put_back(const Inbox<T>& inbox, std::vector<T>& results, size_t from) {
    if (from == results.size()) return;
    auto cell = inbox->borrow_mut();
    cell->insert(cell->begin(), std::make_move_iterator(results.begin() + static_cast<ptrdiff_t>(from)),
                 std::make_move_iterator(results.end()));
}

// Where a batch stands after a branch ran: how often the library files are saved on the way.
struct BatchKind {
    uint64_t& in_flight;
    uint64_t per_save;
};

class JobStage {
public:
    JobStage(App& app, host::DesktopHost& host)
        : app_(app), host_(host), jobs_(app.library_jobs), library_(app.library) {}

    void run() {
        const bool work = jobs_.measure_batch || jobs_.scan_phase != ScanPhase::None || !jobs_.listings.empty() ||
                          jobs_.poster_batch || jobs_.measures_in_flight != 0;
        if (!work) return;
        const bool scanning = jobs_.scan_phase != ScanPhase::None || !jobs_.listings.empty();
        if (!scanning && video_busy()) return;
        stage_start_ = host_.now_us();
        if (jobs_.scan_phase == ScanPhase::Files) file_phase();
        else if (jobs_.scan_phase == ScanPhase::Pictures) picture_phase();
        else if (jobs_.scan_phase == ScanPhase::Closing) closing_phase();
        else if (!jobs_.listings.empty()) {
            if (art_checked()) start_scan();
        }
        else if (jobs_.poster_batch && jobs_.measures_in_flight == 0) poster_branch();
        else loudness_branch();
    }

private:
    // Posters and loudness work wait while a video opens, buffers or plays.
    bool video_busy() const {
        if (!app_.session) return false;
        const uint8_t state = app_.session->state_code();
        if (state != 0 && state != 2 && state != 3) return false;
        const auto& streams = app_.session->item()->borrow()->streams;
        return std::ranges::any_of(streams, [](const core::StreamInfo& s) { return s.kind == core::TrackKind::Video; });
    }

    std::expected<std::unique_ptr<demux::ByteSource>, std::string> open(const std::string& path) {
        auto file = app_.open_file(path);
        if (!file) return std::unexpected(std::move(file.error()));
        return std::make_unique<host::FileSource>(std::move(*file));
    }

    void poll() {
        jobs_.tasks.poll_all();
        jobs_.scans_in_flight = jobs_.tasks.size();
    }

    // Before a scan the records of the pictures in use that nothing says are stored or lost,
    // those of a library read from storage, are looked for on a thread, as there may be
    // thousands; the scan makes again those found missing. False while the look goes on.
    bool art_checked() {
        std::future<library::ArtCheck>& check = jobs_.art_check;
        if (!check.valid()) {
            const std::vector<library::ArtKey> keys = library_.unchecked_art();
            if (keys.empty()) return true;
            check = look_for_art(host_.storage.dir(), keys);
        }
        if (check.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        const library::ArtCheck found = check.get();
        library_.take_art_check(found.stored, found.missing);
        return true;
    }

    void start_scan() {
        library::FolderListing listing = std::move(jobs_.listings.front());
        jobs_.listings.pop_front();
        app_.keep_queue_texts();  // the merge drops items whose files are gone
        library::ScanPlan plan = library::merge_scanned_folder(library_, listing.path, listing.label, listing.files);
        jobs_.scan_reads_own_only = take_own_rewrites(listing.path, plan) && library_.scan_counts.removed == 0;
        jobs_.scan_root = plan.root;
        jobs_.scan_label = std::move(listing.label);
        jobs_.audio_queue = {std::make_move_iterator(plan.audio.begin()), std::make_move_iterator(plan.audio.end())};
        jobs_.video_queue = {std::make_move_iterator(plan.videos.begin()), std::make_move_iterator(plan.videos.end())};
        jobs_.scan_total = jobs_.audio_queue.size() + jobs_.video_queue.size();
        jobs_.scan_merged = jobs_.folder_art_expected = jobs_.folder_art_received = 0;
        jobs_.scan_dropped = jobs_.pictures_dropped = false;
        jobs_.last_index_rebuild_us = jobs_.last_scan_save_us = stage_start_;
        jobs_.index_stale = true;
        jobs_.scan_phase = ScanPhase::Files;
        file_phase();
    }

    // The app's own rewrites of the folder that the scan reads are read again after it; true
    // when the scan reads nothing else.
    bool take_own_rewrites(std::string_view root, const library::ScanPlan& plan) {
        const auto own = jobs_.own_rewrites.find(root);
        if (own == jobs_.own_rewrites.end()) return false;
        bool only_own = plan.videos.empty() && !plan.audio.empty();
        for (const ListedFile& file : plan.audio) only_own = own->second.erase(file.rel_path) == 1 && only_own;
        if (own->second.empty()) jobs_.own_rewrites.erase(own);
        return only_own;
    }

    bool room_for_file_task() const {
        return jobs_.scans_in_flight < kMaxFileTasks &&
               waiting(jobs_.scan_inbox) + waiting(jobs_.probe_inbox) <= kMaxWaitingResults;
    }

    // Starts tasks for the queue's files while there is room; a file that cannot be opened
    // gets its failure posted in place of a task.
    template <typename Result, typename MakeTask>
    void start_file_tasks(std::deque<ListedFile>& queue, const Inbox<Result>& inbox, MakeTask make_task) {
        while (room_for_file_task() && !queue.empty()) {
            ListedFile file = std::move(queue.front());
            queue.pop_front();
            auto source = open(file.abs_path);
            if (source) {
                jobs_.tasks.push(make_task(std::move(*source), std::move(file), jobs_.scan_root, inbox));
                ++jobs_.scans_in_flight;
            } else {
                library::post(inbox, Result{std::move(file), jobs_.scan_root,
                                            std::unexpected(demux::DemuxError::source(std::move(source.error())))});
            }
        }
    }

    // Merges the inbox's results until the stage's time is spent; the first always, unless
    // it would wait for the index being built.
    template <typename Result, typename Merge, typename Waits>
    void merge_scan_results(const Inbox<Result>& inbox, Merge merge, Waits waits) {
        std::vector<Result> results = library::take_all(inbox);
        size_t merged = 0;
        while (merged < results.size()) {
            Result& r = results[merged];
            // Every result is of the scanned folder, whose number may have moved since.
            if (!jobs_.scan_dropped && waits(jobs_.scan_root, r.file.rel_path)) break;
            ++merged;
            if (!jobs_.scan_dropped) merge(jobs_.scan_root, r.file, r.outcome);
            ++jobs_.scan_merged;
            jobs_.index_stale = true;
            if (host_.now_us() - stage_start_ > kMergeBudget) break;
        }
        put_back(inbox, results, merged);
    }

    void file_phase() {
        start_file_tasks(jobs_.audio_queue, jobs_.scan_inbox, library::scan_file_task);
        start_file_tasks(jobs_.video_queue, jobs_.probe_inbox, library::video_probe_task);
        poll();
        merge_scan_results(
            jobs_.scan_inbox, [&](const auto&... args) { library_.upsert_scanned_file(args...); },
            [&](uint16_t root, std::string_view path) { return library_.store_waits_for_index(root, path); });
        merge_scan_results(
            jobs_.probe_inbox, [&](const auto&... args) { library_.upsert_scanned_video(args...); },
            [](uint16_t, std::string_view) { return false; });
        const bool all_merged = jobs_.audio_queue.empty() && jobs_.video_queue.empty() && jobs_.scans_in_flight == 0 &&
                                waiting(jobs_.scan_inbox) == 0 && waiting(jobs_.probe_inbox) == 0;
        if (all_merged) start_picture_phase();
        rebuild_index_if_due();
        save_if_due();
    }

    void save_if_due() {
        if (host_.now_us() - jobs_.last_scan_save_us < kScanSaveSpacing) return;
        jobs_.last_scan_save_us = host_.now_us();
        if (library_.index_dirty || library_.videos_dirty) app_.save_library(host_);
    }

    void start_picture_phase() {
        std::vector<library::FolderArtJob> pictures = library_.folders_needing_art();
        jobs_.folder_art_expected = pictures.size();
        jobs_.folder_art_queue = {std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end())};
        start_picture_tasks();
        jobs_.scan_phase = ScanPhase::Pictures;
    }

    // Keeps at most kMaxPictureTasks pictures in the making, and starts none while a few made
    // wait to be merged, so that what waits stays small however slow the frames; the poll
    // starts the new ones' threads.
    void start_picture_tasks() {
        while (jobs_.tasks.size() < kMaxPictureTasks && waiting(jobs_.folder_art_inbox) <= kMaxWaitingResults &&
               !jobs_.folder_art_queue.empty()) {
            library::FolderArtJob job = std::move(jobs_.folder_art_queue.front());
            jobs_.folder_art_queue.pop_front();
            auto source = open(job.picture_path);
            if (source)
                jobs_.tasks.push(library::folder_art_task(std::move(*source), std::move(job.folder), job.root,
                                                          jobs_.folder_art_inbox));
            else library::post(jobs_.folder_art_inbox, library::FolderArtResult{std::move(job.folder), job.root, std::nullopt});
        }
        poll();
    }

    // The pictures come decoded from their tasks' threads; they are merged until the stage's
    // time is spent, the first always.
    void picture_phase() {
        poll();
        const uint64_t received = jobs_.folder_art_received;
        std::vector<library::FolderArtResult> results = library::take_all(jobs_.folder_art_inbox);
        size_t merged = 0;
        while (merged < results.size()) {
            library::FolderArtResult& result = results[merged++];
            if (!jobs_.pictures_dropped) library_.set_folder_art(result.root, result.folder, std::move(result.picture));
            ++jobs_.folder_art_received;
            if (host_.now_us() - stage_start_ > kMergeBudget) break;
        }
        put_back(jobs_.folder_art_inbox, results, merged);
        if (received / kPicturesPerSave != jobs_.folder_art_received / kPicturesPerSave) app_.save_art(host_);
        start_picture_tasks();
        const bool done = jobs_.scans_in_flight == 0 && jobs_.folder_art_queue.empty() &&
                          jobs_.folder_art_received >= jobs_.folder_art_expected && waiting(jobs_.folder_art_inbox) == 0;
        if (done) close_scan();
        else rebuild_index_if_due();
    }

    // Folder pictures are handed out now; the index of a large library is built off the frame
    // and the scan ends on the frame it lands, which forgets the pictures nothing shows.
    void close_scan() {
        library_.settle_scan();
        jobs_.index_stale = false;
        if (library_.tracks.size() < jobs_.close_in_place_below) {
            library_.rebuild_index();
            finish_scan();
            return;
        }
        library_.start_index_build();
        jobs_.scan_phase = ScanPhase::Closing;
    }

    void closing_phase() {
        if (!library_.take_built_index(false)) {
            if (library_.index_build.running()) return;
            library_.rebuild_index();  // a change dropped the build, or it found no thread
        }
        finish_scan();
    }

    // The scan's index is built on a thread of its own and put in place on a later frame.
    void rebuild_index_if_due() {
        library_.take_built_index(false);
        if (!jobs_.index_stale || library_.index_build.running() ||
            host_.now_us() - jobs_.last_index_rebuild_us < kRebuildSpacing)
            return;
        library_.start_index_build();
        jobs_.last_index_rebuild_us = host_.now_us();
        jobs_.index_stale = false;
    }

    void finish_scan() {
        library_.forget_unused_art();
        jobs_.scan_phase = ScanPhase::None;
        refresh_queue_paths();
        app_.save_library(host_);
        if (jobs_.scan_dropped) return;
        const library::ScanCounts& counts = library_.scan_counts;
        if (jobs_.scan_reads_own_only && counts.added == 0 && counts.unreadable == 0) return;
        if (!jobs_.untold) jobs_.untold.emplace();
        *jobs_.untold += counts;
    }

    // Queue entries made from library tracks follow the files to where the scan found them;
    // those without a path of their own find it through the library anyway.
    void refresh_queue_paths() {
        std::vector<std::pair<uint32_t, std::string>> moved;
        for (const player::QueueEntry& entry : app_.queue.entries()) {
            if (app_.queue.path(entry).empty()) continue;
            const library::Track* track = entry.library_id ? library_.track(*entry.library_id) : nullptr;
            if (track && !track->abs_path.empty() && track->abs_path != app_.queue.path(entry)) moved.emplace_back(entry.id, track->abs_path);
        }
        for (auto& [id, path] : moved) app_.queue.set_path(id, std::move(path));
    }

    // One step of a poster or loudness batch: start the next task when none is in flight,
    // poll it for about 4 ms, merge what came, save every so often and at the batch's end.
    template <typename Result, typename MakeTask, typename Merge>
    void batch_step(std::optional<WorkBatch>& batch, BatchKind kind, const Inbox<Result>& inbox, MakeTask make_task,
                    Merge merge) {
        const int64_t branch_start = host_.now_us();
        while (kind.in_flight == 0 && !batch->queue.empty()) {
            library::WorkItem item = std::move(batch->queue.front());
            batch->queue.pop_front();
            auto source = open(item.abs_path);
            if (!source) {
                library::post(inbox, Result{item.id});
                continue;
            }
            jobs_.batch_tasks.push(make_task(std::move(*source), jobs_.decoders, item.id, inbox));
            kind.in_flight = 1;
        }
        poll_for_a_while(kind.in_flight, branch_start);
        for (Result& result : library::take_all(inbox)) {
            merge(result);
            ++batch->done;
            ++batch->since_save;
        }
        if (kind.in_flight != 0 || !batch->queue.empty()) {
            if (batch->since_save < kind.per_save) return;
            batch->since_save = 0;
        } else {
            batch.reset();
        }
        app_.save_library(host_);
    }

    void poll_for_a_while(uint64_t& in_flight, int64_t branch_start) {
        do {
            jobs_.batch_tasks.poll_all();
            in_flight = jobs_.batch_tasks.size();
        } while (in_flight != 0 && host_.now_us() - branch_start <= kPollBudget);
    }

    void poster_branch() {
        if (!jobs_.decoders) {
            jobs_.poster_batch.reset();
            return;
        }
        batch_step(jobs_.poster_batch, {jobs_.posters_in_flight, kPostersPerSave}, jobs_.poster_inbox,
                   library::video_poster_task,
                   [&](library::PosterResult& r) { library_.set_video_poster(r.video_id, std::move(r.poster)); });
    }

    void merge_measurement(const library::LoudnessResult& result) {
        const auto track = std::ranges::lower_bound(library_.tracks, result.track_id, {}, &library::Track::id);
        if (track == library_.tracks.end() || track->id != result.track_id) return;
        if (result.measured) {
            track->track_loudness = result.lufs;
            track->loudness_measured = true;
        } else {
            track->measure_failed = true;
        }
        library_.index_dirty = true;
        ++library_.change_counter;
    }

    void loudness_branch() {
        if (!jobs_.measure_batch) {
            // Switched off while a measurement ran: it still runs to its end and is kept.
            if (jobs_.measures_in_flight == 0) return;
            poll_for_a_while(jobs_.measures_in_flight, host_.now_us());
            for (const library::LoudnessResult& result : library::take_all(jobs_.loudness_inbox)) merge_measurement(result);
            if (jobs_.measures_in_flight == 0) app_.save_library(host_);
            return;
        }
        if (!jobs_.decoders) {
            jobs_.measure_batch.reset();
            return;
        }
        batch_step(jobs_.measure_batch, {jobs_.measures_in_flight, kMeasuresPerSave}, jobs_.loudness_inbox,
                   library::loudness_task, [&](const library::LoudnessResult& r) { merge_measurement(r); });
    }

    App& app_;
    host::DesktopHost& host_;
    library::LibraryJobs& jobs_;
    library::Library& library_;
    int64_t stage_start_ = 0;
};

// The running walks, each since the frame that first saw it.
void follow_walks(std::map<std::string, LibraryStepMarks::WalkWatch>& walks, const host::LibraryRoots& roots, int64_t now) {
    std::map<std::string, LibraryStepMarks::WalkWatch> running;
    for (const std::filesystem::path& folder : roots.walks_running()) {
        const auto seen = walks.find(folder.string());
        running.emplace(folder.string(), seen != walks.end() ? seen->second : LibraryStepMarks::WalkWatch{.since = now});
    }
    walks = std::move(running);
}

// The scans are told once none runs or waits, nor any walk whose listing would start another:
// told sooner, a summary counts the library without the folders still to come. A walk out
// longer than kWalkWait (a network folder that does not answer) holds back nothing: the rest
// is told, and which folders are still waited for; a walk that outlasts every scan is told
// alone.
void tell_finished_scans(App& app, const host::LibraryRoots& roots, int64_t now) {
    library::LibraryJobs& jobs = app.library_jobs;
    auto& walks = app.library_marks.walks;
    follow_walks(walks, roots, now);
    if (jobs.scan_phase != ScanPhase::None || !jobs.listings.empty()) return;
    const bool young = std::ranges::any_of(walks, [&](const auto& walk) { return now - walk.second.since < kWalkWait; });
    if (roots.walks_pending() && (walks.empty() || young)) return;
    const bool untold_walk = std::ranges::any_of(walks, [](const auto& walk) { return !walk.second.told; });
    if (!jobs.untold && !untold_walk) return;
    std::vector<std::string> folders;
    for (auto& [folder, watch] : walks) {
        folders.push_back(folder);
        watch.told = true;
    }
    const std::string still = folders.empty() ? ""
                                              : "Still waiting for the folder" + std::string(folders.size() == 1 ? " " : "s ") +
                                                    and_list(folders) + " to answer.";
    if (!jobs.untold) return app.ui.set_status(still, now);
    const library::ScanCounts counts = *std::exchange(jobs.untold, std::nullopt);
    const auto videos = std::ranges::count(app.library.videos, false, &library::VideoEntry::unreadable);
    std::string text = counts.unreadable != 0
                           ? unreadable_files_text(counts.unreadable)
                           : scan_summary(counts, app.library.index.listing.size(), static_cast<uint64_t>(videos));
    if (!still.empty()) text += (counts.unreadable != 0 ? " " : ". ") + still;
    app.ui.set_status(std::move(text), now, counts.unreadable != 0 ? kUnreadableStatusTime : ui::status_duration_us);
}

}  // namespace

std::string scan_summary(const library::ScanCounts& counts, uint64_t readable_tracks, uint64_t readable_videos) {
    // The counts are of tracks and videos alike: the videos are named beside the tracks.
    std::string items = std::to_string(readable_tracks) + " tracks";
    if (readable_videos != 0) items += " and " + count_label(readable_videos, "video", "videos");
    if (counts.added + counts.updated + counts.removed == 0) return "Library is up to date: " + items;
    return "Library updated: " + items + " (" + std::to_string(counts.added) + " new, " +
           std::to_string(counts.updated) + " changed, " + std::to_string(counts.removed) + " gone)";
}

std::string unreadable_files_text(uint64_t count) {
    const bool one = count == 1;
    return std::to_string(count) + (one ? " file" : " files") + " couldn't be read, so " + (one ? "it is" : "they are") +
           " not in your library. " +
           (one ? "It" : "They") + " may be damaged or in a format Sonderquay doesn't read; everything else was added.";
}

void App::run_library_jobs(host::DesktopHost& host, int64_t now) {
    JobStage(*this, host).run();
    tell_finished_scans(*this, host.roots, now);
}

}  // namespace kwz::app
