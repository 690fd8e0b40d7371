// Loading the library files at start and saving each one that changed. A write that fails
// marks its file changed again, and the saves are tried again at most every 5 s.
#include "kwz-app/src/library_saves.h"

#include <algorithm>
#include <limits>
#include <ranges>

#include "kwz-app/src/lib.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::app {
namespace {

constexpr int64_t retry_spacing = 5'000'000;

using Loader = std::expected<void, std::string> (*)(library::Library&, std::span<const uint8_t>);

// A present file that its reader refuses is copied aside before a later save replaces it.
void keep_if_rejected(const host::Storage& storage, std::string_view key, std::span<const uint8_t> bytes,
                      bool rejected) {
    if (rejected) (void)host::storage::keep_rejected(storage, key, bytes);
}

void load_into(const host::Storage& storage, library::Library& library, std::string_view key, Loader load) {
    const auto bytes = host::storage::read_key(storage, key);
    if (bytes) keep_if_rejected(storage, key, *bytes, !load(library, *bytes));
}

}  // namespace

uint32_t heard_ms(int64_t heard) {
    return static_cast<uint32_t>(std::clamp<int64_t>(heard / 1000, 0, std::numeric_limits<uint32_t>::max()));
}

void App::load_library_files(host::DesktopHost& host) {
    const host::Storage& storage = host.storage;
    if (const auto bytes = host::storage::read_key(storage, library::kIndexKey)) {
        auto loaded = library::load_library_index(*bytes);
        keep_if_rejected(storage, library::kIndexKey, *bytes, !loaded);
        if (loaded) library = std::move(*loaded);
    }
    // The videos are placed by the roots of the index, so they come after it.
    load_into(storage, library, library::kPlaylistsKey, library::load_playlists);
    load_into(storage, library, library::kFavoritesKey, library::load_favorites);
    load_into(storage, library, library::kVideosKey, library::load_videos);
    load_into(storage, library, library::kHistoryKey, library::load_history);
    library_loaded = true;
}

bool App::library_writes_paused(const host::DesktopHost& host) const {
    return library_save_failed_at && host.now_us() - *library_save_failed_at < retry_spacing;
}

bool App::write_library_key(host::DesktopHost& host, std::string_view key, std::span<const uint8_t> bytes) {
    if (host::storage::write_key(host.storage, key, bytes)) return true;
    library_save_failed_at = host.now_us();
    return false;
}

void App::save_library(host::DesktopHost& host) {
    if (library_writes_paused(host)) return;
    bool items_written = false;
    if (library.index_dirty) {
        items_written = true;
        if (!write_library_key(host, library::kIndexKey, library::save_library_index(library))) library.index_dirty = true;
    }
    if (library.videos_dirty) {
        items_written = true;
        if (!write_library_key(host, library::kVideosKey, library::save_videos(library))) library.videos_dirty = true;
    }
    if (items_written) save_art(host);
    save_playlists(host);
    save_favorites(host);
    if (library.history_dirty) save_history(host);
}

void App::save_art(host::DesktopHost& host) {
    if (library_writes_paused(host)) return;
    std::vector<std::pair<library::ArtKey, library::Thumbnail>> unsaved;
    for (auto& [key, thumbnail] : library.take_unsaved_art())
        if (!write_library_key(host, library::art_storage_key(key), library::thumbnail_record(thumbnail)))
            unsaved.emplace_back(key, std::move(thumbnail));
    library::ImageCache& cache = library.image_cache;
    std::vector<library::ArtKey> dropped;
    for (const library::ArtKey key : std::exchange(cache.dropped, {})) {
        // A picture used again since it was dropped (a rescan while saves were paused) keeps
        // the record just written for it.
        if (cache.holds(key)) continue;
        if (!write_library_key(host, library::art_storage_key(key), {})) dropped.push_back(key);
    }
    // What could not be written waits for the next save; an unsaved picture is never evicted.
    for (auto& [key, thumbnail] : unsaved) {
        cache.insert(key, std::move(thumbnail));
        cache.unsaved.insert(key);
    }
    std::ranges::move(dropped, std::back_inserter(cache.dropped));
}

void App::save_favorites(host::DesktopHost& host) {
    if (!library.favorites_dirty || library_writes_paused(host)) return;
    if (!write_library_key(host, library::kFavoritesKey, library::save_favorites(library)))
        library.favorites_dirty = true;
}

void App::save_playlists(host::DesktopHost& host) {
    if (!library.playlists_dirty || library_writes_paused(host)) return;
    if (!write_library_key(host, library::kPlaylistsKey, library::save_playlists(library)))
        library.playlists_dirty = true;
}

void App::save_history(host::DesktopHost& host) {
    // Marked, so that a paused or failed write is made by the next save.
    library.history_dirty = true;
    if (library_writes_paused(host)) return;
    if (write_library_key(host, library::kHistoryKey, library::save_history(library))) return;
    library.history_dirty = true;
}

void App::save_history_if_changed(host::DesktopHost& host) {
    if (play_tracker.history_row) {
        const auto plays = std::views::reverse(library.plays);
        const auto it = std::ranges::find(plays, *play_tracker.history_row, &library::Play::seq);
        const uint32_t ms = heard_ms(play_tracker.heard);
        if (it != plays.end() && (it->listened_ms != ms || it->finished != play_tracker.finished)) {
            it->listened_ms = ms;
            it->finished = play_tracker.finished;
            library.history_dirty = true;
        }
    }
    if (library.history_dirty) save_history(host);
}

void App::retry_library_saves(host::DesktopHost& host) {
    if (!library_save_failed_at || library_writes_paused(host)) return;
    library_save_failed_at.reset();
    save_library(host);
    if (!library.image_cache.unsaved.empty() || !library.image_cache.dropped.empty()) save_art(host);
}

}  // namespace kwz::app
