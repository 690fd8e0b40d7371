#pragma once
// The lists the pages show, made by the same code on the frame, from the library's tracks and
// videos, and on the lists' thread, from the index's track table and a copy of the videos'
// facts: each maker takes any list of items whose elements have the fields it reads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-core/src/num.h"
#include "kwz-library/src/history.h"
#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/search.h"
#include "kwz-library/src/index/sort.h"
#include "kwz-library/src/index/text_block.h"

namespace kwz::library {

struct PlaysView {
    std::span<const Play> plays;  // oldest first
    uint64_t next_play_seq = 0;
    const std::map<FileKey, PlayStats>& stats;
};

// The library's generations the lists are made at.
struct HistoryGenerations {
    uint64_t items = 0, plays = 0, removals = 0;
};

struct VideoEntry;

// What the lists read of a video, viewing a video table's texts.
struct VideoFacts {
    uint32_t id = 0;
    int64_t duration = 0;
    uint64_t mtime = 0;
    bool unreadable = false;
    std::string_view title, rel_path;
    std::string_view display_title() const;
};

// The facts of the videos in one record each and their texts in one block, made again in the
// room of the last: copying them into strings of their own costs the frame more.
class VideoTable {
public:
    void assign(std::span<const VideoEntry> videos);
    size_t size() const { return records_.size(); }
    VideoFacts operator[](size_t at) const {
        const Record& r = records_[at];
        const char* path = texts_.data() + r.text_at;
        return {r.id, r.duration, r.mtime, r.unreadable, {path + r.path_size, r.title_size}, {path, r.path_size}};
    }
    struct Iterator {
        const VideoTable* table;
        size_t at;
        VideoFacts operator*() const { return (*table)[at]; }
        Iterator& operator++() { return ++at, *this; }
        bool operator==(const Iterator&) const = default;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    struct Record {
        uint32_t id = 0;
        uint32_t path_size = 0, title_size = 0;
        bool unreadable = false;
        int64_t duration = 0;
        uint64_t mtime = 0;
        size_t text_at = 0;  // the path, then the title, in texts_
    };
    std::vector<Record> records_;
    std::string texts_;
};

// The index's texts a search reads.
struct SearchTexts {
    const TextBlock &tracks, &albums, &artists;
};

std::map<FileKey, PlayStats> count_plays(std::span<const Play> plays);

// History's rows of one kind, and the ids of the items played, brought up to the plays of
// `from` at the generations `at`: made afresh when the items or removals moved since.
template <typename Items>
void bring_history_up(HistoryRows& made, PlayedIds& known, const HistoryGenerations& at, const PlaysView& from,
                      uint8_t kind, const Items& items);

// The readable items whose key is a favorite, by title, then id.
template <typename Items>
std::vector<uint32_t> favorite_ids(const std::set<FileKey>& favorites, const Items& items);

// The listed tracks (at `listing` among `tracks`), albums and artists holding every word of
// the query, and the readable videos whose title and path hold them.
template <typename Tracks, typename Videos>
SearchResults search_items(std::string_view query, const SearchTexts& texts, std::span<const size_t> listing,
                           const Tracks& tracks, const Videos& videos);

// The ascending order of the readable videos by a column before Plays.
template <typename Videos>
std::vector<uint32_t> video_order(const Videos& videos, VideoSort sort);

// Microseconds of the listed tracks.
template <typename Tracks>
int64_t listed_duration(std::span<const size_t> listing, const Tracks& tracks) {
    int64_t total = 0;
    for (const size_t at : listing) total = core::sat_add(total, tracks[at].duration);
    return total;
}

}  // namespace kwz::library
