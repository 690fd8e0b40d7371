// "library/playlists" and "library/favorites".
#include <algorithm>
#include <cmath>
#include <set>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {
namespace {

// The id (4 bytes), the name's length (2) and the entry count (4).
constexpr size_t min_playlist = 10;
// The path's length (2 bytes) and the two bytes telling whether a title and a duration follow.
constexpr size_t min_entry = 4;
constexpr size_t min_key = 2;
constexpr double max_stored_seconds = 4'000'000'000.0;

uint32_t stored_seconds(double seconds) {
    // `std::clamp` would let NaN through, and turning that into an integer is undefined.
    if (std::isnan(seconds)) return 0;
    // The upper bound lies below 2^32, so the cast fits. Fractions are cut off: 215.9 is stored as
    // 215.
    return static_cast<uint32_t>(std::clamp(seconds, 0.0, max_stored_seconds));
}

// A byte before each optional field tells whether it follows, so a missing title stays apart from
// an empty one, and a missing duration from one of 0.
void write_entry(persist::Writer& w, const PlaylistEntry& e) {
    w.text(e.path);
    w.u8(e.title ? 1 : 0);
    if (e.title) w.text(*e.title);
    w.u8(e.duration ? 1 : 0);
    if (e.duration) w.u32(stored_seconds(*e.duration));
}

// Must read in the order `write_entry` writes. After a failed read the flag bytes come back as 0,
// so the optional fields stay unset, and the caller drops the entry.
PlaylistEntry read_entry(persist::Reader& r) {
    PlaylistEntry e;
    e.path = r.read_text();
    if (r.read_u8() != 0) e.title = r.read_text();
    if (r.read_u8() != 0) e.duration = r.read_u32();
    return e;
}

// A playlist cut short keeps the entries read whole.
Playlist read_playlist(persist::Reader& r) {
    Playlist p;
    p.id = r.read_u32();
    p.name = r.read_text();
    const uint32_t count = r.read_count(min_entry);
    // The count was already limited by the bytes left, so a damaged one cannot reserve more
    // entries than the file could hold.
    p.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        PlaylistEntry e = read_entry(r);
        if (r.failed()) break;
        p.entries.push_back(std::move(e));
    }
    return p;
}

// A list that repeats an id (or holds 0) would make one playlist unreachable: such a list
// takes a fresh id past every other one.
void give_fresh_ids(std::vector<Playlist>& playlists, uint32_t& next_id) {
    // Two passes, so that all ids being kept are known before a fresh one is chosen. Ids 5, 0, 5,
    // 8 with `next_id` 9 first become 5, 0, 0, 8 and then 5, 9, 10, 8: the first holder of a
    // repeated id keeps it.
    std::set<uint32_t> seen;
    for (Playlist& p : playlists)
        if (p.id == 0 || !seen.insert(p.id).second) p.id = 0;
    for (Playlist& p : playlists) {
        if (p.id != 0) continue;
        while (next_id == 0 || seen.contains(next_id)) ++next_id;
        p.id = next_id++;
        seen.insert(p.id);
    }
}

}  // namespace

// No playlists give no value, which leaves the first id to the caller. Ids 3, 7, 4 give 8.
std::optional<uint32_t> next_free_playlist_id(const std::vector<Playlist>& playlists) {
    if (playlists.empty()) return std::nullopt;
    uint32_t highest = 0;
    for (const Playlist& p : playlists) highest = std::max(highest, p.id);
    return highest + 1;
}

// Takes the library by a plain reference because making the bytes also clears its dirty mark.
std::vector<uint8_t> save_playlists(Library& library) {
    library.playlists_dirty = false;
    persist::Writer w("KWZP", 1);
    w.u32(library.next_playlist_id);
    w.u32(static_cast<uint32_t>(library.playlists.size()));
    for (const Playlist& p : library.playlists) {
        w.u32(p.id);
        w.text(p.name);
        w.u32(static_cast<uint32_t>(p.entries.size()));
        for (const PlaylistEntry& e : p.entries) write_entry(w, e);
    }
    return w.take();
}

// The lists are built aside, and the library is changed only once reading has ended. An error
// returned after that reports damage, with the readable lists already in place.
std::expected<void, std::string> load_playlists(Library& library, std::span<const uint8_t> bytes) {
    const persist::Header header = persist::read_header(bytes, "KWZP", 1, 1, "not a playlist file");
    if (!header.error.empty()) return std::unexpected(header.error);
    persist::Reader r(bytes.subspan(5));
    const uint32_t stored_next = r.read_u32();
    const uint32_t count = r.read_count(min_playlist);
    if (r.failed()) return std::unexpected(r.error());
    std::vector<Playlist> playlists;
    playlists.reserve(count);
    // A playlist whose name was read is kept with the entries read whole before a cut.
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        Playlist p = read_playlist(r);
        // An empty name is kept while the reading is sound. After a failure it may mean that the
        // cut came before the name, so that list is dropped.
        if (!p.name.empty() || !r.failed()) playlists.push_back(std::move(p));
    }
    // A stored counter that lags behind the ids is moved past them: 3 stored with a highest id of
    // 7 gives 8. With no playlists and 0 stored it starts at 1.
    uint32_t next_id = std::max(stored_next, next_free_playlist_id(playlists).value_or(1));
    give_fresh_ids(playlists, next_id);
    library.next_playlist_id = next_id;
    library.playlists = std::move(playlists);
    library.resolve_playlists();
    library.playlists_dirty = false;
    ++library.change_counter;
    if (r.damaged()) return std::unexpected(r.error());
    return {};
}

std::vector<uint8_t> save_favorites(Library& library) {
    library.favorites_dirty = false;
    persist::Writer w("KWZF", 1);
    w.u32(static_cast<uint32_t>(library.favorites.size()));
    for (const FileKey& key : library.favorites) w.text(key);
    return w.take();
}

std::expected<void, std::string> load_favorites(Library& library, std::span<const uint8_t> bytes) {
    const persist::Header header = persist::read_header(bytes, "KWZF", 1, 1, "not a favorites file");
    if (!header.error.empty()) return std::unexpected(header.error);
    persist::Reader r(bytes.subspan(5));
    const uint32_t count = r.read_count(min_key);
    if (r.failed()) return std::unexpected(r.error());
    // The set drops repeated keys. It is handed over in one go after the loop, so a file cut short
    // still gives the keys read whole before the cut.
    std::set<FileKey> keys;
    for (uint32_t i = 0; i < count; ++i) {
        FileKey key = r.read_text();
        if (r.failed()) break;
        keys.insert(std::move(key));
    }
    library.set_favorites(std::move(keys));
    if (r.damaged()) return std::unexpected(r.error());
    return {};
}

}  // namespace kwz::library
