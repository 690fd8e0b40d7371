#include "kwz-ui/src/lib_ui/state.h"

#include <algorithm>

#include "kwz-ui/src/lib_ui/rows/layout.h"

namespace kwz::ui {

std::vector<uint32_t> PlaylistView::track_ids() const {
    std::vector<uint32_t> ids;
    for (const PlaylistEntryView& e : entries)
        if (e.track_id) ids.push_back(*e.track_id);
    return ids;
}

PlaylistView::Totals PlaylistView::totals(const library::Library& library) const {
    Totals t;
    for (const PlaylistEntryView& e : entries) {
        const library::Track* track = e.track_id ? library.track(*e.track_id) : nullptr;
        if (!track) {
            ++t.missing;
            continue;
        }
        t.duration += track->duration;
        if (t.art == 0) t.art = track->art;
    }
    return t;
}

const PlaylistView* LibraryContext::playlist(uint32_t id) const {
    const auto it = std::ranges::find(playlists, id, &PlaylistView::id);
    return it == playlists.end() ? nullptr : &*it;
}

bool LibraryContext::detail_exists(const DetailRef& detail) const {
    switch (detail.kind) {
    case uint32_t(DetailKind::Album): return library.index.album(detail.id) != nullptr;
    case uint32_t(DetailKind::Artist): return library.index.artist(detail.id) != nullptr;
    case uint32_t(DetailKind::Playlist): return playlist(detail.id) != nullptr;
    default: return true;
    }
}

size_t LibraryContext::listed_videos() const { return size_t(std::ranges::count_if(library.videos, video_listed)); }

const library::Library& empty_library() {
    static const library::Library none;
    return none;
}

}  // namespace kwz::ui
