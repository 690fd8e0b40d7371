/*
 * Answers the pages' questions about the loaded library: what a playlist's surviving tracks add up
 * to, whether an opened detail still resolves, and which single shared empty library to use when
 * none is loaded.
 */
#include "kwz-ui/src/lib_ui/state.h"

#include <algorithm>

namespace kwz::ui {

PlaylistTotals playlist_totals(const library::Playlist& playlist, const library::Library& library) {
    PlaylistTotals t;
    for (const library::PlaylistEntry& e : playlist.entries) {
        const library::Track* track = e.track ? library.track(*e.track) : nullptr;
        if (!track) {
            // An entry without a track id and one whose id no longer resolves count alike, and
            // neither adds length or a cover.
            ++t.missing;
            continue;
        }
        t.duration += track->duration;
        if (t.art == 0) t.art = track->art;
    }
    return t;
}

const library::Playlist* LibraryContext::playlist(uint32_t id) const {
    const auto it = std::ranges::find(library.playlists, id, &library::Playlist::id);
    return it == library.playlists.end() ? nullptr : &*it;
}

bool LibraryContext::detail_exists(const DetailRef& detail) const {
    switch (detail.kind) {
    case uint32_t(DetailKind::Album): return library.index.album(detail.id) != nullptr;
    case uint32_t(DetailKind::Artist): return library.index.artist(detail.id) != nullptr;
    case uint32_t(DetailKind::Playlist): return playlist(detail.id) != nullptr;
    // `no_detail` and unknown kinds land here and count as existing, so a closed detail is not
    // reported as gone.
    default: return true;
    }
}

size_t LibraryContext::listed_videos() const { return size_t(library.listed_videos().count); }

const library::Library& empty_library() {
    static const library::Library none;
    return none;
}

}  // namespace kwz::ui
