#pragma once
// The saved play queue ("library/queue", format "KWQ1"), the playing position
// ("session/position") and the rule that decides whether a position is worth resuming.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::app {

struct SavedEntry {
    std::string title;
    std::string path;
    std::optional<uint32_t> library_id;
    friend bool operator==(const SavedEntry&, const SavedEntry&) = default;
};

struct SavedQueue {
    static constexpr size_t max_entries = 200'000;
    static constexpr size_t max_text_bytes = 8'192;

    std::vector<SavedEntry> entries;
    std::optional<uint32_t> current;
    bool shuffle = false;
    uint8_t repeat = 0;  // 0 off, 1 all, 2 one

    std::vector<uint8_t> encode() const;
    // None for anything that is not a well-formed "KWQ1" value.
    static std::optional<SavedQueue> decode(std::span<const uint8_t> bytes);
    friend bool operator==(const SavedQueue&, const SavedQueue&) = default;
};

// Writes "KWQ1" bytes entry by entry straight into one buffer, so a long queue is saved
// without a string per entry; the header's current index and count are filled in last.
class SavedQueueWriter {
public:
    // Takes a buffer to fill, its room kept: the previous save's buffer fits the next one.
    SavedQueueWriter(std::vector<uint8_t> room, bool shuffle, uint8_t repeat);
    void add(std::string_view title, std::string_view path, std::optional<uint32_t> library_id);
    uint32_t count() const { return count_; }
    std::vector<uint8_t> finish(std::optional<uint32_t> current) &&;

private:
    std::vector<uint8_t> out_;
    uint32_t count_ = 0;
};

// Sets the header fields that may change without the entries: shuffle, repeat and the
// current entry's index.
void set_saved_queue_header(std::span<uint8_t> bytes, bool shuffle, uint8_t repeat, std::optional<uint32_t> current);

// "session/position": the current entry's index and its position in milliseconds.
struct SavedPosition {
    uint32_t index = 0;
    int64_t ms = 0;
    std::vector<uint8_t> encode() const;
    // The position in microseconds, saturating.
    int64_t micros() const;
    // Exactly 12 bytes with a position not below 0, else none.
    static std::optional<SavedPosition> decode(std::span<const uint8_t> bytes);
};

// Position and duration in one unit; none when the position is not worth resuming (not
// positive, or within max(duration / 50, 5 s) of the end), else position / duration.
std::optional<float> resume_fraction(int64_t position, int64_t duration);

// The largest of duration / 50 and 5 s: how close to the end a position stops counting.
int64_t resume_threshold(int64_t duration);

// Library songs shorter than this (20 minutes) keep no resume position: they start over.
inline constexpr int64_t short_library_audio = 1'200'000'000;

// A file's resume position is stored under this prefix and the file's name, as the 8 bytes
// of its milliseconds.
inline constexpr std::string_view resume_prefix = "resume:";
inline constexpr size_t resume_value_bytes = 8;
// The playing entry's index in the saved queue and its position.
inline constexpr std::string_view position_key = "session/position";

}  // namespace kwz::app
