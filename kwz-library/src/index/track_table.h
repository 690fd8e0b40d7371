#pragma once
// What the lists made off the frame read of each track, copied once per index build (on the
// build's thread during a scan) and shared, never changed, with the lists' thread: the frame
// after a change hands it over instead of walking every track.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library {

struct Track;
class KeyLengths;

struct TrackFacts {
    uint32_t id = 0;
    uint16_t disc_no = 0, track_no = 0;
    int32_t year = 0;
    bool unreadable = false;
    int64_t duration = 0;
    size_t text_at = 0;  // the path, then the title, in the table's texts
    uint32_t path_size = 0, title_size = 0;
    friend bool operator==(const TrackFacts&, const TrackFacts&) = default;
};

class TrackTable {
public:
    TrackTable() = default;
    // Of the tracks an index is built from, by place; `title_lengths` is the index's.
    TrackTable(std::span<const Track> tracks, std::vector<uint32_t> title_lengths);
    size_t size() const { return facts_.size(); }
    // Tracks holding what the table holds, and nothing else, so that the thread makes its
    // lists with the frame's own code; the path and title only of the tracks whose length a
    // key of `named` may end in, the only ones a favourite or a play reads them of.
    std::vector<Track> tracks(const KeyLengths& named) const;
    const std::vector<uint32_t>& title_lengths() const { return title_lengths_; }
    friend bool operator==(const TrackTable&, const TrackTable&) = default;

private:
    std::vector<TrackFacts> facts_;
    std::string texts_;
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
