#pragma once
// What the library saves need: the listening being followed, and the notices they give.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the listening stage reads of a frame: the current queue entry and its library item,
// the playback state (0 idle, 1 opening, 2 paused, 3 buffering, 4 playing, 5 ended,
// 6 failed), position and duration in microseconds, the frame time and the wall clock.
struct ListenInputs {
    std::optional<std::pair<uint32_t, uint32_t>> current;
    uint8_t state = 0;
    int64_t position = 0;
    std::optional<int64_t> duration;
    int64_t now = 0;
    int64_t wall_secs = 0;
};

// A notice kept on the status line until `until` (host time; 0 while it waits its turn).
struct LibraryNotice {
    std::string text;
    int64_t until = 0;
    uint32_t passed_over = 0;  // notices told after this one's turn was full, which it stands for
    bool of_a_burst = false;   // a skip, which others of a burst may be folded into
    bool save_failure = false; // first of all, and standing while the saves fail
};

// "A data file was damaged: " and the report of the damaged file (the file, what was wrong,
// what became of it and where its copy is), or "Data files were damaged: " and several.
std::string damaged_files_text(const std::vector<std::string>& reports);
// The status line while records cannot be saved: "Couldn't save " and what (see
// unsaved_records_text), and that the program keeps trying.
std::string save_failed_text(std::string_view records);
// "The settings are saved again", of the records named.
std::string saved_again_text(const std::vector<std::string>& names);

// Heard time in whole milliseconds, as a play stores it: 0 for negative times, at most the
// u32 maximum.
uint32_t heard_ms(int64_t heard);

}  // namespace kwz::app
