/*
 * Keeps the set of favourite file keys and makes the title-sorted id lists of the items they name.
 * Ids are turned into file keys before the set is read or changed, so items that share a key are
 * favourites together. Edits that change the set bump the library's counters, and the lists are
 * made again when their generation differs.
 */
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

void mark_favorites(Library& library) {
    ++library.change_counter;
    ++library.favorite_changes;
    ++library.favorite_edits;
    library.favorites_dirty = true;
}

}  // namespace

template <typename Items>
std::vector<uint32_t> favorite_ids(const std::set<FileKey>& favorites, const Items& items) {
    std::vector<SortRow> rows;
    if (favorites.empty()) return {};
    KeyLengths lengths;
    for (const FileKey& key : favorites) lengths.add(key);
    for (size_t at = 0; at < items.size(); ++at) {
        const auto& item = items[at];
        // The length test comes first because it is cheap: a file key is built only for an item
        // whose whole milliseconds match some favourite's.
        if (item.unreadable || !lengths.may_hold(item.duration) ||
            !favorites.contains(file_key(item.rel_path, item.duration)))
            continue;
        std::string key = title_key(item.display_title());
        // The NUL sorts before any other character, so a title comes ahead of longer ones that
        // begin with it; the id then settles equal titles.
        key.push_back('\0');
        append_padded(key, item.id, 10);
        rows.push_back({std::move(key), item.id});
    }
    return sorted_ids(std::move(rows), true);
}

// The template's body is in this source file, so each item container used elsewhere needs its own
// line here to link.
template std::vector<uint32_t> favorite_ids(const std::set<FileKey>&, const std::vector<Track>&);
template std::vector<uint32_t> favorite_ids(const std::set<FileKey>&, const std::vector<VideoEntry>&);
template std::vector<uint32_t> favorite_ids(const std::set<FileKey>&, const TrackTable&);
template std::vector<uint32_t> favorite_ids(const std::set<FileKey>&, const VideoTable&);

bool Library::is_favorite(uint32_t id) const {
    if (favorites.empty()) return false;
    const auto key = file_key_of(id);
    return key && favorites.contains(*key);
}

// Returns 2 when the id names no item, otherwise the state now in force, 1 or 0, even if nothing
// changed.
uint8_t Library::set_favorite(uint32_t id, bool on) {
    auto key = file_key_of(id);
    if (!key) return 2;
    // Setting the state it already has leaves the counters and the dirty flag alone.
    const bool changed = on ? favorites.insert(std::move(*key)).second : favorites.erase(*key) > 0;
    if (changed) mark_favorites(*this);
    return on ? 1 : 0;
}

void Library::rename_file_key(const FileKey& from, const FileKey& to) {
    if (from == to) return;
    // If the new key is already a favourite, the two merge into one entry. Plays are renamed below
    // whether or not the file was a favourite.
    if (favorites.erase(from) > 0) {
        favorites.insert(to);
        mark_favorites(*this);
    }
    rename_plays(from, to);
}

// Replaces the whole set and leaves it not dirty, unlike the edits above, and does not count in
// favorite_changes.
void Library::set_favorites(std::set<FileKey> keys) {
    favorites = std::move(keys);
    favorites_dirty = false;
    ++change_counter;
    ++favorite_edits;
}

namespace {

// After the items or the favourites change, the list made before stands until the thread's
// lands.
template <typename T>
const std::vector<uint32_t>& favorites_of(const Library& lib, Derived<std::vector<uint32_t>>& made,
                                          const std::vector<T>& items) {
    if (lib.made_off_the_frame(made.made_at(), lib.favorites_generation(), kFavoriteLists)) return made.value();
    return made.get(lib.favorites_generation(), [&] { return favorite_ids(lib.favorites, items); });
}

}  // namespace

const std::vector<uint32_t>& Library::favorite_tracks() const { return favorites_of(*this, derived.favorite_tracks, tracks); }

const std::vector<uint32_t>& Library::favorite_videos() const { return favorites_of(*this, derived.favorite_videos, videos); }

}  // namespace kwz::library
