// Playing library selections: a selection resolved to the files it names, played now,
// shuffled, played next or added to the queue.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/library_commands.h"
#include "kwz-ui/src/lib_ui/library_action.h"

namespace kwz::app {
namespace {

namespace act = ui::library_action;

// The entry a playlist's start field points at, counted among its resolving entries.
size_t playlist_start(const library::Library& lib, uint32_t id, uint32_t start) {
    const auto p = std::ranges::find(lib.playlists, id, &library::Playlist::id);
    if (start == 0 || p == lib.playlists.end()) return 0;
    const auto first = p->entries.begin();
    const auto last = first + std::min<size_t>(start, p->entries.size());
    return size_t(std::count_if(first, last, [](const library::PlaylistEntry& e) { return e.track.has_value(); }));
}

}  // namespace

size_t kept_before(std::span<const uint32_t> ids, std::span<const uint32_t> kept, size_t start) {
    size_t count = 0;
    for (const uint32_t id : ids.first(std::min(start, ids.size())))
        if (count < kept.size() && kept[count] == id) ++count;
    return count;
}

std::vector<uint32_t> playable_ids(const library::Library& library, std::span<const uint32_t> ids) {
    auto listed = [](const auto* item) { return item && !item->abs_path.empty(); };
    std::vector<uint32_t> out;
    out.reserve(ids.size());
    if (ids.size() * 16 < library.tracks.size() + library.videos.size()) {
        for (const uint32_t id : ids) {
            const library::Track* t = library.track(id);
            if (t ? listed(t) : listed(library.video(id))) out.push_back(id);
        }
        return out;
    }
    // Many ids: one walk of both lists marks each id, in place of a search per id or a sort.
    enum : uint8_t { unknown, no_file, file };
    const uint32_t last = std::max(library.tracks.empty() ? 0 : library.tracks.back().id,
                                   library.videos.empty() ? 0 : library.videos.back().id);
    std::vector<uint8_t> mark(size_t{last} + 1, unknown);
    // The records are large and far apart: each path is asked for this many records early.
    constexpr size_t ahead = 32;
    const auto walk = [&](const auto& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i + ahead < items.size()) __builtin_prefetch(&items[i + ahead].abs_path);
            if (mark[items[i].id] == unknown) mark[items[i].id] = listed(&items[i]) ? file : no_file;
        }
    };
    walk(library.tracks);
    walk(library.videos);
    for (const uint32_t id : ids)
        if (id <= last && mark[id] == file) out.push_back(id);
    return out;
}

uint32_t queue_selection(player::PlayQueue& queue, std::span<const uint32_t> ids, size_t place) {
    queue.clear();
    queue.reserve(ids.size());
    for (const uint32_t id : ids) queue.push({}, {}, id);
    // With shuffle off (the caller's business), the list holds the entries in their order.
    return queue.entries()[place].id;
}

void App::play_selection(host::DesktopHost& host, const UiCommand& command, int64_t now) {
    const ui::LibraryItem item = act::item(command);
    const std::vector<uint32_t> ids = library_item_track_ids(*this, item);
    size_t start = 0;
    if (item.kind == 5) start = playlist_start(library, item.id, act::item_extra(command));
    else if (item.kind == 9) start = item.id;
    const std::vector<uint32_t> entries = playable_ids(library, ids);
    if (entries.empty()) {
        ui.set_status(ids.empty() ? "Nothing to play there."
                                  : "Those files aren't reachable right now. Scan their folder again.",
                      now);
        return;
    }
    const bool shows_video = library.video(entries[std::min(start, entries.size() - 1)]) != nullptr;
    const size_t position = std::min(kept_before(ids, entries, start), entries.size() - 1);
    const bool idle = !session || session->state_code() == 5;
    const uint8_t mode = command.byte;

    if (mode <= 1) {
        save_resume_position(host, true);
        const bool shuffle_after = mode == 1 || queue.shuffle();
        if (queue.shuffle()) queue.set_shuffle(false, 0);
        const size_t place = mode == 1 ? size_t(std::abs(now % int64_t(entries.size()))) : position;
        const uint32_t target = queue_selection(queue, entries, place);
        queue.jump_to(target);
        if (shuffle_after) queue.set_shuffle(true, uint64_t(now));
        pick_view_pending = shows_video;
        forget_preloaded_next();
        play_entry(host, target, now);
        if (mode == 1) ui.set_status("Shuffling", now);
        return;
    }
    const uint32_t first =
        mode == 2 ? queue.insert_library_items_after(std::nullopt, entries) : queue.push_library_items(entries);
    forget_preloaded_next();
    if (idle) {
        pick_view_pending = false;
        play_entry(host, first, now);
        return;
    }
    ui.set_status((mode == 2 ? "Playing " : "Added ") + std::to_string(entries.size()) +
                      (mode == 2 ? " next" : " to the queue"),
                  now);
}

void App::prepare_queue_room() {
    if (queue_room.valid()) {
        if (queue_room.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        queue.take_room(queue_room.get());
    }
    const size_t items = library.tracks.size() + library.videos.size();
    if (!library_loaded || items <= queue.room()) return;
    try {
        // A quarter more, so that a library growing by a scan is not given new room each time.
        queue_room = std::async(std::launch::async, player::QueueRoom::of, items + items / 4);
    } catch (const std::system_error&) {
        // No thread to be had: the queue grows as it is filled.
    }
}

std::optional<player::ItemLoudness> App::library_loudness(uint32_t entry_id) const {
    const player::QueueEntry* e = entry(entry_id);
    if (!e || !e->library_id) return std::nullopt;
    const auto loudness = library.loudness_of(*e->library_id);
    if (!loudness) return std::nullopt;
    return player::ItemLoudness{loudness->track_lufs, loudness->album_lufs};
}

}  // namespace kwz::app
