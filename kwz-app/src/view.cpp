#include <string_view>

#include "kwz-app/src/lib.h"

#ifndef KWZ_BUILD_ID
#define KWZ_BUILD_ID "0000000000"
#endif

namespace kwz::app {
namespace {

// The id at the queue's cursor, when the cursor lies inside the play order.
std::optional<uint32_t> current_entry_id(const player::PlayQueue& queue) {
    const auto cursor = queue.cursor();
    if (!cursor || *cursor >= queue.order().size()) return std::nullopt;
    return queue.order()[*cursor];
}

// Word-wise FNV-1a 64 over the queue's change counter, the current entry and the library's
// change counter.
uint64_t rows_key(uint32_t queue_changes, std::optional<uint32_t> current, uint64_t library_changes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t word : {uint64_t{queue_changes}, uint64_t{current.value_or(0)}, library_changes}) {
        h ^= word;
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool has_next(const player::PlayQueue& queue) {
    const size_t places = queue.order().size();
    const auto cursor = queue.cursor();
    if (!cursor) return places > 0;
    if (*cursor + 1 < places) return true;
    return queue.repeat() == player::RepeatMode::All && places > 0;
}

}  // namespace

void App::rebuild_queue_rows() {
    const auto current = current_entry_id(queue);
    if (queue_rows_cache && queue_rows_cache->current == current &&
        queue_rows_cache->queue_changes == queue.change_counter() &&
        queue_rows_cache->library_changes == library.change_counter)
        return;
    // Entries that are library tracks take their texts from the library once it is part of
    // the application; until then every row shows the entry's own title.
    auto rows = std::make_shared<std::vector<QueueRow>>();
    for (const auto& entry : queue.entries())
        rows->push_back(QueueRow{.title = entry.title,
                                 .library_item = entry.library_id,
                                 .entry_id = entry.id,
                                 .current = current == entry.id});
    queue_rows_cache = QueueRowsCache{SharedRows{std::move(rows)}, current, queue.change_counter(),
                                      library.change_counter};
}

void App::build_view(int64_t /*now*/) {
    ViewModel v = ViewModel::empty();
    v.loop_start = loop_start;
    v.loop_end = loop_end;
    v.volume = volume;
    v.speed = static_cast<float>(speed);
    v.muted = muted;
    v.fullscreen = fullscreen;
    v.audio_settings = audio_settings;

    const auto current = current_entry_id(queue);
    rebuild_queue_rows();
    v.queue_rows = queue_rows_cache->rows;
    v.rows_key = rows_key(queue.change_counter(), current, library.change_counter);
    if (current)
        for (const auto& entry : queue.entries())
            if (entry.id == *current) v.library_item = entry.library_id;

    if (settings.tooltips != ui.tooltips) {
        ui.tooltips = settings.tooltips;
        ui.redraw = true;
    }
    v.viz_cycle = settings.viz_cycle;
    v.repeat = static_cast<uint8_t>(queue.repeat());
    v.shuffle = queue.shuffle();
    v.has_next = has_next(queue);

    // The open item's title, position, state and streams join here with the playback session.

    v.can_open_links = can_open_links;
    v.can_edit_tags = can_edit_tags;
    v.can_quit = can_quit;
    v.version = build_version;
    v.build_id = KWZ_BUILD_ID;
    view = std::move(v);
}

}  // namespace kwz::app
