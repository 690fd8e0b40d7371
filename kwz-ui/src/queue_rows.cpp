/*
 * Looks up queue entries by id and adds up row lengths; a lookup trusts a hinted place only after
 * checking the id there, and otherwise falls back to position().
 */
#include "kwz-ui/src/queue_rows.h"

#include <algorithm>

namespace kwz::ui {

std::optional<size_t> QueueRows::find(uint32_t entry_id, uint64_t hint) const {
    // The bound is tested before the cast, so a hint past the end never indexes a row.
    if (hint < size() && this->entry_id(size_t(hint)) == entry_id) return size_t(hint);
    return position(entry_id);
}

std::shared_ptr<const QueueRows> QueueRows::none() {
    static const std::shared_ptr<const QueueRows> empty = std::make_shared<const QueueRowList>(std::vector<QueueRow>{});
    return empty;
}

std::optional<size_t> QueueRowList::position(uint32_t entry_id) const {
    const auto it = std::ranges::find(rows_, entry_id, &QueueRow::entry_id);
    if (it == rows_.end()) return std::nullopt;
    return size_t(it - rows_.begin());
}

int64_t QueueRowList::total_duration() const {
    int64_t total = 0;
    for (const QueueRow& r : rows_) total += r.duration;
    return total;
}

}  // namespace kwz::ui
