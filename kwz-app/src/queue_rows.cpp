/*
 * Answers the screens' questions about the play queue straight from the live queue and library. A
 * source reads through its App pointer; when its slot is released that pointer becomes null, so a
 * screen still holding the source sees an empty queue. The last place found and the total length
 * are cached, and both are checked against live data before reuse.
 */
#include "kwz-app/src/queue_rows.h"

#include <algorithm>

namespace kwz::app {

size_t QueueRowsSource::size() const { return app_ ? app_->queue.entries().size() : 0; }

// Needs n below size(), as do library_item and row; once detached, size() is 0 and no index
// qualifies.
uint32_t QueueRowsSource::entry_id(size_t n) const { return app_->queue.entries()[n].id; }

std::optional<uint32_t> QueueRowsSource::library_item(size_t n) const { return app_->queue.entries()[n].library_id; }

QueueRow QueueRowsSource::row(size_t n) const {
    const player::QueueEntry& entry = app_->queue.entries()[n];
    QueueRow row{.library_item = entry.library_id, .entry_id = entry.id};
    // Library tracks show their tags and length.
    const library::Track* t = entry.library_id ? app_->library.track(*entry.library_id) : nullptr;
    row.title = t ? t->display_title() : app_->entry_title(entry);
    if (t) {
        row.subtitle = t->artist.empty() ? "Unknown Artist" : t->artist;
        if (!t->album.empty()) row.subtitle += " \u00b7 " + t->album;
        row.duration = t->duration;
        row.art = t->art;
    }
    return row;
}

std::optional<size_t> QueueRowsSource::position(uint32_t entry_id) const {
    if (!app_) return std::nullopt;
    const player::PlayQueue& queue = app_->queue;
    const auto& entries = queue.entries();
    const auto at = [&](size_t place) { return place < entries.size() && entries[place].id == entry_id; };
    // Unshuffled, the play cursor is also the current entry's list place.
    if (const auto cursor = queue.cursor(); cursor && at(*cursor)) return *cursor;
    // Entries may have moved since the last search, so the id at the remembered place is compared
    // again before a scan of the whole list is spared.
    if (found_.entry_id == entry_id && at(found_.place)) return found_.place;
    const auto it = std::ranges::find(entries, entry_id, &player::QueueEntry::id);
    if (it == entries.end()) return std::nullopt;
    found_ = {entry_id, size_t(it - entries.begin())};
    return found_.place;
}

int64_t QueueRowsSource::total_duration() const {
    if (!app_) return 0;
    const uint32_t queue_changes = app_->queue.change_counter();
    const uint64_t library_items = app_->library.items_generation();
    if (total_ && total_->queue_changes == queue_changes && total_->library_items == library_items)
        return total_->duration;
    const std::vector<int64_t>& lengths = track_lengths();
    // Entries without a library id, or with one past the table's end, add nothing.
    int64_t duration = 0;
    for (const player::QueueEntry& e : app_->queue.entries())
        if (e.library_id && *e.library_id < lengths.size()) duration += lengths[*e.library_id];
    total_ = Total{queue_changes, library_items, duration};
    return duration;
}

const std::vector<int64_t>& QueueRowsSource::track_lengths() const {
    const library::Library& library = app_->library;
    if (lengths_ && lengths_->library_items == library.items_generation()) return lengths_->by_id;
    if (!lengths_) lengths_ = Lengths{};
    lengths_->library_items = library.items_generation();
    std::vector<int64_t>& by_id = lengths_->by_id;
    // The tracks are kept in id order.
    by_id.assign(library.tracks.empty() ? 0 : size_t(library.tracks.back().id) + 1, 0);
    // With tracks of ids 2 and 5 the table has 6 slots; 0, 1, 3 and 4 belong to no track and stay
    // 0.
    for (const library::Track& t : library.tracks) by_id[t.id] = t.duration;
    return by_id;
}

// The source is not handed over, since it points at the App it was made for: the other slot's is
// detached, and this slot makes its own at the next call of of().
QueueRowsSlot::QueueRowsSlot(QueueRowsSlot&& other) noexcept { other.release(); }

QueueRowsSlot& QueueRowsSlot::operator=(QueueRowsSlot&& other) noexcept {
    release();
    other.release();
    return *this;
}

QueueRowsSlot::~QueueRowsSlot() { release(); }

std::shared_ptr<const ui::QueueRows> QueueRowsSlot::of(const App& app) {
    if (!source_) source_ = std::make_shared<QueueRowsSource>(app);
    return source_;
}

void QueueRowsSlot::release() {
    if (source_) source_->detach();
    source_.reset();
}

}  // namespace kwz::app
