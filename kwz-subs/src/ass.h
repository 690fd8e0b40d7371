#pragma once
// ASS/SSA scripts: the header (styles, event format, resolution), external script files
// and the events of embedded ASS tracks, each event becoming a styled cue.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-subs/src/cue.h"

namespace kwz::subs {

// Colours are 0xRRGGBBAA words with the opacity in the lowest byte (255 opaque).
struct AssStyle {
    std::string name = "Default";
    float fontsize = 20;  // script pixels, 1..1000
    uint32_t primary_colour = 0xFFFFFFFF;
    uint32_t outline_colour = 0x000000FF;
    int32_t margin_l = 10;
    int32_t margin_r = 10;
    int32_t margin_v = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    uint8_t alignment = 2;  // numpad 1..9
    friend bool operator==(const AssStyle&, const AssStyle&) = default;
};

// A parsed script header; read-only once parsed.
struct AssScript {
    static constexpr size_t max_styles = 512;

    std::vector<AssStyle> styles;            // 1..max_styles after parse, file order
    std::vector<std::string> event_format;   // [Events] field names, lower case
    int32_t play_res_x = 384;                // 1..100000
    int32_t play_res_y = 288;                // 1..100000
    bool no_wrap = false;                    // WrapStyle 2: "\n" breaks lines too

    // Never fails: unreadable parts are skipped or defaulted.
    static AssScript parse(std::string_view text);

    // The style named so (after trimming and dropping leading "*"), else the first style.
    const AssStyle& find_style(std::string_view name) const;

    // One Matroska ASS block ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text")
    // shown from start for duration microseconds.
    std::optional<Cue> event_to_cue(std::span<const uint8_t> block, int64_t start, int64_t duration) const;
};

// The cues of a whole .ass/.ssa file in file order, at most CueStore::max_cues.
std::vector<Cue> parse_ass_file(std::string_view text);

namespace ass {

// An ASS colour (&HAABBGGRR&, 0x.., $.., or decimal) as a colour word.
std::optional<uint32_t> parse_colour(std::string_view text);

// A decimal integer, else a number truncated toward zero and saturated.
std::optional<int32_t> parse_int(std::string_view text);

// The SSA alignment numbering (1-3 bottom, 5-7 top, 9-11 middle) as numpad alignment.
uint8_t legacy_alignment(int32_t value);

// The texts of the event fields that shape a cue.
struct EventFields {
    std::string_view layer;
    std::string_view style;
    std::string_view margin_l;
    std::string_view margin_r;
    std::string_view margin_v;
    std::string_view text;
};

// Reads the event text with its override tags into a styled cue; none when no text is left.
std::optional<Cue> parse_override_tags(const AssScript& script, int64_t start, int64_t end,
                                       const EventFields& fields);

}  // namespace ass
}  // namespace kwz::subs
