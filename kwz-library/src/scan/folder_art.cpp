// Folder pictures: which folder's picture a track shows, which pictures are worth reading,
// and the close of a scan that hands them out.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {
namespace {

// Tracks that show a folder picture rather than a cover of their own.
bool shows_folder_art(const Track& t) { return !t.has_own_art && !t.unreadable; }

// The folder entries whose pictures tracks, visited in list order, show. An album's tracks
// mostly sit side by side in one folder, whose entry is found once; a scan's tracks come
// mixed, so what is found for the folders above a track's own is kept for the next.
class ArtFolders {
public:
    explicit ArtFolders(const Library& library) : library_(library) {}

    const FolderKey* key_of(const Track& t) {
        if (!last_ || last_->root != t.root || path_folder(last_->rel_path) != path_folder(t.rel_path))
            shown_ = found_in(t.root, path_folder(t.rel_path));
        last_ = &t;
        return shown_.key;
    }

    // Gives a track that shows a folder picture the one it shows now; true when that changed.
    bool hand_out(Track& t) {
        if (!shows_folder_art(t)) return false;
        key_of(t);
        return std::exchange(t.art, shown_.art) != shown_.art;
    }

private:
    struct Found {
        const FolderKey* key = nullptr;
        ArtKey art = 0;
    };
    using Folder = std::pair<uint16_t, std::string_view>;  // views into the tracks' paths
    struct FolderHash {
        size_t operator()(const Folder& f) const { return std::hash<std::string_view>{}(f.second) ^ f.first; }
    };

    // The entry of the folder, else of the nearest folder above it in the root.
    Found found_in(uint16_t root, std::string_view folder) {
        // The key's text keeps its room from folder to folder.
        scratch_.first = root;
        scratch_.second.assign(folder);
        if (const auto entry = library_.folders.find(scratch_); entry != library_.folders.end())
            return {&entry->first, entry->second.art};
        return folder.empty() ? Found{} : found_above(root, path_folder(folder));
    }

    // The same for a folder with folders below it, found once.
    Found found_above(uint16_t root, std::string_view folder) {
        const auto [it, fresh] = above_.try_emplace({root, folder});
        Found& found = it->second;  // stays in place as more are added
        if (fresh) found = found_in(root, folder);
        return found;
    }

    const Library& library_;
    const Track* last_ = nullptr;
    Found shown_;
    std::unordered_map<Folder, Found, FolderHash> above_;
    FolderKey scratch_;
};

// Adds the ids the index holds in `folder` or below it. The folders below sit together in
// the index's order, all starting with the folder's path and "/".
void add_ids_in_or_below(const Library& library, const FolderKey& folder, std::vector<uint32_t>& ids) {
    const auto& by_folder = library.index.tracks_by_folder;
    const auto add = [&](const auto& entry) { ids.insert(ids.end(), entry.second.begin(), entry.second.end()); };
    const auto& [root, path] = folder;
    const auto own = path.empty() ? by_folder.end() : by_folder.find(folder);  // "" is among those below
    if (own != by_folder.end()) add(*own);
    const std::string below = path.empty() ? path : path + "/";
    for (auto it = by_folder.lower_bound({root, below});
         it != by_folder.end() && it->first.first == root && it->first.second.starts_with(below); ++it)
        add(*it);
}

// The positions of the tracks with these ids; ids no track has any more are left out. Each
// search starts where the last ended, so a run of new tracks costs a step each.
std::vector<size_t> positions_of(std::span<const Track> tracks, std::vector<uint32_t> ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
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
    for (const FolderKey& folder : library.scan_changed_folders) add_ids_in_or_below(library, folder, ids);
    return positions_of(library.tracks, std::move(ids));
}

bool unread(const FolderEntry& entry) { return !entry.art_done && !entry.picture_path.empty(); }

// The tracks that may show the picture of a folder not read yet, by position: those the index
// holds in or below such a folder, and the stored ones it does not list (which may be new).
std::vector<size_t> tracks_under_unread(const Library& library) {
    std::vector<uint32_t> ids;
    for (const auto& [key, entry] : library.folders)
        if (unread(entry)) add_ids_in_or_below(library, key, ids);
    for (const uint32_t id : library.scan_stored_tracks)
        if (!library.index.album_position_of(id)) ids.push_back(id);
    return positions_of(library.tracks, std::move(ids));
}

}  // namespace

const FolderKey* Library::art_folder_of(const Track& track) const { return ArtFolders(*this).key_of(track); }

std::vector<FolderArtJob> Library::folders_needing_art() const {
    if (std::ranges::none_of(folders, [](const auto& folder) { return unread(folder.second); })) return {};
    std::unordered_set<const FolderKey*> shown;
    ArtFolders art_folders(*this);
    const FolderKey* last = nullptr;
    for (const size_t at : tracks_under_unread(*this)) {
        const Track& t = tracks[at];
        if (!shows_folder_art(t)) continue;
        const FolderKey* key = art_folders.key_of(t);
        if (key && key != last) shown.insert(key);
        last = key;
    }
    std::vector<FolderArtJob> jobs;
    for (const auto& folder : folders) {
        if (!unread(folder.second) || !shown.contains(&folder.first)) continue;
        const auto& [key, entry] = folder;
        jobs.push_back({.folder = key.second, .picture_path = entry.picture_path, .root = key.first, .size = entry.size});
    }
    return jobs;
}

void Library::set_folder_art(uint16_t root, std::string_view folder, std::optional<KeyedThumbnail> picture) {
    const ArtKey key = picture ? intern_thumbnail(*this, picture->key, std::move(picture->thumbnail)) : 0;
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
