#pragma once
// What the history saves need of the listening being followed.
#include <cstdint>
#include <optional>
#include <utility>

namespace kwz::app {

// The listen of a library item being followed for the play history.
struct PlayTracker {
    std::optional<int64_t> playing_since;  // frame time heard time was last added; none while not playing
    std::optional<uint64_t> history_row;   // seq of the play recorded for this listen
    int64_t heard = 0;                     // microseconds heard in this listen
    int64_t heard_at_update = 0;           // `heard` when the play was recorded or last written
    int64_t last_position = 0;
    int64_t duration = 0;                         // 0 when the item has none
    std::optional<std::pair<uint32_t, uint32_t>> listen;  // queue entry id and library item id
    bool finished = false;
};

// Heard time in whole milliseconds, as a play stores it: 0 for negative times, at most the
// u32 maximum.
uint32_t heard_ms(int64_t heard);

}  // namespace kwz::app
