#pragma once
// What the lists made off the frame read of each track, copied once per index build (on the
// build's thread during a scan) and shared, never changed, with the lists' thread: the frame
// after a change hands it over instead of walking every track, and the thread reads it in
// place rather than making track records of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library {

struct Track;

// The numbers the lists read of a track.
struct TrackNumbers {
    uint32_t id = 0;
    uint16_t disc_no = 0, track_no = 0;
    int32_t year = 0;
    bool unreadable = false;
    int64_t duration = 0;
    friend bool operator==(const TrackNumbers&, const TrackNumbers&) = default;
};

struct TrackFacts : TrackNumbers {
    size_t text_at = 0;  // the path, then the title, in the table's texts
    uint32_t path_size = 0, title_size = 0;
    friend bool operator==(const TrackFacts&, const TrackFacts&) = default;
};

// A track of the table as the lists read it, viewing the table's texts.
struct TrackRow : TrackNumbers {
    std::string_view rel_path, title;
    std::string_view display_title() const;
};

class TrackTable {
public:
    TrackTable() = default;
    // Of the tracks an index is built from, by place; `listing` and `title_lengths` are the index's.
    TrackTable(std::span<const Track> tracks, std::vector<size_t> listing, std::vector<uint32_t> title_lengths);
    size_t size() const { return facts_.size(); }
    // Inline, so that a walk reading only numbers makes no views.
    TrackRow operator[](size_t at) const {
        const TrackFacts& f = facts_[at];
        const char* path = texts_.data() + f.text_at;
        return {f, {path, f.path_size}, {path + f.path_size, f.title_size}};
    }
    // Where a walk soon reads the track at `at`, to be asked for early.
    const void* record(size_t at) const { return &facts_[at]; }
    const std::vector<size_t>& listing() const { return listing_; }
    const std::vector<uint32_t>& title_lengths() const { return title_lengths_; }
    friend bool operator==(const TrackTable&, const TrackTable&) = default;

private:
    std::vector<TrackFacts> facts_;
    std::string texts_;
    std::vector<size_t> listing_;
    std::vector<uint32_t> title_lengths_;
};

// A table shared by the index and the lists' thread, none before an index is built; equal
// when the tables are.
struct SharedTrackTable {
    std::shared_ptr<const TrackTable> table;
    friend bool operator==(const SharedTrackTable& a, const SharedTrackTable& b) {
        return a.table == b.table || (a.table && b.table && *a.table == *b.table);
    }
};

}  // namespace kwz::library
