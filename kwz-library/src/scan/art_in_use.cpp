// The pictures in use, and forgetting those nothing shows any more.
#include <algorithm>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {

std::set<ArtKey> track_art_keys(std::span<const Track> tracks) {
    // An album's tracks mostly share a picture and sit side by side: a run adds its key once.
    std::vector<ArtKey> keys;
    for (const Track& t : tracks)
        if (t.art != 0 && (keys.empty() || keys.back() != t.art)) keys.push_back(t.art);
    std::ranges::sort(keys);
    return {keys.begin(), std::ranges::unique(keys).begin()};
}

std::set<ArtKey> Library::referenced_art_keys() const { return referenced_art_keys(track_art_keys(tracks), tracks.size()); }

std::set<ArtKey> Library::referenced_art_keys(std::set<ArtKey> known, size_t tracks_from) const {
    for (size_t i = tracks_from; i < tracks.size(); ++i)
        if (tracks[i].art != 0) known.insert(tracks[i].art);
    for (const VideoEntry& v : videos)
        if (v.poster != 0) known.insert(v.poster);
    return known;
}

const std::set<ArtKey>& Library::referenced_art() const {
    return derived.referenced_art.get(items_generation(), [&] { return referenced_art_keys(); });
}

void Library::forget_unused_art() {
    const std::set<ArtKey>& in_use = referenced_art();
    std::vector<ArtKey> unused;
    for (const auto& [key, picture] : image_cache.pictures)
        if (!in_use.contains(key)) unused.push_back(key);
    for (const std::set<ArtKey>* keys : {&image_cache.stored_only, &image_cache.lost})
        for (const ArtKey key : *keys)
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
}

std::vector<ArtKey> Library::unchecked_art() const {
    std::vector<ArtKey> keys;
    for (const ArtKey key : referenced_art())
        if (!image_cache.knows(key)) keys.push_back(key);
    return keys;
}

void Library::take_art_check(std::span<const ArtKey> stored, std::span<const ArtKey> missing) {
    for (const ArtKey key : stored)
        if (!image_cache.knows(key)) image_cache.stored_only.insert(key);
    for (const ArtKey key : missing)
        if (!image_cache.knows(key)) image_cache.lose(key);
}

}  // namespace kwz::library
