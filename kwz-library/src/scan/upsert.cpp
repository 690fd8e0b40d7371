// Storing the outcome of reading one audio file, and the pictures it brings.
#include "kwz-library/src/scan/scan.h"
#include "kwz-library/src/scan/store.h"

namespace kwz::library {
namespace {

// Leaves the cover out: whether a picture can be shown is only known once it has gone through the
// image cache, so the caller sets `art` and `has_own_art` itself.
void take_tags(Track& t, const TrackScan& scan) {
    t.title = scan.title;
    t.artist = scan.artist;
    t.album_artist = scan.album_artist;
    t.album = scan.album;
    t.genre = scan.genre;
    t.codec = scan.codec;
    t.track_loudness = scan.track_loudness;
    t.album_loudness = scan.album_loudness;
    t.duration = scan.duration;
    t.year = scan.year;
    t.sample_rate = scan.sample_rate;
    t.track_no = scan.track_no;
    t.track_total = scan.track_total;
    t.disc_no = scan.disc_no;
    t.disc_total = scan.disc_total;
    t.channels = scan.channels;
}

}  // namespace

ArtKey intern_cover_art(Library& library, std::span<const uint8_t> bytes) {
    const ArtKey key = cover_art_key(bytes);
    // The key comes from the encoded bytes, so a picture shared by twelve tracks of an album is
    // decoded for the first and only looked up for the rest while the cache holds it.
    if (key == kUnshownArt || library.image_cache.holds(key)) return key;
    return intern_thumbnail(library, key, cover_thumbnail(bytes));
}

ArtKey intern_thumbnail(Library& library, ArtKey key, std::optional<Thumbnail> thumbnail) {
    ImageCache& cache = library.image_cache;
    if (key == kUnshownArt || cache.holds(key)) return key;
    if (!thumbnail) return 0;
    cache.insert(key, std::move(*thumbnail));
    cache.unsaved.insert(key);
    cache.evict();
    return key;
}

bool Library::store_waits_for_index(uint16_t root, std::string_view rel_path) {
    if (!index_build.running()) return false;
    // A build that is running reads `tracks`, so a store may go ahead only if it moves or
    // overwrites no element: the path is new, `push_back` has spare capacity, and the next id
    // sorts last. With a last id of 9, a `next_id` of 10 appends, while 5 would be inserted in the
    // middle and has to wait.
    const bool appends = !track_paths.find(tracks, root, rel_path) && tracks.size() < tracks.capacity() &&
                         (tracks.empty() || next_id > tracks.back().id);
    return !appends;
}

void Library::upsert_scanned_file(uint16_t root, const ListedFile& file,
                                  const std::expected<TrackScan, demux::DemuxError>& outcome) {
    if (store_waits_for_index(root, file.rel_path)) take_built_index(true);
    // A file the same as when it was read is read again only for its lost cover: it is unchanged.
    const std::optional<size_t> at = track_paths.find(tracks, root, file.rel_path);
    // Must be worked out before the upsert, which writes the listing's size and mtime into the
    // track and would make this true for every known file.
    const bool same_file = at && tracks[*at].size == file.size && tracks[*at].mtime == file.mtime;
    const uint32_t id =
        scan::upsert(*this, tracks, track_paths, root, file, outcome, [this](Track& t, const TrackScan& scan) {
            take_tags(t, scan);
            if (scan.cover) {
                t.art = intern_cover_art(*this, scan.cover->data);
                t.has_own_art = t.art != 0;
            }
        });
    if (same_file) {
        // The upsert has just counted this known track as updated, so the decrement cannot go
        // below zero.
        --scan_counts.updated;
        ++scan_counts.unchanged;
    }
    scan_stored_tracks.push_back(id);
    index_dirty = true;
}

}  // namespace kwz::library
