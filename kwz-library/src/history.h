#pragma once
// Favorites and play history are kept by a file's identity text rather than its library id,
// so they survive a rescan or a moved library folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kwz::library {

struct Library;

// "{parent folder}/{file name}|{duration in whole ms}", the names lower-cased.
using FileKey = std::string;

FileKey file_key(std::string_view rel_path, int64_t duration_us);
// The same key added to `out`, for callers that make many in one buffer.
void append_file_key(std::string& out, std::string_view rel_path, int64_t duration_us);

// The history never holds more plays than this.
inline constexpr size_t kMaxPlays = 10'000;

struct Play {
    FileKey key;
    uint64_t seq = 0;     // unique among this run's plays
    int64_t started = 0;  // seconds since 1970
    uint32_t listened_ms = 0;
    uint8_t kind = 0;  // 0 track, 1 video
    bool finished = false;
    friend bool operator==(const Play&, const Play&) = default;
};

struct PlayStats {
    uint32_t count = 0;
    int64_t last = 0;  // latest start time
};

// One row of the History page.
struct HistoryRow {
    FileKey key;
    uint64_t seq = 0;
    int64_t started = 0;
    uint32_t listened_ms = 0;
    uint8_t kind = 0;
    bool finished = false;
    std::optional<uint32_t> id;  // the listed item with this key, if any
    uint32_t play_count = 1;
};

// The rows of plays whose file is listed: the plays the History page shows and counts.
size_t listed_plays(std::span<const HistoryRow> rows);

// Keys of the Plays and Last played orders: fewest plays (or oldest play) first, then title,
// then id.
std::string play_count_sort_key(const Library& library, uint32_t id, std::string_view display_title);
std::string last_played_sort_key(const Library& library, uint32_t id, std::string_view display_title);

}  // namespace kwz::library
