#include <algorithm>

#include "kwz-ui/src/ui.h"

namespace kwz::ui {

const RowLayout& Ui::page_layout(const LibraryGeometry& geometry, const LibraryContext& ctx, const ui::ViewModel& view) {
    const LayoutKey key{search_text,
                        detail,
                        ctx.library.data_generation(),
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
