// One walk of a root against the library: what is new, changed, unchanged or gone.
#include <algorithm>
#include <unordered_map>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {
namespace {

// The root's index, and whether it was added now.
std::pair<uint16_t, bool> root_index(Library& library, std::string_view path, std::string_view label) {
    auto it = std::ranges::find(library.roots, path, &LibraryRoot::path);
    const bool added = it == library.roots.end();
    if (added) {
        library.roots.push_back({.path = std::string(path)});
        library.index_dirty = true;
        it = library.roots.end() - 1;
    }
    it->present = true;
    it->label = label;
    return {static_cast<uint16_t>(it - library.roots.begin()), added};
}

// rel_path to position of the root's items; what is left after the walk has vanished.
using PathPositions = std::unordered_map<std::string_view, size_t>;

template <typename T>
PathPositions items_by_path(const std::vector<T>& items, uint16_t root) {
    PathPositions map;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].root == root) map.try_emplace(items[i].rel_path, i);
    return map;
}

// A track whose own cover's thumbnail is lost is read again for it, though unchanged. A video
// an older build stored has a length taken from its stored times: it is read again once.
bool read_again(const Track& track, const ImageCache& cache) {
    return track.has_own_art && cache.lost.contains(track.art);
}
bool read_again(const VideoEntry& video, const ImageCache&) { return !video.unreadable && !video.on_item_timeline; }

// Refreshes a known item's path; true when the file needs reading again.
template <typename T>
bool needs_reading(PathPositions& known, std::vector<T>& items, const ImageCache& cache,
                   const ListedFile& file, ScanCounts& counts) {
    const auto it = known.find(file.rel_path);
    if (it == known.end()) return true;
    T& item = items[it->second];
    known.erase(it);
    item.abs_path = file.abs_path;
    if (item.size == file.size && item.mtime == file.mtime && !read_again(item, cache)) {
        ++counts.unchanged;
        return false;
    }
    return true;
}

template <typename T>
size_t remove_vanished(std::vector<T>& items, const PathPositions& vanished) {
    if (vanished.empty()) return 0;
    std::vector<bool> gone(items.size());
    for (const auto& [path, at] : vanished) gone[at] = true;
    size_t at = 0;
    std::erase_if(items, [&](const T&) { return gone[at++]; });
    return vanished.size();
}

struct Candidate {
    uint8_t rank;
    const ListedFile* file;
};

// Keeps what was made of a folder's picture while the picture file stays the same; every
// other entry that comes or goes is noted for the close of the scan.
void replace_folder_entries(Library& library, uint16_t root, const std::map<std::string_view, Candidate>& candidates) {
    auto& folders = library.folders;
    const auto first = folders.lower_bound({root, {}});
    const auto last = root == UINT16_MAX ? folders.end() : folders.lower_bound({uint16_t(root + 1), {}});
    std::map<FolderKey, FolderEntry> old;
    for (auto it = first; it != last;) old.insert(folders.extract(it++));
    for (const auto& [folder, candidate] : candidates) {
        const ListedFile& file = *candidate.file;
        FolderKey key{root, std::string(folder)};
        const auto kept = old.find(key);
        FolderEntry entry{.picture = file.rel_path, .size = file.size, .mtime = file.mtime};
        if (kept != old.end() && kept->second.picture == file.rel_path && kept->second.size == file.size &&
            kept->second.mtime == file.mtime) {
            entry = std::move(kept->second);
            old.erase(kept);
            // A picture whose thumbnail is lost is read again.
            if (library.image_cache.lost.contains(entry.art)) entry.art_done = false;
        } else {
            library.scan_changed_folders.insert(key);
        }
        entry.picture_path = file.abs_path;
        folders.emplace(std::move(key), std::move(entry));
    }
    for (const auto& gone : old) library.scan_changed_folders.insert(gone.first);
}

// A poster whose thumbnail is lost is made again, as for a new video.
void remake_lost_posters(Library& library, uint16_t root) {
    for (VideoEntry& video : library.videos) {
        if (video.root != root || !library.image_cache.lost.contains(video.poster)) continue;
        video.poster = 0;
        library.videos_dirty = true;
    }
}

}  // namespace

ScanPlan merge_scanned_folder(Library& library, std::string_view root_path, std::string_view label,
                              std::span<const ListedFile> files) {
    library.index_build.cancel();  // it reads the tracks this removes and refreshes
    const auto [root, added] = root_index(library, root_path, label);
    ScanCounts& counts = library.scan_counts;
    counts = {};
    // A root added now has no items: looking for them would visit every item of the others.
    auto known_tracks = added ? PathPositions{} : items_by_path(library.tracks, root);
    auto known_videos = added ? PathPositions{} : items_by_path(library.videos, root);
    ScanPlan plan{.root = root};
    std::map<std::string_view, Candidate> candidates;  // by folder
    for (const ListedFile& file : files) {
        const std::string_view name = path_file_name(file.rel_path);
        if (is_audio_file_name(name)) {
            if (needs_reading(known_tracks, library.tracks, library.image_cache, file, counts)) plan.audio.push_back(file);
        } else if (is_video_file_name(name)) {
            if (needs_reading(known_videos, library.videos, library.image_cache, file, counts)) plan.videos.push_back(file);
        } else if (const auto rank = folder_picture_rank(name); rank && file.size <= kMaxFolderPictureBytes) {
            const auto [it, inserted] = candidates.try_emplace(path_folder(file.rel_path), Candidate{*rank, &file});
            if (!inserted && *rank < it->second.rank) it->second = {*rank, &file};
        }
    }
    counts.removed = remove_vanished(library.tracks, known_tracks);
    if (counts.removed > 0) library.index_dirty = true;
    const size_t videos_removed = remove_vanished(library.videos, known_videos);
    counts.removed += videos_removed;
    if (videos_removed > 0) library.videos_dirty = true;
    replace_folder_entries(library, root, candidates);
    remake_lost_posters(library, root);
    return plan;
}

}  // namespace kwz::library
