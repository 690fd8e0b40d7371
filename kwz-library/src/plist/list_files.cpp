// Playlists to and from list files, and list paths resolved to library tracks.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"
#include "kwz-player/src/listfile.h"

namespace kwz::library {
namespace {

// How many components two lists share, counted from their ends.
size_t trailing_match(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The shorter list sets the limit: "music", "live", "01.mp3" against "live", "01.mp3" gives 2.
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

PlaylistEntry entry_from_item(const Library& library, const player::ListEntry& item, std::string_view folder) {
    // No folder stays an empty text; adding "/" to it would name the file system's root instead.
    const std::string folder_path = folder.empty() ? std::string() : std::string(folder) + "/";
    const std::string path = player::listfile::resolve_entry(folder_path, item.path);
    std::optional<double> duration;
    // Rounded to whole seconds with halves going up, as for entries made from tracks: 185.5
    // becomes 186.
    if (item.duration) duration = std::floor(*item.duration + 0.5);
    const auto match = library.resolve_playlist_path(path);
    // The entry keeps the resolved path, so resolve_playlists can look for its track again later.
    if (!match) return {path, item.title, duration, std::nullopt};
    // A matched entry takes the track's own rel_path, but a title or duration given by the list
    // replaces the one made from the track.
    PlaylistEntry e = *playlist_entry_from_track(library.tracks, *match);
    if (item.title) e.title = item.title;
    if (duration) e.duration = duration;
    return e;
}

// A full path as seen from a folder, when the two share a folder below the root.
std::string path_from_folder(std::string_view folder, const std::string& path) {
    const std::filesystem::path target(path), base(folder);
    if (!target.is_absolute() || !base.is_absolute()) return path;
    const auto shared = std::mismatch(target.begin(), target.end(), base.begin(), base.end());
    // The root "/" is itself a component, so fewer than two shared means nothing below it is
    // common. Seen from "/music/lists", "/music/a/x.mp3" becomes "../a/x.mp3", while "/home/x.mp3"
    // stays full.
    if (std::distance(target.begin(), shared.first) < 2) return path;
    return target.lexically_relative(base).string();
}

}  // namespace

std::vector<std::string> playlist_path_components(std::string_view path) {
    std::string plain = path.size() > 6 && path.starts_with("file://") ? player::listfile::resolve_entry("", path)
                                                                        : std::string(path);
    std::ranges::replace(plain, '\\', '/');
    return path_components(plain);
}

// Only tracks found under the path's last component are compared, and the one sharing the longest
// tail wins. For "x/rock/live/01.mp3", a track at "rock/live/01.mp3" scores at least 3 and one at
// "pop/live/01.mp3" scores 2.
std::optional<uint32_t> Library::resolve_playlist_path(std::string_view path) const {
    const auto parts = playlist_path_components(path);
    if (parts.empty()) return std::nullopt;
    std::optional<uint32_t> best;
    size_t best_score = 0;
    for (const uint32_t id : tracks_named(parts.back())) {
        const Track* t = track(id);
        if (!t) continue;
        std::vector<std::string> own;
        // With the root's label in front, two roots holding the same rel_path can still be told
        // apart when the list's path names that folder.
        if (t->root < roots.size()) own.push_back(normalize_key(roots[t->root].label));
        for (auto& c : path_components(t->rel_path)) own.push_back(std::move(c));
        const size_t score = trailing_match(parts, own);
        // The first candidate is taken whatever its score, and a later one must score strictly
        // more, so a tie goes to the earlier one.
        if (!best || score > best_score) {
            best = id;
            best_score = score;
        }
    }
    return best;
}

void Library::resolve_playlists() {
    bool changed = false;
    for (Playlist& p : playlists) {
        for (PlaylistEntry& e : p.entries) {
            // A link to a readable track is left alone, even if another track would now match
            // better. A link to a missing or unreadable track is cleared, and the entry is then
            // searched by path like one that never had a track.
            if (e.track) {
                const Track* t = track(*e.track);
                if (t && !t->unreadable) continue;
                e.track.reset();
                changed = true;
            }
            e.track = resolve_playlist_path(e.path);
            // Clearing a link has already counted as a change, so an entry that loses its track
            // and finds no other still marks the playlists dirty.
            changed = changed || e.track.has_value();
        }
    }
    if (changed) playlists_dirty = true;
}

// The track's own abs_path comes first. Otherwise a root "dir:/music" and rel_path "a/b.mp3" give
// "/music/a/b.mp3", and for other roots the bare rel_path is all there is to return.
std::string Library::track_full_path(const Track& track) const {
    if (!track.abs_path.empty()) return track.abs_path;
    // A folder root's key is "dir:" and the folder.
    if (track.root < roots.size() && roots[track.root].path.starts_with("dir:"))
        return (std::filesystem::path(roots[track.root].path.substr(4)) / track.rel_path).string();
    return track.rel_path;
}

std::optional<std::vector<player::ListEntry>> Library::export_playlist(uint32_t id) const {
    const auto it = std::ranges::find(playlists, id, &Playlist::id);
    if (it == playlists.end()) return std::nullopt;
    std::vector<player::ListEntry> items;
    items.reserve(it->entries.size());
    for (const PlaylistEntry& e : it->entries) {
        // A link whose track is gone counts as no link, so the entry is exported under its stored
        // path rather than left out.
        const Track* t = e.track ? track(*e.track) : nullptr;
        items.push_back({e.duration, t ? track_full_path(*t) : e.path, e.title});
    }
    return items;
}

std::string list_file_text(std::span<const player::ListEntry> items, uint8_t format, std::string_view list_folder) {
    std::vector<player::ListEntry> placed(items.begin(), items.end());
    for (player::ListEntry& item : placed) item.path = path_from_folder(list_folder, item.path);
    return format == 0 ? player::listfile::write_m3u8(placed) : player::listfile::write_pls(placed);
}

uint32_t Library::import_playlist(std::string_view name, std::string_view text, std::string_view folder) {
    const uint32_t id = create_playlist(name);
    std::vector<PlaylistEntry> entries;
    for (const player::ListEntry& item : player::listfile::parse(text))
        entries.push_back(entry_from_item(*this, item, folder));
    // create_playlist appends, and nothing since has added another, so the last playlist is the
    // new one. A text without items leaves it empty but still there.
    playlists.back().entries = std::move(entries);
    playlists_dirty = true;
    ++change_counter;
    return id;
}

}  // namespace kwz::library
