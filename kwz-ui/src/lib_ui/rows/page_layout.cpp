#include <algorithm>

#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

// The library's changes a page's rows are made from: its items and the lists landed for them,
// and plays, favourites and playlists only where the page lists or orders by them, so that a
// play leaves the Tracks page's 100,000 rows as they are. Each part only grows, so their sum
// moves whenever one of them does.
uint64_t shown_changes(const library::Library& lib, uint8_t page, const DetailRef& detail, uint8_t track_sort,
                       uint8_t video_sort) {
    const bool own_page = !detail.open();
    const bool plays = own_page && (page == page::history ||
                                    (page == page::tracks && track_sort >= uint8_t(library::TrackSort::Plays)) ||
                                    (page == page::videos && video_sort >= uint8_t(library::VideoSort::Plays)));
    const bool favorites = own_page && page == page::favorites;
    const bool playlists = detail.is(DetailKind::Playlist) || (own_page && page == page::playlists);
    return lib.items_generation() + lib.lists_landings + (plays ? lib.play_changes : 0) +
           (favorites ? lib.favorite_changes : 0) + (playlists ? lib.playlist_changes : 0);
}

}  // namespace

const RowLayout& Ui::page_layout(const LibraryGeometry& geometry, const LibraryContext& ctx, const ui::ViewModel& view) {
    const LayoutKey key{search_text,
                        detail,
                        shown_changes(ctx.library, library_page, detail, track_sort, video_sort),
                        // Only the Queue page lists the queue.
                        library_page == page::queue ? view.rows_key : 0,
                        uint32_t(std::max(geometry.list.w, 0.0f)),
                        uint32_t(scale * 100),
                        track_sort,
                        track_ascending,
                        video_list,
                        video_sort,
                        video_ascending,
                        home && !library_open,
                        library_page};
    if (!layout || layout->key != key)
        layout = RowLayout::build(key, geometry.inset, ctx, view.queue_rows, layout ? std::move(*layout) : RowLayout{});
    scroll = std::clamp(scroll, 0.0f, std::max(layout->content_height - geometry.list.h, 0.0f));
    if (const uint64_t items = layout->item_count(); cursor && *cursor >= items)
        cursor = items == 0 ? KeyCursor{} : KeyCursor{items - 1};
    return *layout;
}

bool Ui::is_pressed(const HoverTarget& target) const {
    return pressed_target && pressed_target->eq(target) && hover.eq(target);
}

}  // namespace kwz::ui
