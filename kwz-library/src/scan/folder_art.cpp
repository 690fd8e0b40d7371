// Folder pictures: which folder's picture a track shows, which pictures are worth reading,
// and the close of a scan that hands them out and forgets pictures nothing shows.
#include <algorithm>
#include <unordered_set>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {
namespace {

// Tracks that show a folder picture rather than a cover of their own.
bool shows_folder_art(const Track& t) { return !t.has_own_art && !t.unreadable; }

}  // namespace

const FolderKey* Library::art_folder_of(const Track& track) const {
    FolderKey key{track.root, std::string(path_folder(track.rel_path))};
    for (;;) {
        if (const auto it = folders.find(key); it != folders.end()) return &it->first;
        if (key.second.empty()) return nullptr;
        key.second.resize(path_folder(key.second).size());
    }
}

std::vector<FolderArtJob> Library::folders_needing_art() const {
    std::unordered_set<const FolderKey*> shown;
    for (const Track& t : tracks)
        if (shows_folder_art(t))
            if (const FolderKey* key = art_folder_of(t)) shown.insert(key);
    std::vector<FolderArtJob> jobs;
    for (const auto& [key, entry] : folders) {
        if (entry.art_done || entry.picture_path.empty() || !shown.contains(&key)) continue;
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
    ++scan_counts.folder_art;
    index_dirty = true;
}

void Library::finish_scan() {
    settle_scan();
    rebuild_index();
}

void Library::settle_scan() {
    index_build.cancel();  // it reads the tracks changed here; the next build replaces it
    // An album's tracks mostly sit side by side in one folder, whose picture is found once.
    const Track* last = nullptr;
    ArtKey art = 0;
    for (Track& t : tracks) {
        if (!shows_folder_art(t)) continue;
        if (!last || last->root != t.root || path_folder(last->rel_path) != path_folder(t.rel_path)) {
            const FolderKey* key = art_folder_of(t);
            art = key ? folders.find(*key)->second.art : 0;
        }
        last = &t;
        if (art != t.art) {
            t.art = art;
            index_dirty = true;
        }
    }
    const std::set<ArtKey> in_use = referenced_art_keys();
    std::vector<ArtKey> unused;
    for (const auto& [key, picture] : image_cache.pictures)
        if (!in_use.contains(key)) unused.push_back(key);
    for (const ArtKey key : image_cache.stored_only)
        if (!in_use.contains(key)) unused.push_back(key);
    for (const ArtKey key : unused) image_cache.drop(key);
    // A folder picture no track shows any more is forgotten with its thumbnail, so a track
    // added to the folder later has it read again.
    for (auto& [key, entry] : folders) {
        if (entry.art == 0 || in_use.contains(entry.art)) continue;
        entry.art = 0;
        entry.art_done = false;
        index_dirty = true;
    }
    track_paths.clear();
    video_paths.clear();
}

std::set<ArtKey> Library::referenced_art_keys() const {
    std::set<ArtKey> keys;
    for (const Track& t : tracks)
        if (t.art != 0) keys.insert(t.art);
    for (const VideoEntry& v : videos)
        if (v.poster != 0) keys.insert(v.poster);
    return keys;
}

const std::set<ArtKey>& Library::referenced_art() const {
    return derived.referenced_art.get(data_generation(), [&] { return referenced_art_keys(); });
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
