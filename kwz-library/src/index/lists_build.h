#pragma once
// The History rows made on a thread of their own after the items change, so that the frame
// after a tag edit, a scan's index or a removal keeps its time. The thread reads a copy of
// the plays and of what the rows take from the items, never the library itself; the frame
// copies only the paths of items whose length a play has, as fresh memory costs more than the
// walk that notes each item's length in the list kept from before.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/derived.h"

namespace kwz::library {

// An item that may have a played key: its path is a view into the source's `paths`.
struct ItemRef {
    uint32_t id = 0;
    int64_t duration = 0;
    std::string_view rel_path;
};

struct PlaysView {
    std::span<const Play> plays;  // oldest first
    uint64_t next_play_seq = 0;
    const std::map<FileKey, PlayStats>& stats;
};

// The library's generations the rows are made at.
struct HistoryGenerations {
    uint64_t items = 0, plays = 0, removals = 0;
};

struct HistorySource {
    HistoryGenerations at;
    uint64_t next_play_seq = 0;
    std::vector<Play> plays;  // the counts the rows show are made from them on the thread
    // Tracks', videos': what the frame noted of every item, without the ids, which the
    // thread finds among the items that may have a played key.
    std::array<PlayedIds, 2> known;
    std::array<std::vector<ItemRef>, 2> candidates;
    std::array<std::vector<char>, 2> paths;  // moved with the source, so the views stay
};

struct BuiltHistory {
    HistoryGenerations at;
    std::array<PlayedIds, 2> ids;      // tracks', videos'
    std::array<HistoryRows, 2> rows;
};

// Both kinds' rows as the frame would make them from the same library; takes `known` out of
// the source.
BuiltHistory make_history(HistorySource& source);

class ListsBuild {
public:
    ListsBuild() = default;
    // A copy of the library starts without a build.
    ListsBuild(const ListsBuild&) {}
    ListsBuild(ListsBuild&& other) noexcept { other.cancel(); }
    ListsBuild& operator=(const ListsBuild& other);
    ListsBuild& operator=(ListsBuild&& other) noexcept;
    ~ListsBuild() { cancel(); }

    // What the next build reads, kept from the last so its memory is in place: copying the
    // plays into fresh memory costs the frame more than making the rows. Not while running.
    HistorySource& source() { return source_; }
    // Starts making the rows from `source()`, dropping any build before it.
    void start();
    bool running() const { return worker_.joinable(); }
    // The items generation of the running build.
    uint64_t items_generation() const { return items_generation_; }
    // The finished rows, once done; `wait` waits for a running build.
    std::optional<BuiltHistory> take(bool wait);
    void cancel();

private:
    std::thread worker_;
    std::atomic<bool> done_ = false;
    uint64_t items_generation_ = 0;
    HistorySource source_;               // read by the worker until done_
    std::optional<BuiltHistory> built_;  // written by the worker until done_
};

}  // namespace kwz::library
