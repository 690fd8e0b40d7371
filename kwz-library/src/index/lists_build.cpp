#include "kwz-library/src/index/lists_build.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();  // rows not made yet

// What the frame's first walk would note of the items, in the list kept from before so its
// memory is in place; the paths only of the items whose length a play has, for the thread.
template <typename T>
PlayedIds note_items(PlayedIds kept, const std::vector<T>& items, std::span<const Play> plays, uint8_t kind,
                     std::vector<ItemRef>& candidates, std::vector<char>& paths) {
    // The lengths looked for so far stand: those of plays taken out since only let more
    // items through, whose keys no play asks for.
    PlayedIds known{.generation = kept.generation, .next_seq = kept.next_seq, .lengths = std::move(kept.lengths),
                    .ids = {}, .place_lengths = std::move(kept.place_lengths)};
    for (auto p = plays.rbegin(); p != plays.rend() && p->seq >= kept.next_seq; ++p)
        if (p->kind == kind) known.lengths.add(p->key);
    known.place_lengths.assign(items.size(), kUnreadable);
    std::vector<size_t> places;
    size_t total = 0;
    for (size_t at = 0; at < items.size(); ++at) {
        if (items[at].unreadable) continue;
        known.place_lengths[at] = length_ms(items[at].duration);
        if (known.lengths.may_hold(items[at].duration)) {
            places.push_back(at);
            total += items[at].rel_path.size();
        }
    }
    paths.reserve(total);  // the views stay where they point
    candidates.reserve(places.size());
    for (const size_t at : places) {
        const std::string_view path = items[at].rel_path;
        candidates.push_back({items[at].id, items[at].duration, {paths.data() + paths.size(), path.size()}});
        paths.insert(paths.end(), path.begin(), path.end());
    }
    return known;
}

}  // namespace

ListsBuild& ListsBuild::operator=(const ListsBuild& other) {
    if (this != &other) cancel();
    return *this;
}

ListsBuild& ListsBuild::operator=(ListsBuild&& other) noexcept {
    cancel();
    other.cancel();
    return *this;
}

void ListsBuild::start() {
    cancel();
    done_.store(false, std::memory_order_relaxed);
    items_generation_ = source_.at.items;
    try {
        worker_ = std::thread([this] {
            built_ = make_history(source_);
            done_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the rows are made on the frame as before.
    }
}

std::optional<BuiltHistory> ListsBuild::take(bool wait) {
    if (!running() || (!wait && !done_.load(std::memory_order_acquire))) return std::nullopt;
    worker_.join();
    return std::exchange(built_, std::nullopt);
}

void ListsBuild::cancel() {
    if (!running()) return;
    worker_.join();
    built_.reset();
}

void Library::start_lists_build() const {
    if (lists_build.running()) return;
    const uint64_t items = items_generation();
    // Only rows made before and outdated by the items: rows never asked for are made on the
    // page's first frame.
    const bool outdated = std::ranges::any_of(derived.plays, [&](const HistoryRows& made) {
        return made.items_generation != kNever && made.items_generation != items;
    });
    if (!outdated) return;
    HistorySource& source = lists_build.source();
    source.at = {items, plays_generation(), play_removals};
    source.next_play_seq = next_play_seq;
    source.plays = plays;  // in the room of the last copy
    for (const uint8_t kind : {0, 1}) {
        source.candidates[kind].clear();
        source.paths[kind].clear();
    }
    source.known[0] = note_items(std::move(derived.played_ids[0]), tracks, plays, 0, source.candidates[0], source.paths[0]);
    source.known[1] = note_items(std::move(derived.played_ids[1]), videos, plays, 1, source.candidates[1], source.paths[1]);
    for (const uint8_t kind : {0, 1}) {
        source.known[kind].generation = items;
        source.known[kind].next_seq = next_play_seq;
        derived.played_ids[kind] = {};  // a build dropped leaves the frame to begin afresh
    }
    lists_build.start();
}

bool Library::take_built_lists(bool wait) {
    std::optional<BuiltHistory> built = lists_build.take(wait);
    if (!built || built->at.items != items_generation()) return false;
    for (const uint8_t kind : {0, 1}) {
        if (derived.plays[kind].items_generation == built->at.items) continue;  // made on a frame meanwhile
        derived.played_ids[kind] = std::move(built->ids[kind]);
        derived.plays[kind] = std::move(built->rows[kind]);
    }
    ++change_counter;
    ++lists_landings;
    return true;
}

}  // namespace kwz::library
