#pragma once
// The play queue: one set of entries in two orders. The list order is what the user sees
// and rearranges; the play order is what plays after what, and differs from the list order
// only in shuffle mode. The queue never opens media: it hands back entry ids.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-player/src/queue_texts.h"

namespace kwz::player {

// An entry is small, so a queue of a whole library is quick to make: its own path and title,
// when it has any, are kept aside in the queue (PlayQueue::path and title). An entry made from
// a library item may have none: its owner then finds them through the library.
struct QueueEntry {
    static constexpr uint32_t no_texts = UINT32_MAX;
    std::optional<uint32_t> library_id; // the library track or video it was made from
    uint32_t id = 0;                    // unique within the queue, never 0, never reused
    uint32_t texts = no_texts;          // where its own texts are kept, if it has any
};

// Buffers for a queue of that many entries with their pages already in memory: made on another
// thread, they spare the first long fill of the queue its page faults on the frame.
struct QueueRoom {
    std::vector<QueueEntry> entries;
    std::vector<uint32_t> order;
    static QueueRoom of(size_t entries);
};

enum class RepeatMode : uint8_t { Off = 0, All = 1, One = 2 };

// xorshift64* of which only the top 31 bits of each output are used.
class QueueRng {
public:
    explicit QueueRng(uint64_t state) : state_(state) {}
    uint64_t state() const { return state_; }
    void mix(uint64_t seed) { state_ ^= seed; }
    // One step, then the output modulo k (k at least 1).
    uint32_t draw_below(uint64_t k);
    // Fisher-Yates from the back; fewer than two ids draw nothing.
    void shuffle(std::vector<uint32_t>& ids);

private:
    uint64_t state_;
};

class PlayQueue {
public:
    uint32_t push(std::string_view path, std::string_view title, std::optional<uint32_t> library_id);
    // After the target, or after the current entry when no target is given; at the front
    // when there is no such entry.
    uint32_t insert_after(std::optional<uint32_t> target, std::string_view path, std::string_view title,
                          std::optional<uint32_t> library_id);
    // Entries for the library ids, in their order, as one run placed as insert_after places
    // one entry, in a single step however many there are; the first new id, 0 when none.
    uint32_t insert_library_items_after(std::optional<uint32_t> target, std::span<const uint32_t> library_ids);
    // Entries for the library ids at the end, each placed in the play order as push places
    // it, in turn, in a single step however many there are; the first new id, 0 when none.
    uint32_t push_library_items(std::span<const uint32_t> library_ids);
    void move_after(uint32_t id, std::optional<uint32_t> target);
    void move_by(uint32_t id, int32_t offset);
    // Whether the removed entry was the current one.
    bool remove(uint32_t id);
    // Points an entry at its file's new place; the play order is unchanged.
    void set_path(uint32_t id, std::string_view path);
    // Entries with a library id and no path of their own take copies of the path and title
    // `find` gives for the id, if any: before the library forgets items they only name.
    template <typename Find>
    void keep_library_texts(Find find) {
        for (QueueEntry& e : entries_) {
            if (!e.library_id || !path(e).empty()) continue;
            if (const auto texts = find(*e.library_id)) set_texts(e, texts->first, texts->second);
        }
    }
    // The entry's own path (the media file's path, or the URI text given) and title; empty
    // when it has none. Valid until the queue next changes.
    std::string_view path(const QueueEntry& e) const { return e.texts == QueueEntry::no_texts ? "" : own_[e.texts].path; }
    std::string_view title(const QueueEntry& e) const { return e.texts == QueueEntry::no_texts ? "" : own_[e.texts].title; }
    void clear();
    // Room for that many more entries, when a caller is about to push them.
    void reserve(size_t more);
    // Moves the queue into the room when it is larger than the queue's own; nothing else changes.
    void take_room(QueueRoom room);
    // How many entries the queue holds without taking new memory.
    size_t room() const { return std::min(entries_.capacity(), order_.capacity()); }
    bool jump_to(uint32_t id);
    void set_shuffle(bool on, uint64_t seed);
    // Sets the mode and prepares the next shuffled cycle when it is due.
    void set_repeat(RepeatMode mode);
    void prepare_next_cycle();

    // The user's next and previous commands: the new current entry.
    std::optional<uint32_t> next();
    std::optional<uint32_t> previous();
    // The entry to play now that the current one has ended; peek_next gives the same
    // choice without changing anything.
    std::optional<uint32_t> advance_after_end();
    std::optional<uint32_t> peek_next() const;
    const QueueEntry* current() const;

    const std::vector<QueueEntry>& entries() const { return entries_; }
    const std::vector<uint32_t>& order() const { return order_; }
    const std::optional<std::vector<uint32_t>>& next_cycle() const { return next_cycle_; }
    std::optional<size_t> cursor() const { return cursor_; }
    bool shuffle() const { return shuffle_; }
    RepeatMode repeat() const { return repeat_; }
    // Moves (wrapping) with every change of the entries, the play order or the shuffle switch.
    uint32_t change_counter() const { return change_counter_; }
    uint64_t rng_state() const { return rng_.state(); }

private:
    void invalidate();
    uint32_t take_id();
    std::optional<uint32_t> current_id() const;
    std::vector<uint32_t> ids_in_list_order() const;
    std::optional<size_t> entry_index(uint32_t id) const;
    std::optional<size_t> order_index(uint32_t id) const;
    // A prepared cycle, if any, becomes the play order.
    void swap_in_next_cycle();
    // Puts the id just after the target in the play order, or at its end without the target.
    size_t place_after_in_order(uint32_t id, uint32_t target);
    // A shuffled place for a new entry in a play order of n: after the current entry.
    size_t draw_place(size_t n);
    uint32_t insert_run_after(std::optional<uint32_t> target, std::vector<QueueEntry> run);
    QueueEntry make_entry(std::string_view path, std::string_view title, std::optional<uint32_t> library_id);
    void set_texts(QueueEntry& entry, std::string_view path, std::string_view title);
    // For an entry being removed.
    void drop_texts(const QueueEntry& entry);
    // Copies the texts in use into fresh blocks once most of the old ones are dropped, or
    // most places of own_ are unused.
    void compact_texts();

    std::optional<size_t> cursor_;  // a place in order_; at or past its end means no current entry
    std::vector<QueueEntry> entries_;
    struct OwnTexts {
        std::string_view path, title;
    };
    std::vector<OwnTexts> own_;  // the entries' own texts, by their `texts`
    size_t own_unused_ = 0;      // places in own_ of entries removed
    QueueTexts texts_;
    std::vector<uint32_t> order_;   // every entry id exactly once
    std::optional<std::vector<uint32_t>> next_cycle_;  // the same ids as order_, reshuffled
    QueueRng rng_{0x9E3779B97F4A7C15ULL};
    uint32_t id_counter_ = 0;
    uint32_t change_counter_ = 0;
    bool shuffle_ = false;
    RepeatMode repeat_ = RepeatMode::Off;
};

}  // namespace kwz::player
