/*
 * Answers lookups in the library by id and by path: halving over the id-ordered tracks and videos,
 * and maps from id to list position for albums and artists. Those positions fit only the lists
 * they were built with, so map and list have to be replaced together. The pointers handed out lead
 * into the library's own vectors and do not outlast a change that moves or removes the items.
 */
#include "kwz-library/src/index/model.h"

#include <algorithm>

#include "kwz-core/src/num.h"

namespace kwz::library {
namespace {

// Halving over an id-ordered list.
template <typename T>
const T* find_by_id(const std::vector<T>& items, uint32_t id) {
    // This needs ascending ids. It stops at the first id not below the one sought, which may be a
    // larger one, hence the equality test next.
    const auto it = std::ranges::lower_bound(items, id, {}, &T::id);
    return it != items.end() && it->id == id ? &*it : nullptr;
}

template <typename T>
const T* find_at(const std::map<uint32_t, size_t>& positions, const std::vector<T>& items, uint32_t id) {
    const auto it = positions.find(id);
    return it == positions.end() ? nullptr : &items.at(it->second);
}

}  // namespace

// The file name is cut at its last dot when that dot is not the first byte and starts an
// extension of at most five bytes.
std::string_view display_name(std::string_view title, std::string_view rel_path) {
    if (!title.empty()) return title;
    std::string_view name = path_file_name(rel_path);
    const size_t dot = name.rfind('.');
    // The length compared includes the dot: "song.flac" leaves 5 bytes from the dot and is cut,
    // "a.backup" leaves 7 and stays whole.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 6) name = name.substr(0, dot);
    return name;
}

std::string_view path_file_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_folder(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view Track::display_title() const { return library::display_name(title, rel_path); }

std::string_view VideoEntry::display_title() const { return library::display_name(title, rel_path); }

const Track* Library::track(uint32_t id) const { return find_by_id(tracks, id); }

const VideoEntry* Library::video(uint32_t id) const { return find_by_id(videos, id); }

const Album* LibraryIndex::album(uint32_t id) const { return find_at(album_by_id, albums, id); }

const Artist* LibraryIndex::artist(uint32_t id) const { return find_at(artist_by_id, artists, id); }

std::optional<size_t> LibraryIndex::album_position_of(uint32_t track_id) const {
    // The pairs are sorted by track id in build_index. Unreadable tracks have no pair, so they
    // give no position.
    const auto it = std::ranges::lower_bound(album_of_track, track_id, {}, &std::pair<uint32_t, size_t>::first);
    if (it == album_of_track.end() || it->first != track_id) return std::nullopt;
    return it->second;
}

ListedTotal Library::listed_tracks() const {
    // After the items change, the total made before stands until the thread's lands.
    if (made_off_the_frame(derived.listed_tracks.made_at(), items_generation(), kListedTotal))
        return derived.listed_tracks.value();
    // The count and duration are kept under the items' generation, so plays or favourites alone do
    // not make them again.
    return derived.listed_tracks.get(items_generation(),
                                     [&] { return ListedTotal{index.listing.size(), index.total_duration(tracks)}; });
}

int64_t LibraryIndex::total_duration(std::span<const Track> tracks) const { return listed_duration(listing, tracks); }

}  // namespace kwz::library
