// Playing library selections: a selection resolved to the files it names, played now,
// shuffled, played next or added to the queue.
#include <algorithm>
#include <cstdlib>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/library_commands.h"
#include "kwz-library/src/index/radix_sort.h"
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

size_t kept_before(std::span<const uint32_t> ids, std::span<const SelectionEntry> entries, size_t start) {
    size_t kept = 0;
    for (const uint32_t id : ids.first(std::min(start, ids.size())))
        if (kept < entries.size() && entries[kept].id == id) ++kept;
    return kept;
}

std::vector<SelectionEntry> track_paths_for_ids(const library::Library& library, const std::vector<uint32_t>& ids) {
    // The ids are taken in id order, so that one walk of the id-ordered track and video
    // lists finds them all, instead of a halving search per id.
    std::vector<std::pair<uint32_t, uint32_t>> by_id;  // id, place among the ids
    by_id.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) by_id.emplace_back(ids[i], uint32_t(i));
    library::radix_sort(std::span(by_id), [](const auto& p) { return uint64_t{p.first}; });
    struct Found {
        const std::string* path = nullptr;
        std::string_view title;
    };
    std::vector<Found> found(ids.size());
    auto walk = [&](const auto& items) {
        // Steps along a list the ids cover densely, halves the rest of a sparsely covered one.
        const bool dense = by_id.size() * 16 >= items.size();
        auto item = items.begin();
        for (const auto& [id, place] : by_id) {
            if (dense) {
                while (item != items.end() && item->id < id) ++item;
            } else {
                item = std::lower_bound(item, items.end(), id, [](const auto& it, uint32_t want) { return it.id < want; });
            }
            if (item == items.end()) break;
            if (item->id == id && !found[place].path) found[place] = {&item->abs_path, item->display_title()};
        }
    };
    walk(library.tracks);
    walk(library.videos);
    std::vector<SelectionEntry> out;
    out.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        if (found[i].path && !found[i].path->empty()) out.push_back({*found[i].path, found[i].title, ids[i]});
    return out;
}

uint32_t queue_selection(player::PlayQueue& queue, std::span<const SelectionEntry> entries, size_t place) {
    queue.clear();
    queue.reserve(entries.size());
    for (const SelectionEntry& e : entries) queue.push({}, {}, e.id);
    // With shuffle off (the caller's business), the list holds the entries in their order.
    return queue.entries()[place].id;
}

void App::play_selection(host::DesktopHost& host, const UiCommand& command, int64_t now) {
    const ui::LibraryItem item = act::item(command);
    const std::vector<uint32_t> ids = library_item_track_ids(*this, item);
    size_t start = 0;
    if (item.kind == 5) start = playlist_start(library, item.id, act::item_extra(command));
    else if (item.kind == 9) start = item.id;
    const std::vector<SelectionEntry> entries = track_paths_for_ids(library, ids);
    if (entries.empty()) {
        ui.set_status(ids.empty() ? "Nothing to play there."
                                  : "Those files aren't reachable right now. Scan their folder again.",
                      now);
        return;
    }
    const bool shows_video = library.video(entries[std::min(start, entries.size() - 1)].id) != nullptr;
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
    std::optional<uint32_t> first, anchor;
    for (const SelectionEntry& e : entries) {
        const uint32_t id = mode == 2 ? queue.insert_after(anchor, {}, {}, e.id) : queue.push({}, {}, e.id);
        if (!first) first = id;
        anchor = id;
    }
    forget_preloaded_next();
    if (idle) {
        pick_view_pending = false;
        play_entry(host, *first, now);
        return;
    }
    ui.set_status((mode == 2 ? "Playing " : "Added ") + std::to_string(entries.size()) +
                      (mode == 2 ? " next" : " to the queue"),
                  now);
}

std::optional<player::ItemLoudness> App::library_loudness(uint32_t entry_id) const {
    const player::QueueEntry* e = entry(entry_id);
    if (!e || !e->library_id) return std::nullopt;
    const auto loudness = library.loudness_of(*e->library_id);
    if (!loudness) return std::nullopt;
    return player::ItemLoudness{loudness->track_lufs, loudness->album_lufs};
}

}  // namespace kwz::app
