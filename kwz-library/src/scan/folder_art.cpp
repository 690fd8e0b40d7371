// Folder pictures: which folder's picture a track shows, which pictures are worth reading,
// and the close of a scan that hands them out.
#include <algorithm>
#include <unordered_set>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {
namespace {

// Tracks that show a folder picture rather than a cover of their own.
bool shows_folder_art(const Track& t) { return !t.has_own_art && !t.unreadable; }

using Folders = std::map<FolderKey, FolderEntry>;

// The entry of `key`'s folder, else of the nearest folder above it in the root; `key` is
// shortened on the way.
Folders::const_iterator find_art_folder(const Folders& folders, FolderKey& key) {
    for (;;) {
        if (const auto it = folders.find(key); it != folders.end()) return it;
        if (key.second.empty()) return folders.end();
        key.second.resize(path_folder(key.second).size());
    }
}

// The folder entries whose pictures tracks, visited in list order, show. An album's tracks
// mostly sit side by side in one folder, whose entry is found once.
class ArtFolders {
public:
    explicit ArtFolders(const Library& library) : library_(library) {}

    const FolderKey* key_of(const Track& t) {
        if (!last_ || last_->root != t.root || path_folder(last_->rel_path) != path_folder(t.rel_path)) {
            // The key's text keeps its room from folder to folder.
            scratch_.first = t.root;
            scratch_.second.assign(path_folder(t.rel_path));
            const auto it = find_art_folder(library_.folders, scratch_);
            const bool found = it != library_.folders.end();
            key_ = found ? &it->first : nullptr;
            art_ = found ? it->second.art : 0;
        }
        last_ = &t;
        return key_;
    }

    // Gives a track that shows a folder picture the one it shows now; true when that changed.
    bool hand_out(Track& t) {
        if (!shows_folder_art(t)) return false;
        key_of(t);
        return std::exchange(t.art, art_) != art_;
    }

private:
    const Library& library_;
    const Track* last_ = nullptr;
    const FolderKey* key_ = nullptr;
    ArtKey art_ = 0;
    FolderKey scratch_;
};

bool in_or_below(const std::unordered_set<std::string_view>& folders, std::string_view folder) {
    for (;;) {
        if (folders.contains(folder)) return true;
        if (folder.empty()) return false;
        folder = path_folder(folder);
    }
}

// The positions of the tracks with these ascending ids; ids no track has any more are left
// out. Each search starts where the last ended, so a run of new tracks costs a step each.
std::vector<size_t> positions_of(std::span<const Track> tracks, std::span<const uint32_t> ids) {
    std::vector<size_t> positions;
    size_t from = 0;
    for (const uint32_t id : ids) {
        size_t to = from;
        for (size_t step = 1; to < tracks.size() && tracks[to].id < id; step *= 2) {
            from = to + 1;
            to += step;
        }
        const auto end = tracks.begin() + static_cast<ptrdiff_t>(std::min(to, tracks.size()));
        const auto it = std::ranges::lower_bound(tracks.begin() + static_cast<ptrdiff_t>(from), end, id, {}, &Track::id);
        from = static_cast<size_t>(it - tracks.begin());
        if (it != tracks.end() && it->id == id) positions.push_back(from);
    }
    return positions;
}

// The tracks whose folder picture this scan may have changed, by position: the ones it
// stored, and those in or below a folder whose entry changed. The index holds every other
// track by folder; tracks added since it was built are among the stored ones.
std::vector<size_t> tracks_to_settle(const Library& library) {
    std::vector<uint32_t> ids = library.scan_stored_tracks;
    std::map<uint16_t, std::unordered_set<std::string_view>> changed;
    for (const auto& [root, folder] : library.scan_changed_folders) changed[root].insert(folder);
    const auto& by_folder = library.index.tracks_by_folder;
    for (const auto& [root, folders] : changed)
        for (auto it = by_folder.lower_bound({root, {}}); it != by_folder.end() && it->first.first == root; ++it)
            if (in_or_below(folders, it->first.second)) ids.insert(ids.end(), it->second.begin(), it->second.end());
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return positions_of(library.tracks, ids);
}

}  // namespace

const FolderKey* Library::art_folder_of(const Track& track) const {
    FolderKey key{track.root, std::string(path_folder(track.rel_path))};
    const auto it = find_art_folder(folders, key);
    return it == folders.end() ? nullptr : &it->first;
}

std::vector<FolderArtJob> Library::folders_needing_art() const {
    const auto unread = [](const auto& folder) { return !folder.second.art_done && !folder.second.picture_path.empty(); };
    if (std::ranges::none_of(folders, unread)) return {};
    std::unordered_set<const FolderKey*> shown;
    ArtFolders art_folders(*this);
    const FolderKey* last = nullptr;
    for (const Track& t : tracks) {
        if (!shows_folder_art(t)) continue;
        const FolderKey* key = art_folders.key_of(t);
        if (key && key != last) shown.insert(key);
        last = key;
    }
    std::vector<FolderArtJob> jobs;
    for (const auto& folder : folders) {
        if (!unread(folder) || !shown.contains(&folder.first)) continue;
        const auto& [key, entry] = folder;
        jobs.push_back({.folder = key.second, .picture_path = entry.picture_path, .root = key.first, .size = entry.size});
    }
    return jobs;
}

void Library::set_folder_art(uint16_t root, std::string_view folder, std::optional<std::span<const uint8_t>> bytes) {
    const ArtKey key = bytes ? intern_cover_art(*this, *bytes) : 0;
    const auto it = folders.find(FolderKey{root, std::string(folder)});
    if (it == folders.end()) return;
    it->second.art = key;
    it->second.art_done = true;
    scan_changed_folders.insert(it->first);
    ++scan_counts.folder_art;
    index_dirty = true;
}

void Library::finish_scan() {
    settle_scan();
    rebuild_index();
    forget_unused_art();
}

void Library::settle_scan() {
    index_build.cancel();  // it reads the tracks changed here; the next build replaces it
    ArtFolders art_folders(*this);
    for (const size_t at : tracks_to_settle(*this))
        if (art_folders.hand_out(tracks[at])) index_dirty = true;
    scan_stored_tracks.clear();
    scan_changed_folders.clear();
    // Freeing a large scan's path maps would cost the frame; the next index build does it.
    index_build.retire(std::exchange(track_paths, {}), std::exchange(video_paths, {}));
}

void Library::hand_out_folder_art() {
    ArtFolders art_folders(*this);
    for (Track& t : tracks)
        if (art_folders.hand_out(t)) index_dirty = true;
}

std::vector<WorkItem> Library::tracks_to_measure() const {
    std::vector<WorkItem> items;
    for (const Track& t : tracks)
        if (!t.unreadable && !t.track_loudness && !t.measure_failed && !t.abs_path.empty())
            items.push_back({t.id, t.abs_path});
    return items;
}

bool Library::apply_tag_edit(uint32_t id, const TagChanges& changes) {
    const auto it = std::ranges::lower_bound(tracks, id, {}, &Track::id);
    if (it == tracks.end() || it->id != id) return false;
    index_build.cancel();  // built without this edit; the rebuild below replaces it
    for (auto [field, text] : {std::pair{&Track::title, &changes.title}, {&Track::artist, &changes.artist},
                               {&Track::album, &changes.album}, {&Track::album_artist, &changes.album_artist},
                               {&Track::genre, &changes.genre}})
        if (*text) (*it).*field = **text;
    for (auto [field, number] : {std::pair{&Track::track_no, &changes.track_no}, {&Track::track_total, &changes.track_total},
                                 {&Track::disc_no, &changes.disc_no}, {&Track::disc_total, &changes.disc_total}})
        if (*number) (*it).*field = **number;
    if (changes.year) it->year = *changes.year;
    index_dirty = true;
    rebuild_index();
    return true;
}

}  // namespace kwz::library
