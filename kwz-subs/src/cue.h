#pragma once
// Timed subtitle cues and the per-track store that answers which cues show at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwz::subs {

// A stretch of one line drawn in one style. Colours here and in CueStyle are 0xRRGGBBAA
// words with the opacity in the lowest byte (255 opaque).
struct TextRun {
    std::string text;
    uint32_t colour = 0xFFFFFFFF;
    int32_t size_milli = 0;  // font size in thousandths of the script height
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct ScriptPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const ScriptPoint&, const ScriptPoint&) = default;
};

// Styling of a cue made from an ASS/SSA event; positions and margins are in script
// coordinates (play_res_x by play_res_y).
struct CueStyle {
    std::vector<std::vector<TextRun>> lines;
    int32_t play_res_x = 384;
    int32_t play_res_y = 288;
    std::optional<ScriptPoint> position;
    int32_t margin_l = 10;
    int32_t margin_r = 10;
    int32_t margin_v = 10;
    int32_t layer = 0;  // drawing order: lower layers first
    uint32_t outline_colour = 0x000000FF;
    uint8_t alignment = 2;  // numpad: 1 bottom left ... 9 top right
    friend bool operator==(const CueStyle&, const CueStyle&) = default;
};

// One placed picture: width x height RGBA pixels (not premultiplied), rows packed.
struct BitmapObject {
    std::vector<uint8_t> rgba;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const BitmapObject&, const BitmapObject&) = default;
};

// One decoded bitmap display, shared read-only by every cue and copy that shows it.
struct SubtitleBitmap {
    std::vector<BitmapObject> objects;
    uint32_t canvas_width = 1;
    uint32_t canvas_height = 1;
};

struct Cue {
    std::string text;  // lines joined by LF; empty for a picture cue
    std::optional<CueStyle> style;
    int64_t start = 0;  // microseconds
    int64_t end = 0;    // microseconds, exclusive
    std::shared_ptr<const SubtitleBitmap> bitmap;

    // Equal in every field, `end` included; pictures compare by identity or by content.
    friend bool operator==(const Cue& a, const Cue& b);
};

// A plain text cue: no style, no picture.
Cue text_cue(std::string text, int64_t start, int64_t end);

// Equal in every field but `end`: the test that keeps repeated packets out of a store.
bool same_cue_content(const Cue& a, const Cue& b);

// Sorts by start, keeping the list order of cues with equal starts.
void sort_by_start(std::vector<Cue>& cues);

// Cuts text longer than max_bytes at the last UTF-8 character boundary at or below it.
void cut_utf8(std::string& text, size_t max_bytes);

// The cues of one track. Invariants: ordered by start (ties in insertion order), at most
// max_cues cues, every text at most max_text_bytes.
class CueStore {
public:
    static constexpr size_t max_cues = 200'000;
    static constexpr size_t max_text_bytes = 4096;
    // How far back from a time the lookups reach.
    static constexpr size_t look_back = 64;

    // A whole parsed file: the first max_cues cues in list order, sorted stably by start.
    // Repeated cues are kept.
    static CueStore from_cues(std::vector<Cue> cues);

    // Adds one cue after those with the same start, unless the store is full or a cue with
    // the same start and content is already there (that one's end stands).
    void push(Cue cue);

    // The cues showing at t, in drawing order. Only the look_back cues starting last at or
    // before t are examined. The pointers are valid until the store next changes.
    std::vector<const Cue*> active_at(int64_t t) const;

    // Ends at t every picture cue that started before t and is still showing at t, among
    // the look_back cues starting last before t.
    void end_pictures_at(int64_t t);

    std::span<const Cue> cues() const { return cues_; }
    size_t size() const { return cues_.size(); }
    bool empty() const { return cues_.empty(); }

private:
    std::vector<Cue> cues_;  // sorted by start; equal starts in insertion order
};

}  // namespace kwz::subs
