// Making and editing playlists.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/text.h"
#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// Makes playlists and edits them in place, finding each by its id; an unknown id changes no
// playlist. Every edit passes through one marking step that sets the dirty flag and raises both
// counters, and the edits to an existing playlist do so before they know whether anything will
// change. Entries copy a track's path, title and duration, so they keep their text when the track
// goes away.
void mark_playlists(Library& library) {
    library.playlists_dirty = true;
    ++library.change_counter;
    ++library.playlist_changes;
}

Playlist* find_playlist(std::vector<Playlist>& playlists, uint32_t id) {
    const auto it = std::ranges::find(playlists, id, &Playlist::id);
    return it == playlists.end() ? nullptr : &*it;
}

}  // namespace

std::vector<uint32_t> Playlist::track_ids() const {
    std::vector<uint32_t> ids;
    for (const PlaylistEntry& e : entries)
        if (e.track) ids.push_back(*e.track);
    return ids;
}

ListKind playlist_kind_from_name(std::string_view name) {
    const std::string lower = core::ascii_lower(name);
    if (lower.ends_with(".m3u8") || lower.ends_with(".m3u")) return ListKind::M3u;
    if (lower.ends_with(".pls")) return ListKind::Pls;
    return ListKind::None;
}

std::optional<PlaylistEntry> playlist_entry_from_track(const std::vector<Track>& tracks, uint32_t id) {
    // The search needs the tracks sorted by id. It lands on the first id not below the one wanted,
    // so the id must still be compared.
    const auto it = std::ranges::lower_bound(tracks, id, {}, &Track::id);
    if (it == tracks.end() || it->id != id) return std::nullopt;
    PlaylistEntry e;
    e.path = it->rel_path;
    e.title = (it->artist.empty() ? std::string("Unknown Artist") : it->artist) + " - " + std::string(it->display_title());
    // The track's duration is in millionths of a second: 215,500,000 becomes 216. Zero or less
    // leaves the entry without a duration.
    if (it->duration > 0) e.duration = std::floor(static_cast<double>(it->duration) / 1e6 + 0.5);
    e.track = id;
    return e;
}

uint32_t Library::create_playlist(std::string_view name) {
    // Id 0 is never given out: a counter at 0 starts from 1.
    const uint32_t id = next_playlist_id == 0 ? 1 : next_playlist_id;
    next_playlist_id = id + 1;
    const std::string_view trimmed = core::trim_unicode(name);
    playlists.push_back({trimmed.empty() ? std::string("New playlist") : std::string(trimmed), {}, id});
    mark_playlists(*this);
    return id;
}

void Library::rename_playlist(uint32_t id, std::string_view name) {
    mark_playlists(*this);
    const std::string_view trimmed = core::trim_unicode(name);
    // A name that is blank after trimming keeps the old one, where create_playlist would put "New
    // playlist".
    if (Playlist* p = find_playlist(playlists, id); p && !trimmed.empty()) p->name = trimmed;
}

void Library::add_to_playlist(uint32_t id, const std::vector<uint32_t>& item_ids) {
    mark_playlists(*this);
    Playlist* p = find_playlist(playlists, id);
    if (!p) return;
    // Ids without a track are passed over; the rest are appended in the order given, repeats
    // included.
    for (const uint32_t item : item_ids)
        if (auto entry = playlist_entry_from_track(tracks, item)) p->entries.push_back(std::move(*entry));
}

void Library::remove_playlist_entry(uint32_t id, uint32_t index) {
    mark_playlists(*this);
    Playlist* p = find_playlist(playlists, id);
    if (p && index < p->entries.size()) p->entries.erase(p->entries.begin() + index);
}

void Library::move_playlist_entry(uint32_t id, uint32_t index, int32_t offset) {
    mark_playlists(*this);
    Playlist* p = find_playlist(playlists, id);
    if (!p || index >= p->entries.size()) return;
    const int64_t last = static_cast<int64_t>(p->entries.size()) - 1;
    // Worked out in 64 bits so a negative offset cannot wrap. With five entries, index 3 and
    // offset 4 give 7, held to 4; offset -9 gives -6, held to 0.
    const auto to = static_cast<size_t>(std::clamp<int64_t>(int64_t{index} + offset, 0, last));
    PlaylistEntry moved = std::move(p->entries[index]);
    p->entries.erase(p->entries.begin() + index);
    // The target is the final position, counted after the removal: moving A by 2 in A B C D leaves
    // B C D, and inserting at 2 gives B C A D.
    p->entries.insert(p->entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

}  // namespace kwz::library
