// The application's per-frame library work, in a fixed order of stages.
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "kwz-app/src/lib.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::app {
namespace {

// Microseconds of a stored resume position, when the record is one.
std::optional<int64_t> stored_position(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes || bytes->size() != 8) return std::nullopt;
    int64_t ms = 0;
    std::memcpy(&ms, bytes->data(), 8);  // little-endian on every target
    int64_t us = 0;
    if (__builtin_mul_overflow(ms, int64_t{1000}, &us)) return ms < 0 ? INT64_MIN : INT64_MAX;
    return us;
}

}  // namespace

bool worth_merging(const host::LibraryRoots& roots, const host::RootListing& listing) {
    if (!listing.readable) return false;
    const auto folders = roots.folders();
    return std::ranges::any_of(folders, [&](const auto& folder) { return host::root_key(folder) == listing.key; });
}

library::FolderListing folder_listing(host::RootListing listing) {
    library::FolderListing out{.path = std::move(listing.key), .label = std::move(listing.name)};
    out.files.reserve(listing.files.size());
    for (host::ListedFile& file : listing.files)
        out.files.push_back({std::move(file.path), std::move(file.rel), file.size, file.mtime_ms});
    return out;
}

uint64_t video_fingerprint(const std::vector<library::VideoEntry>& videos) {
    uint64_t value = videos.size();
    for (const library::VideoEntry& video : videos)
        value = std::rotl(value, 7) ^ video.id ^ std::rotl(static_cast<uint64_t>(video.duration), 21) ^
                video.rel_path.size();
    return value;
}

void App::library_step(host::DesktopHost& host, int64_t now) {
    if (!library_loaded) {
        library_loaded = true;
        load_library_files(host);
        // The lists the pages show are made on a thread from now, rather than on the frame a
        // page is first opened on.
        library.start_first_lists_build();
    }
    while (auto listing = host.roots.poll_walks()) {
        if (!listing->cut_short.empty()) tell_library_problem(cut_short_text(listing->cut_short), now);
        if (worth_merging(host.roots, *listing) && !removal_requested(listing->key))
            library_jobs.listings.push_back(folder_listing(std::move(*listing)));
    }
    if (library_loaded) {
        request_library_work();
        if (library_jobs.idle()) rebuild_resume_fractions(host);
    }
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(host.wall_clock().time_since_epoch()).count();
    library.now_secs = std::max<int64_t>(wall, 0);
    library.day_offset_secs = 0;
    if (library_loaded) track_listening(host, now);
    run_library_jobs(host, now);
    keep_library_notice(now);
    update_library_activity();
    save_thumbnails_over_budget(host);
    load_thumbnails(host);
    import_picked_files(host, now);
    step_tag_edit(host, now);
    // After the items change, the long lists (History's rows, the Tracks orders, search
    // results, favourites) are made on a thread and the pages show those before until they
    // land here.
    library.lists_on_thread = true;
    library.take_built_lists(false);
}

// A folder removed this frame is still among the host's until it carries the request out.
bool App::removal_requested(std::string_view root) const {
    return std::ranges::any_of(host_requests, [&](const host::HostRequest& request) {
        const auto* remove = std::get_if<host::request::RemoveLibraryFolder>(&request);
        return remove && remove->root == root;
    });
}

void App::save_thumbnails_over_budget(host::DesktopHost& host) {
    // Unsaved pictures are never evicted; once written they may be.
    const library::ImageCache& cache = library.image_cache;
    if (cache.total_bytes > cache.limit() && !cache.unsaved.empty()) save_art(host);
}

void App::load_thumbnails(const host::DesktopHost& host) {
    size_t read = 0;
    for (const library::ArtKey key : library.art_keys_to_load()) {
        if (read == kThumbnailsPerFrame) break;
        if (library.image_cache.lost.contains(key)) continue;
        ++read;
        const auto bytes = host::storage::read_key(host.storage, library::art_storage_key(key));
        auto thumbnail = bytes && !bytes->empty() ? library::load_thumbnail(*bytes) : std::nullopt;
        if (!thumbnail) {
            // Missing or damaged: not asked for again, and made again by the next scan.
            library.image_cache.lose(key);
            continue;
        }
        library.image_cache.insert(key, std::move(*thumbnail));
        library.image_cache.evict();
        ++library.change_counter;
        ++library.thumbnail_loads;
    }
}

void App::request_library_work() {
    library::LibraryJobs& jobs = library_jobs;
    LibraryStepMarks& marks = library_marks;
    const bool on = audio_settings.auto_level;
    // Lists landing from a thread change nothing this work looks at.
    const uint64_t changes = library.change_counter - library.lists_landings;
    if (on != marks.last_auto_level) {
        marks.last_auto_level = on;
        marks.measure_requested_at = changes;
        if (on) jobs.queue_measurements(library.tracks_to_measure());
        else jobs.measure_batch.reset();
    } else if (on && changes != marks.measure_requested_at && jobs.idle()) {
        marks.measure_requested_at = changes;
        jobs.queue_measurements(library.tracks_to_measure());
    }
    if (changes != marks.posters_requested_at && jobs.idle()) {
        marks.posters_requested_at = changes;
        jobs.queue_posters(library.videos_needing_posters());
    }
}

void App::rebuild_resume_fractions(const host::DesktopHost& host) {
    const uint64_t fingerprint = video_fingerprint(library.videos);
    if (library_marks.video_fingerprint == fingerprint) return;
    library_marks.video_fingerprint = fingerprint;
    std::map<uint32_t, float> fractions;
    for (const library::VideoEntry& video : library.videos) {
        if (video.unreadable || video.duration < 1) continue;
        const std::string key = "resume:" + std::string(library::path_file_name(video.rel_path));
        const auto position = stored_position(stored_resume(host, key));
        if (!position) continue;
        if (const auto fraction = resume_fraction(*position, video.duration)) fractions.emplace(video.id, *fraction);
    }
    resume_marks = std::move(fractions);
}

void App::update_library_activity() {
    const library::LibraryJobs& jobs = library_jobs;
    if (jobs.scan_phase != library::ScanPhase::None)
        library_activity = LibraryActivity{.text = jobs.scan_label, .done = jobs.scan_merged, .total = jobs.scan_total};
    else if (jobs.poster_batch)
        library_activity =
            LibraryActivity{.text = {}, .done = jobs.poster_batch->done, .total = jobs.poster_batch->total, .posters = true};
    else if (jobs.measure_batch)
        library_activity =
            LibraryActivity{.text = {}, .done = jobs.measure_batch->done, .total = jobs.measure_batch->total, .measuring = true};
    else library_activity.reset();
    // While work goes on the host wakes the frame sooner.
    if (library_activity) activity = Activity{library_activity->text, library_activity->done, library_activity->total};
    else activity.reset();
}

}  // namespace kwz::app
