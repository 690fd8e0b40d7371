/*
 * Runs one index build at a time on a worker thread that fills a result only it touches until
 * joined. Starting, taking and cancelling all join the previous worker first, so a joinable thread
 * is what marks a build as running. The finish flag only lets a caller poll or wait without
 * joining.
 */
#include "kwz-library/src/index/index_build.h"

#include <system_error>

#include "kwz-library/src/index/sort.h"

namespace kwz::library {

IndexBuild& IndexBuild::operator=(const IndexBuild& other) {
    if (this != &other) cancel();
    return *this;
}

// Both workers are joined, as each writes through its own object's pointer and reads tracks the
// move may replace.
IndexBuild& IndexBuild::operator=(IndexBuild&& other) noexcept {
    cancel();
    other.cancel();
    return *this;
}

void IndexBuild::start(std::span<const Track> tracks) {
    cancel();
    done_.store(false, std::memory_order_relaxed);
    try {
        worker_ = std::thread([this, tracks, retired = std::move(retired_), paths = std::move(retired_paths_)]() mutable {
            // Emptied here so that freeing the old index and path maps costs this thread, not the
            // caller.
            retired = {};
            paths = {};
            built_.index = build_index(tracks);
            built_.title_ranks = title_ranks(built_.index);
            built_.artist_album_ranks = artist_album_ranks(built_.index, tracks);
            built_.orders = track_only_orders(built_.index, tracks, built_.title_ranks, built_.artist_album_ranks);
            built_.track_art = track_art_keys(tracks);
            built_.track_count = tracks.size();
            // Stored last: the release pairs with the acquiring loads, and waiters wake only after
            // it.
            done_.store(true, std::memory_order_release);
            done_.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: nothing runs, and the index waits for a rebuild.
    }
}

std::optional<BuiltIndex> IndexBuild::take(bool wait) {
    if (!running() || (!wait && !done_.load(std::memory_order_acquire))) return std::nullopt;
    worker_.join();
    // Leaves an empty result for the next build to fill.
    return std::exchange(built_, {});
}

void IndexBuild::cancel() {
    if (!running()) return;
    worker_.join();
    built_ = {};
}

}  // namespace kwz::library
