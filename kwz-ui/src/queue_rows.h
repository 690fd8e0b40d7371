#pragma once
// The play queue as the screens read it, in list order. Rows are made when asked for, so a
// queue of any length costs the screens only the rows they draw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kwz::ui {

struct QueueRow {
    std::string title{};
    std::string subtitle{};  // empty unless the entry is a library track
    std::optional<uint32_t> library_item{};
    int64_t duration = 0;  // microseconds; 0 unless a library track
    uint64_t art = 0;
    uint32_t entry_id = 0;
    friend bool operator==(const QueueRow&, const QueueRow&) = default;
};

// The application answers from its live queue and library; a view compares its rows by
// source alone, and the view's rows key tells a change of what the source holds.
class QueueRows {
public:
    virtual ~QueueRows() = default;
    virtual size_t size() const = 0;
    virtual uint32_t entry_id(size_t n) const = 0;
    virtual std::optional<uint32_t> library_item(size_t n) const = 0;
    // Row n with its titles and length as shown; n below size().
    virtual QueueRow row(size_t n) const = 0;
    // The list place of an entry; none when it is not queued.
    virtual std::optional<size_t> position(uint32_t entry_id) const = 0;
    // The library tracks' lengths added up, microseconds.
    virtual int64_t total_duration() const = 0;

    bool empty() const { return size() == 0; }
    // The place of an entry, trying `hint` first: a layout row knows where its entry was.
    std::optional<size_t> find(uint32_t entry_id, uint64_t hint) const;

    // The shared source of no rows.
    static std::shared_ptr<const QueueRows> none();
};

// Rows given whole.
class QueueRowList final : public QueueRows {
public:
    explicit QueueRowList(std::vector<QueueRow> rows) : rows_(std::move(rows)) {}
    size_t size() const override { return rows_.size(); }
    uint32_t entry_id(size_t n) const override { return rows_[n].entry_id; }
    std::optional<uint32_t> library_item(size_t n) const override { return rows_[n].library_item; }
    QueueRow row(size_t n) const override { return rows_[n]; }
    std::optional<size_t> position(uint32_t entry_id) const override;
    int64_t total_duration() const override;

private:
    std::vector<QueueRow> rows_;
};

}  // namespace kwz::ui
