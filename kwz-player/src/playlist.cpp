/*
 * Keeps a play queue as two sequences: entries_ in list order and order_ with the ids in playing
 * order, where cursor_ is a place in order_. Without shuffle both run alike. Edits that shift
 * places also move the cursor, so it stays on its entry unless that one is removed. At the last
 * place with shuffle and repeat all, prepare_next_cycle draws the following order ahead, which
 * lets peek_next name the entry that next will choose; invalidate drops that order when the queue
 * changes. Paths and titles lie in a shared text store, reached through an entry's index into
 * own_.
 */
#include "kwz-player/src/playlist.h"

#include <algorithm>

namespace kwz::player {
namespace {

// The order after inserting ids[j] at places[j] one after another, without shifting the list
// for each: from the last insertion back, an id takes the free slot its place counts to, and
// the old order fills the slots left. A Fenwick tree counts the free slots.
std::vector<uint32_t> inserted_in_turn(const std::vector<uint32_t>& old, std::span<const uint32_t> ids,
                                       std::span<const size_t> places) {
    // Places refer to the list as it stands at that insertion, so places[j] may be at most
    // old.size() + j. With old 1 2, ids 8 9 and places 1 0, id 9 takes slot 0, then 8 takes the
    // second free slot, 2, and the result is 9 1 8 2.
    const size_t n = old.size() + ids.size();
    std::vector<size_t> free_count(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        // Builds the tree in one pass: a node is complete when reached and hands its count on to
        // its parent. i & (~i + 1) is the lowest set bit of i.
        free_count[i] += 1;
        if (const size_t up = i + (i & (~i + 1)); up <= n) free_count[up] += free_count[i];
    }
    size_t top = 1;
    while (top * 2 <= n) top *= 2;
    std::vector<uint32_t> out(n);
    std::vector<bool> taken(n, false);
    for (size_t j = ids.size(); j-- > 0;) {
        // Walks down by halving steps to the largest slot with no more than places[j] free slots
        // before it. Counts of zero are stepped over too, so a taken slot is not chosen.
        size_t slot = 0, rest = places[j];
        for (size_t step = top; step != 0; step >>= 1)
            if (slot + step <= n && free_count[slot + step] <= rest) {
                slot += step;
                rest -= free_count[slot];
            }
        out[slot] = ids[j];
        taken[slot] = true;
        for (size_t i = slot + 1; i <= n; i += i & (~i + 1)) --free_count[i];
    }
    for (size_t i = 0, next = 0; i < n; ++i)
        if (!taken[i]) out[i] = old[next++];
    return out;
}

}  // namespace

// k must not be 0, and a state of 0 would stay 0 through the shifts. The shift by 33 leaves 31
// bits, so the result fits 32 bits.
uint32_t QueueRng::draw_below(uint64_t k) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t r = (state_ * 0x2545F4914F6CDD1DULL) >> 33;
    return static_cast<uint32_t>(r % k);
}

void QueueRng::shuffle(std::vector<uint32_t>& ids) {
    for (size_t i = ids.size(); i-- > 1;) std::swap(ids[i], ids[draw_below(i + 1)]);
}

void PlayQueue::invalidate() {
    ++change_counter_;
    // The prepared order lists ids, so after an edit it could name removed entries or miss new
    // ones.
    next_cycle_.reset();
}

uint32_t PlayQueue::take_id() { return ++id_counter_; }

std::optional<uint32_t> PlayQueue::current_id() const {
    if (!cursor_ || *cursor_ >= order_.size()) return std::nullopt;
    return order_[*cursor_];
}

std::vector<uint32_t> PlayQueue::ids_in_list_order() const {
    std::vector<uint32_t> ids;
    ids.reserve(entries_.size());
    for (const auto& e : entries_) ids.push_back(e.id);
    return ids;
}

std::optional<size_t> PlayQueue::entry_index(uint32_t id) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const QueueEntry& e) { return e.id == id; });
    if (it == entries_.end()) return std::nullopt;
    return static_cast<size_t>(it - entries_.begin());
}

std::optional<size_t> PlayQueue::order_index(uint32_t id) const {
    const auto it = std::find(order_.begin(), order_.end(), id);
    if (it == order_.end()) return std::nullopt;
    return static_cast<size_t>(it - order_.begin());
}

size_t PlayQueue::place_after_in_order(uint32_t id, uint32_t target) {
    const auto t = order_index(target);
    const size_t place = t ? *t + 1 : order_.size();
    order_.insert(order_.begin() + static_cast<ptrdiff_t>(place), id);
    return place;
}

QueueEntry PlayQueue::make_entry(std::string_view path, std::string_view title, std::optional<uint32_t> library_id) {
    QueueEntry entry{library_id, take_id()};
    // An entry with neither text takes no slot in own_ and keeps no_texts.
    if (!path.empty() || !title.empty()) set_texts(entry, path, title);
    return entry;
}

void PlayQueue::set_texts(QueueEntry& entry, std::string_view path, std::string_view title) {
    if (entry.texts == QueueEntry::no_texts) {
        entry.texts = uint32_t(own_.size());
        own_.emplace_back();
    } else {
        texts_.drop(this->path(entry));
        texts_.drop(this->title(entry));
    }
    own_[entry.texts] = {texts_.add(path), texts_.add(title)};
}

void PlayQueue::drop_texts(const QueueEntry& entry) {
    texts_.drop(path(entry));
    texts_.drop(title(entry));
    own_unused_ += entry.texts != QueueEntry::no_texts;
}

void PlayQueue::compact_texts() {
    // Unless the store itself is mostly dropped, a rebuild needs at least 4,096 unused slots that
    // make up half of own_: 5,000 of 10,000 rebuild, 5,000 of 12,000 wait.
    if (!texts_.mostly_dropped() && (own_unused_ < 4'096 || own_unused_ < own_.size() / 2)) return;
    QueueTexts fresh;
    std::vector<OwnTexts> own;
    for (QueueEntry& e : entries_) {
        if (e.texts == QueueEntry::no_texts) continue;
        // path and title still read the old store through e.texts, so the index changes afterwards
        // and the members are replaced after the loop.
        own.push_back({fresh.add(path(e)), fresh.add(title(e))});
        e.texts = uint32_t(own.size() - 1);
    }
    texts_ = std::move(fresh);
    own_ = std::move(own);
    own_unused_ = 0;
}

uint32_t PlayQueue::push(std::string_view path, std::string_view title, std::optional<uint32_t> library_id) {
    invalidate();
    entries_.push_back(make_entry(path, title, library_id));
    const uint32_t id = entries_.back().id;
    if (!shuffle_) {
        order_.push_back(id);
        return id;
    }
    // The place lies after the cursor, so the cursor needs no shift and the current entry is not
    // the last; no next cycle has to be prepared.
    order_.insert(order_.begin() + static_cast<ptrdiff_t>(draw_place(order_.size())), id);
    return id;
}

size_t PlayQueue::draw_place(size_t n) {
    // Anywhere from just after the current entry to the end.
    const size_t lo = cursor_ ? *cursor_ + 1 : 0;
    // With the cursor at 2 and n = 5, lo is 3 and the draw gives 3, 4 or 5, where 5 appends. The
    // span is at least 1 because draw_below divides by it.
    const size_t span = lo <= n ? n + 1 - lo : 1;
    return std::min(lo + rng_.draw_below(span), n);
}

uint32_t PlayQueue::push_library_items(std::span<const uint32_t> library_ids) {
    if (library_ids.empty()) return 0;
    invalidate();
    const size_t before = entries_.size();
    entries_.reserve(before + library_ids.size());
    std::vector<uint32_t> ids;
    ids.reserve(library_ids.size());
    for (const uint32_t library_id : library_ids) {
        entries_.push_back(make_entry({}, {}, library_id));
        ids.push_back(entries_.back().id);
    }
    if (!shuffle_) {
        order_.insert(order_.end(), ids.begin(), ids.end());
        return ids.front();
    }
    std::vector<size_t> places(ids.size());
    // The size grows by j as if the earlier ids were already in, giving the same draws as pushing
    // them one by one.
    for (size_t j = 0; j < ids.size(); ++j) places[j] = draw_place(order_.size() + j);
    order_ = inserted_in_turn(order_, ids, places);
    return ids.front();
}

uint32_t PlayQueue::insert_after(std::optional<uint32_t> target, std::string_view path, std::string_view title,
                                 std::optional<uint32_t> library_id) {
    std::vector<QueueEntry> run;
    run.push_back(make_entry(path, title, library_id));
    return insert_run_after(target, std::move(run));
}

uint32_t PlayQueue::insert_library_items_after(std::optional<uint32_t> target, std::span<const uint32_t> library_ids) {
    std::vector<QueueEntry> run;
    run.reserve(library_ids.size());
    for (const uint32_t id : library_ids) run.push_back(make_entry({}, {}, id));
    return insert_run_after(target, std::move(run));
}

// One search for the target and one shift of each list, however long the run.
uint32_t PlayQueue::insert_run_after(std::optional<uint32_t> target, std::vector<QueueEntry> run) {
    if (run.empty()) return 0;
    if (!target) target = current_id();
    const auto target_index = target ? entry_index(*target) : std::nullopt;
    const auto target_place = target_index ? order_index(*target) : std::nullopt;
    invalidate();
    std::vector<uint32_t> ids;
    ids.reserve(run.size());
    for (const QueueEntry& e : run) ids.push_back(e.id);
    const size_t at = target_index ? *target_index + 1 : 0;
    // An unknown target, or none with nothing current, puts the run at the front of both lists.
    const size_t place = !target_index ? 0 : target_place ? *target_place + 1 : order_.size();
    entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at), std::make_move_iterator(run.begin()),
                    std::make_move_iterator(run.end()));
    order_.insert(order_.begin() + static_cast<ptrdiff_t>(place), ids.begin(), ids.end());
    // A run of 2 at place 1 moves a cursor at 3 to 5, still on the same entry.
    if (cursor_ && place <= *cursor_) *cursor_ += ids.size();
    prepare_next_cycle();
    return ids.front();
}

void PlayQueue::move_after(uint32_t id, std::optional<uint32_t> target) {
    if (!target) target = current_id();
    if (!target || *target == id) return;
    const auto from = entry_index(id);
    if (!from || !entry_index(*target)) return;
    invalidate();
    const auto current = current_id();
    QueueEntry entry = std::move(entries_[*from]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(*from));
    // The target is searched again because the erase shifts it when it stood behind the moved
    // entry.
    entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(*entry_index(*target) + 1), std::move(entry));
    if (const auto old_place = order_index(id)) order_.erase(order_.begin() + static_cast<ptrdiff_t>(*old_place));
    place_after_in_order(id, *target);
    cursor_ = current ? order_index(*current) : std::nullopt;
    prepare_next_cycle();
}

void PlayQueue::move_by(uint32_t id, int32_t offset) {
    const auto from = entry_index(id);
    if (!from) return;
    const int64_t last = static_cast<int64_t>(entries_.size()) - 1;
    // The sum is made in 64 bits, so an extreme offset cannot overflow and just moves the entry to
    // an end of the list.
    const auto to = static_cast<size_t>(std::clamp(static_cast<int64_t>(*from) + offset, int64_t{0}, last));
    if (to == *from) return;
    invalidate();
    QueueEntry entry = std::move(entries_[*from]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(*from));
    entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(to), std::move(entry));
    if (shuffle_) return;  // only the list order changes
    const auto current = current_id();
    order_ = ids_in_list_order();
    cursor_ = current ? order_index(*current) : std::nullopt;
}

void PlayQueue::set_path(uint32_t id, std::string_view path) {
    const auto index = entry_index(id);
    if (!index) return;
    // Not invalidate: the ids stay, so a prepared cycle remains valid.
    ++change_counter_;
    QueueEntry& entry = entries_[*index];
    if (entry.texts == QueueEntry::no_texts) {
        set_texts(entry, path, {});
    } else {
        texts_.drop(own_[entry.texts].path);
        own_[entry.texts].path = texts_.add(path);
    }
    compact_texts();
}

bool PlayQueue::remove(uint32_t id) {
    const auto index = entry_index(id);
    if (!index) return false;
    invalidate();
    drop_texts(entries_[*index]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(*index));
    // After the erase, so the removed entry's texts are not copied into the new store.
    compact_texts();
    const auto place = order_index(id);
    if (!place) return false;
    order_.erase(order_.begin() + static_cast<ptrdiff_t>(*place));
    bool was_current = false;
    // With order 5 6 7 and the cursor at 1, removing 5 moves it to 0, still on 6; removing 6
    // leaves it at 1, now on 7.
    if (cursor_) {
        const size_t c = *cursor_;
        if (*place < c) {
            cursor_ = c - 1;
        } else if (*place == c) {
            was_current = true;
            // The entry that followed becomes current; past the end only repeat wraps.
            if (c >= order_.size())
                cursor_ = repeat_ == RepeatMode::Off || order_.empty() ? std::nullopt : std::optional<size_t>(0);
        }
    }
    prepare_next_cycle();
    return was_current;
}

void PlayQueue::clear() {
    invalidate();
    entries_.clear();
    own_.clear();
    own_unused_ = 0;
    texts_.clear();
    order_.clear();
    cursor_.reset();
}

void PlayQueue::reserve(size_t more) {
    entries_.reserve(entries_.size() + more);
    order_.reserve(order_.size() + more);
}

QueueRoom QueueRoom::of(size_t entries) {
    QueueRoom room;
    // Filled and emptied: the pages are written once, and the capacity stays.
    room.entries.resize(entries);
    room.entries.clear();
    room.order.resize(entries);
    room.order.clear();
    return room;
}

void PlayQueue::take_room(QueueRoom room) {
    if (room.entries.capacity() > entries_.capacity()) {
        // The capacity is already large enough, so the copy allocates nothing; the old buffer goes
        // with room.
        room.entries.assign(entries_.begin(), entries_.end());
        entries_.swap(room.entries);
    }
    if (room.order.capacity() > order_.capacity()) {
        room.order.assign(order_.begin(), order_.end());
        order_.swap(room.order);
    }
}

bool PlayQueue::jump_to(uint32_t id) {
    const auto place = order_index(id);
    if (!place) return false;
    cursor_ = place;
    prepare_next_cycle();
    return true;
}

void PlayQueue::set_shuffle(bool on, uint64_t seed) {
    if (on == shuffle_) return;
    invalidate();
    shuffle_ = on;
    const auto current = current_id();
    if (on) {
        rng_.mix(seed | 1);
        std::vector<uint32_t> rest = ids_in_list_order();
        // The current entry is taken out and put back in front, so all the others are still to
        // come. The search finds it because ids in order_ also stand in entries_; erasing at end()
        // would be undefined.
        if (current) rest.erase(std::find(rest.begin(), rest.end(), *current));
        rng_.shuffle(rest);
        if (current) {
            rest.insert(rest.begin(), *current);
            cursor_ = 0;
        }
        order_ = std::move(rest);
    } else {
        order_ = ids_in_list_order();
        cursor_ = current ? order_index(*current) : std::nullopt;
    }
    prepare_next_cycle();
}

void PlayQueue::set_repeat(RepeatMode mode) {
    repeat_ = mode;
    prepare_next_cycle();
}

void PlayQueue::prepare_next_cycle() {
    next_cycle_.reset();
    const size_t n = order_.size();
    // An empty cursor differs from n - 1 and returns too. With n at least 2 the draw for the swap
    // has at least one place to choose from, and adding 1 keeps it off index 0.
    if (repeat_ != RepeatMode::All || !shuffle_ || n < 2 || cursor_ != n - 1) return;
    std::vector<uint32_t> cycle = order_;
    rng_.shuffle(cycle);
    // A new cycle never starts with the entry that ends the old one.
    if (cycle.front() == order_.back()) std::swap(cycle[0], cycle[rng_.draw_below(n - 1) + 1]);
    next_cycle_ = std::move(cycle);
}

void PlayQueue::swap_in_next_cycle() {
    if (!next_cycle_) return;
    order_ = std::move(*next_cycle_);
    next_cycle_.reset();
}

std::optional<uint32_t> PlayQueue::next() {
    if (!cursor_) {
        if (order_.empty()) return std::nullopt;
        // No cycle is prepared on this path: place 0 is the last one only in a list of one, which
        // gets none.
        cursor_ = 0;
        return order_[0];
    }
    if (*cursor_ + 1 < order_.size()) {
        ++*cursor_;
    } else {
        // Repeat one does not hold back an explicit next.
        if (repeat_ != RepeatMode::All) return std::nullopt;
        // The order changes before the cursor returns to 0, so the new cycle's first entry becomes
        // current, as peek_next announced.
        swap_in_next_cycle();
        cursor_ = 0;
    }
    prepare_next_cycle();
    return current_id();
}

// At the first place without repeat all the cursor stays and the current id comes back; with it,
// the step goes to the end of the present order, not to an earlier cycle.
std::optional<uint32_t> PlayQueue::previous() {
    if (!cursor_) return std::nullopt;
    if (*cursor_ > 0) {
        --*cursor_;
    } else if (repeat_ == RepeatMode::All && !order_.empty()) {
        cursor_ = order_.size() - 1;
    }
    prepare_next_cycle();
    return current_id();
}

std::optional<uint32_t> PlayQueue::peek_next() const {
    if (!cursor_) return std::nullopt;
    const size_t c = *cursor_;
    const size_t n = order_.size();
    const auto at = [&](size_t place) { return place < n ? std::optional(order_[place]) : std::nullopt; };
    switch (repeat_) {
        case RepeatMode::Off:
            return at(c + 1);
        case RepeatMode::All:
            if (shuffle_ && c + 1 >= n && n >= 2)
                return next_cycle_ && !next_cycle_->empty() ? next_cycle_->front() : order_.front();
            // max keeps an empty order from dividing by zero; at then gives none.
            return at((c + 1) % std::max<size_t>(n, 1));
        case RepeatMode::One:
            return at(c);
    }
    return std::nullopt;
}

std::optional<uint32_t> PlayQueue::advance_after_end() {
    const auto chosen = peek_next();
    if (!chosen) return std::nullopt;
    // Under repeat one no cycle is prepared, so this changes nothing and the same entry is chosen
    // again.
    if (*cursor_ + 1 >= order_.size()) swap_in_next_cycle();
    // Looked up by id, since the swap may have given the entry another place.
    if (const auto place = order_index(*chosen)) {
        cursor_ = place;
        prepare_next_cycle();
    }
    return chosen;
}

// The pointer leads into entries_, so a later edit of the queue can leave it dangling.
const QueueEntry* PlayQueue::current() const {
    const auto id = current_id();
    if (!id) return nullptr;
    const auto index = entry_index(*id);
    return index ? &entries_[*index] : nullptr;
}

}  // namespace kwz::player
