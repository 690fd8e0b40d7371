#pragma once
// The play queue's rows for the screens, read from the App's live queue and library when they
// are drawn: a change of the queue's entries makes no row, whatever the queue's length.
#include <optional>

#include "kwz-app/src/lib.h"

namespace kwz::app {

class QueueRowsSource final : public ui::QueueRows {
public:
    explicit QueueRowsSource(const App& app) : app_(&app) {}
    // From now on an empty queue: the App it read is gone or moved.
    void detach() { app_ = nullptr; }

    size_t size() const override;
    uint32_t entry_id(size_t n) const override;
    std::optional<uint32_t> library_item(size_t n) const override;
    QueueRow row(size_t n) const override;
    std::optional<size_t> position(uint32_t entry_id) const override;
    int64_t total_duration() const override;

private:
    struct Found {
        uint32_t entry_id = 0;
        size_t place = 0;
    };
    struct Total {
        uint32_t queue_changes = 0;
        uint64_t library_items = 0;
        int64_t duration = 0;
    };
    // Library track lengths by id for the items generation given: a sum over 100,000 entries
    // reads this small table rather than as many scattered track records.
    struct Lengths {
        uint64_t library_items = 0;
        std::vector<int64_t> by_id;
    };
    const std::vector<int64_t>& track_lengths() const;
    const App* app_;
    // The last place searched for, checked against the entry there before use.
    mutable Found found_;
    // Added up once per change of the queue or the library.
    mutable std::optional<Total> total_;
    mutable std::optional<Lengths> lengths_;
};

}  // namespace kwz::app
