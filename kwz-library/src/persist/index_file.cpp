// "library/index": the roots, the tracks and the folder pictures.
#include <algorithm>
#include <bit>
#include <limits>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {
namespace {

constexpr uint8_t index_version = 2;
constexpr size_t min_track = 40;
constexpr size_t min_folder = 20;

// A stored loudness: present only with its flag bit and when the bits make a finite float.
std::optional<float> loudness_from(bool flagged, uint32_t bits) {
    if (!flagged || (bits & 0x7F80'0000u) == 0x7F80'0000u) return std::nullopt;
    return std::bit_cast<float>(bits);
}

// The id after `id`; the largest id has none and stays (no id is given out past it).
uint32_t id_after(uint32_t id) { return id == std::numeric_limits<uint32_t>::max() ? id : id + 1; }

uint32_t loudness_bits(const std::optional<float>& value) { return value ? std::bit_cast<uint32_t>(*value) : 0; }

void write_track(persist::Writer& w, const Track& t) {
    w.u32(t.id);
    w.u16(t.root);
    w.text(t.rel_path);
    w.u64(t.size);
    w.u64(t.mtime);
    w.text(t.title);
    w.text(t.artist);
    w.text(t.album_artist);
    w.text(t.album);
    w.u16(t.track_no);
    w.u16(t.track_total);
    w.u16(t.disc_no);
    w.u16(t.disc_total);
    w.u32(static_cast<uint32_t>(t.year));
    w.text(t.genre);
    w.u64(static_cast<uint64_t>(t.duration));
    w.u64(t.art);
    w.u8(static_cast<uint8_t>(t.has_own_art | t.unreadable << 1));
    w.text(t.codec);
    w.u32(t.sample_rate);
    w.u16(t.channels);
    w.u8(static_cast<uint8_t>(t.track_loudness.has_value() | t.loudness_measured << 1 |
                              t.album_loudness.has_value() << 2 | t.measure_failed << 3));
    w.u32(loudness_bits(t.track_loudness));
    w.u32(loudness_bits(t.album_loudness));
}

// The fields after id and root, which the caller has checked.
void read_track_rest(persist::Reader& r, Track& t, uint8_t version) {
    t.rel_path = r.read_text();
    t.size = r.read_u64();
    t.mtime = r.read_u64();
    t.title = r.read_text();
    t.artist = r.read_text();
    t.album_artist = r.read_text();
    t.album = r.read_text();
    t.track_no = r.read_u16();
    t.track_total = r.read_u16();
    t.disc_no = r.read_u16();
    t.disc_total = r.read_u16();
    t.year = static_cast<int32_t>(r.read_u32());
    t.genre = r.read_text();
    t.duration = static_cast<int64_t>(r.read_u64());
    t.art = r.read_u64();
    const uint8_t file_flags = r.read_u8();
    t.has_own_art = file_flags & 1;
    t.unreadable = file_flags & 2;
    t.codec = r.read_text();
    t.sample_rate = r.read_u32();
    t.channels = r.read_u16();
    if (version < 2) return;
    const uint8_t flags = r.read_u8();
    t.track_loudness = loudness_from(flags & 1, r.read_u32());
    t.album_loudness = loudness_from(flags & 4, r.read_u32());
    t.loudness_measured = flags & 2;
    t.measure_failed = flags & 8;
}

// Tracks as far as the file holds them. One bad record costs only itself: a track of a
// root the file does not have is skipped, and ids out of order are put in order with a
// repeated id kept once, so a damaged id does not drop the tracks after it.
std::vector<Track> read_tracks(persist::Reader& r, uint8_t version, size_t root_count) {
    const uint32_t count = r.read_count(min_track);
    std::vector<Track> tracks;
    // With room for a scan to add to: growing the list later moves every track, while room
    // not yet used costs only address space.
    tracks.reserve(count + std::max<size_t>(count / 2, 4096));
    bool in_order = true;
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        Track t;
        t.id = r.read_u32();
        t.root = r.read_u16();
        read_track_rest(r, t, version);
        if (r.failed()) break;
        if (t.root >= root_count) {
            r.note("track in an unknown root");
            continue;
        }
        in_order = in_order && (tracks.empty() || t.id > tracks.back().id);
        tracks.push_back(std::move(t));
    }
    if (!in_order) {
        r.note("track ids out of order");
        std::ranges::stable_sort(tracks, {}, &Track::id);
        const auto repeated = std::ranges::unique(tracks, {}, &Track::id);
        tracks.erase(repeated.begin(), repeated.end());
    }
    return tracks;
}

// Records of roots the file does not have are dropped: every root index in the library
// names a root.
std::map<FolderKey, FolderEntry> read_folders(persist::Reader& r, size_t root_count) {
    std::map<FolderKey, FolderEntry> folders;
    const uint32_t count = r.read_count(min_folder);
    for (uint32_t i = 0; i < count; ++i) {
        FolderKey key;
        key.first = r.read_u16();
        key.second = r.read_text();
        FolderEntry entry;
        entry.picture = r.read_text();
        entry.size = r.read_u64();
        entry.mtime = r.read_u64();
        entry.art = r.read_u64();
        entry.art_done = r.read_u8() != 0;
        if (r.failed()) break;
        if (key.first < root_count) folders.insert_or_assign(std::move(key), std::move(entry));
    }
    return folders;
}

}  // namespace

std::vector<uint8_t> save_library_index(Library& library) {
    library.index_dirty = false;
    persist::Writer w("KWZL", index_version);
    w.u32(library.next_id);
    w.u16(static_cast<uint16_t>(library.roots.size()));
    for (const LibraryRoot& root : library.roots) {
        w.text(root.path);
        w.text(root.label);
    }
    w.u32(static_cast<uint32_t>(library.tracks.size()));
    for (const Track& t : library.tracks) write_track(w, t);
    w.u32(static_cast<uint32_t>(library.folders.size()));
    for (const auto& [key, entry] : library.folders) {
        w.u16(key.first);
        w.text(key.second);
        w.text(entry.picture);
        w.u64(entry.size);
        w.u64(entry.mtime);
        w.u64(entry.art);
        w.u8(entry.art_done ? 1 : 0);
    }
    return w.take();
}

std::expected<void, std::string> load_library_index(Library& into, std::span<const uint8_t> bytes) {
    const persist::Header header = persist::read_header(bytes, "KWZL", 1, index_version, "not a library index");
    if (!header.error.empty()) return std::unexpected(header.error);
    persist::Reader r(bytes.subspan(5));
    Library library;
    library.next_id = std::max(r.read_u32(), uint32_t{1});
    const uint16_t root_count = r.read_u16();
    if (r.failed()) return std::unexpected(r.error());
    for (uint16_t i = 0; i < root_count; ++i) {
        LibraryRoot root;
        root.path = r.read_text();
        root.label = r.read_text();
        if (r.failed()) break;
        library.roots.push_back(std::move(root));
    }
    library.tracks = read_tracks(r, header.version, library.roots.size());
    library.folders = read_folders(r, library.roots.size());
    // A counter at or below a stored id would hand that id out again.
    if (!library.tracks.empty()) library.next_id = std::max(library.next_id, id_after(library.tracks.back().id));
    // Saved in the middle of a scan, a track may still show a folder picture that changed;
    // the close of a scan looks only at the tracks that scan changed.
    library.hand_out_folder_art();
    library.rebuild_index();
    library.index_dirty = library.videos_dirty = library.playlists_dirty = false;
    library.favorites_dirty = library.history_dirty = false;
    into = std::move(library);
    if (r.damaged()) return std::unexpected(r.error());
    return {};
}

}  // namespace kwz::library
