/*
 * Turns ASS/SSA script text into styled cues in two passes over the same text. AssScript::parse
 * runs first and gathers the styles, the event field order and the resolution; parse_ass_file then
 * picks out the dialogue lines, maps their fields through that order and checks the times.
 * event_to_cue serves embedded blocks, which have a fixed field order and get their times from the
 * caller. Both paths end in ass::parse_override_tags, which looks up the style in the parsed
 * script, so the header has to be read before the events.
 */
#include "kwz-subs/src/ass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"
#include "kwz-subs/src/lib.h"
#include "kwz-subs/src/text_scan.h"

namespace kwz::subs {
namespace {

// Keeps the products x * 3 and y * 4 in settle_resolution well inside int32_t.
constexpr int32_t max_play_res = 100'000;

enum class Section { None, Info, Styles, Events };

// The script's meaningful lines: trimmed, without blanks and ";" or "!" comments.
std::vector<std::string_view> script_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : scan::split_lines(scan::skip_boms(text))) {
        line = core::trim_unicode(line);
        if (line.empty() || line[0] == ';' || line[0] == '!') continue;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> field_list(std::string_view value) {
    std::vector<std::string> names;
    for (std::string_view piece : scan::split(value, ',')) names.push_back(core::ascii_lower(core::trim_unicode(piece)));
    return names;
}

std::optional<size_t> field_index(const std::vector<std::string>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<size_t>(it - names.begin());
}

// Reads one style line against the style Format field list.
class StyleLine {
public:
    StyleLine(const std::vector<std::string>& format, std::string_view value)
        : format_(format), pieces_(scan::split(value, ',')) {}

    // The trimmed piece of a field, when the Format names it and the line has it.
    std::optional<std::string_view> field(std::string_view name) const {
        const auto index = field_index(format_, name);
        if (!index || *index >= pieces_.size()) return std::nullopt;
        return core::trim_unicode(pieces_[*index]);
    }

    template <typename T, typename Read>
    T read(std::string_view name, T fallback, Read read_value) const {
        const auto piece = field(name);
        if (!piece) return fallback;
        return read_value(*piece).value_or(fallback);
    }

private:
    // Borrowed, like the text behind pieces_, so a StyleLine must not outlive the arguments it was
    // built from.
    const std::vector<std::string>& format_;
    std::vector<std::string_view> pieces_;
};

std::optional<float> read_fontsize(std::string_view text) {
    const auto size = scan::parse_f32(text);
    // std::clamp hands NaN through and would turn infinity into 1000, so both are refused first.
    // Finite sizes are pulled into range: 0 becomes 1 and 5000 becomes 1000.
    if (!size || !std::isfinite(*size)) return std::nullopt;
    return std::clamp(*size, 1.0f, 1000.0f);
}

// Set when the field reads as a non-zero number (so -1 and 1 are both set).
bool read_flag(const StyleLine& line, std::string_view name) {
    return line.field(name).and_then(ass::parse_int).value_or(0) != 0;
}

AssStyle build_style(const std::vector<std::string>& format, std::string_view value, bool legacy) {
    AssStyle style;
    // Without a Format line no position has a meaning, so the style keeps its defaults, the name
    // Default included, and still takes a slot in the list.
    if (format.empty()) return style;
    const StyleLine line(format, value);
    style.name = std::string(line.field("name").value_or(style.name));
    style.fontsize = line.read("fontsize", style.fontsize, read_fontsize);
    style.primary_colour = line.read("primarycolour", style.primary_colour, ass::parse_colour);
    // The presence of the field decides here, not whether it can be read: an unreadable
    // outlinecolour leaves the default and does not turn to tertiarycolour.
    const char* outline_name = line.field("outlinecolour") ? "outlinecolour" : "tertiarycolour";
    style.outline_colour = line.read(outline_name, style.outline_colour, ass::parse_colour);
    style.bold = read_flag(line, "bold");
    style.italic = read_flag(line, "italic");
    style.underline = read_flag(line, "underline");
    style.strikeout = read_flag(line, "strikeout");
    style.margin_l = line.read("marginl", style.margin_l, ass::parse_int);
    style.margin_r = line.read("marginr", style.margin_r, ass::parse_int);
    style.margin_v = line.read("marginv", style.margin_v, ass::parse_int);
    // The number means different things in the two style formats: 10 is middle centre in a legacy
    // script and becomes 5, while in the numpad scheme it is out of range and becomes 2. A missing
    // or unreadable value keeps the default.
    if (const auto align = line.field("alignment").and_then(ass::parse_int)) {
        if (legacy) style.alignment = ass::legacy_alignment(*align);
        else style.alignment = *align >= 1 && *align <= 9 ? static_cast<uint8_t>(*align) : 2;
    }
    return style;
}

// Zero stands for not given, so negative values land there as well and settle_resolution fills the
// gap.
int32_t clamp_play_res(int32_t value) { return value < 1 ? 0 : std::min(value, max_play_res); }

// Fills in whichever side is missing at a 4:3 ratio: a lone width of 640 gives a height of 480,
// and a lone height of 720 gives a width of 960.
void settle_resolution(AssScript& script, int32_t x, int32_t y) {
    x = clamp_play_res(x);
    y = clamp_play_res(y);
    if (x == 0 && y == 0) {
        x = 384;
        y = 288;
    } else if (y == 0) {
        // A width of 1 gives 1 * 3 / 4 = 0, hence the floor that keeps the height positive.
        y = std::max(x * 3 / 4, 1);
    } else if (x == 0) {
        x = y * 4 / 3;
    }
    script.play_res_x = x;
    script.play_res_y = y;
}

// The lines of the [Events] section that hold dialogue events, leading white space removed.
std::vector<std::string_view> dialogue_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    bool in_events = false;
    for (std::string_view line : scan::split_lines(scan::skip_boms(text))) {
        line = scan::trim_start(line);
        if (line.starts_with('[')) {
            in_events = core::ascii_lower(scan::trim_end(line)) == "[events]";
            continue;
        }
        if (in_events && line.size() >= 9 && (line.starts_with("Dialogue:") || line.starts_with("dialogue:")))
            lines.push_back(line.substr(9));
    }
    return lines;
}

// Splits at the first count - 1 commas; the last piece keeps the rest.
std::vector<std::string_view> split_fields(std::string_view text, size_t count) {
    std::vector<std::string_view> fields;
    // With count 3, "0,a,b,c" gives "0", "a" and "b,c", which is how commas in the event text
    // survive. Too few commas give fewer pieces, so callers must compare the size before indexing.
    while (fields.size() + 1 < count) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) break;
        fields.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
    fields.push_back(text);
    return fields;
}

}  // namespace

// Works as a small state machine: a header line selects the section, and the lines after it are
// read by that section's rules. The resolution is settled after the loop, since its two keys may
// come in either order or not at all.
AssScript AssScript::parse(std::string_view text) {
    AssScript script;
    Section section = Section::None;
    bool legacy = false;
    int32_t res_x = 0;
    int32_t res_y = 0;
    std::vector<std::string> style_format;
    for (std::string_view line : script_lines(text)) {
        if (line.starts_with('[') && line.ends_with(']')) {
            const std::string header = core::ascii_lower(line);
            // Cleared first so that the lines of an unknown section are skipped instead of being
            // read under the section before it.
            section = Section::None;
            if (header == "[script info]") {
                section = Section::Info;
            } else if (header == "[v4+ styles]" || header == "[v4++ styles]" || header == "[v4 styles]") {
                section = Section::Styles;
                legacy = header == "[v4 styles]";
            } else if (header == "[events]") {
                section = Section::Events;
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = core::ascii_lower(core::trim_unicode(line.substr(0, colon)));
        const std::string_view value = core::trim_unicode(line.substr(colon + 1));
        if (section == Section::Info) {
            if (key == "playresx") res_x = ass::parse_int(value).value_or(0);
            else if (key == "playresy") res_y = ass::parse_int(value).value_or(0);
            else if (key == "wrapstyle") script.no_wrap = value == "2";
        } else if (section == Section::Styles) {
            if (key == "format") style_format = field_list(value);
            else if (key == "style" && script.styles.size() < max_styles)
                script.styles.push_back(build_style(style_format, value, legacy));
        } else if (section == Section::Events && key == "format") {
            script.event_format = field_list(value);
        }
    }
    // find_style falls back to styles.front(), so the list must hold at least one entry.
    if (script.styles.empty()) script.styles.emplace_back();
    settle_resolution(script, res_x, res_y);
    return script;
}

// Matching is case-sensitive, and the first of several styles with one name wins. The reference
// points into styles and lasts only while that vector is unchanged.
const AssStyle& AssScript::find_style(std::string_view name) const {
    name = core::trim_unicode(name);
    while (name.starts_with('*')) name.remove_prefix(1);
    for (const AssStyle& style : styles)
        if (style.name == name) return style;
    return styles.front();
}

std::optional<Cue> AssScript::event_to_cue(std::span<const uint8_t> block, int64_t start, int64_t duration) const {
    if (!scan::valid_utf8(block)) return std::nullopt;
    // The first eight commas separate; the ninth piece is the text with its own commas. Pieces 0,
    // 3 and 7 (read order, name and effect) are not used.
    const auto fields = split_fields(scan::as_text(block), 9);
    if (fields.size() < 9) return std::nullopt;
    int64_t end = start;
    // A sum past the int64_t range is capped at its maximum; without a positive duration the cue
    // ends where it starts.
    if (duration > 0 && __builtin_add_overflow(start, duration, &end)) end = std::numeric_limits<int64_t>::max();
    return ass::parse_override_tags(*this, start, end,
                                    {.layer = fields[1], .style = fields[2], .margin_l = fields[4],
                                     .margin_r = fields[5], .margin_v = fields[6], .text = fields[8]});
}

std::vector<Cue> parse_ass_file(std::string_view text) {
    const AssScript script = AssScript::parse(text);
    static const std::vector<std::string> built_in = {"layer",   "start",   "end",     "style",  "name",
                                                      "marginl", "marginr", "marginv", "effect", "text"};
    const auto& format = script.event_format.empty() ? built_in : script.event_format;
    const auto start_at = field_index(format, "start");
    const auto end_at = field_index(format, "end");
    const auto text_at = field_index(format, "text");
    // Without times or text no event can become a cue. The remaining fields are optional and read
    // as empty when the Format leaves them out.
    if (!start_at || !end_at || !text_at) return {};
    const auto layer_at = field_index(format, "layer");
    const auto style_at = field_index(format, "style");
    const auto margin_l_at = field_index(format, "marginl");
    const auto margin_r_at = field_index(format, "marginr");
    const auto margin_v_at = field_index(format, "marginv");

    std::vector<Cue> cues;
    for (std::string_view line : dialogue_lines(text)) {
        if (cues.size() >= CueStore::max_cues) break;
        const auto fields = split_fields(scan::trim_start(line), format.size());
        if (fields.size() < format.size()) continue;
        const auto field = [&](std::optional<size_t> at) { return at ? fields[*at] : std::string_view(); };
        const auto start = parse_timestamp(fields[*start_at]);
        const auto end = parse_timestamp(fields[*end_at]);
        if (!start || !end || *end < *start) continue;
        auto cue = ass::parse_override_tags(script, *start, *end,
                                            {.layer = field(layer_at), .style = field(style_at),
                                             .margin_l = field(margin_l_at), .margin_r = field(margin_r_at),
                                             .margin_v = field(margin_v_at), .text = fields[*text_at]});
        if (cue) cues.push_back(std::move(*cue));
    }
    return cues;
}

namespace ass {

std::optional<int32_t> parse_int(std::string_view text) {
    text = core::trim_unicode(text);
    // Tried first because a float holds only 24 significant bits and would round larger whole
    // numbers. The float path takes the rest: 12.7 gives 12, and 3000000000, too big for int32_t,
    // saturates at 2147483647.
    if (const auto whole = scan::parse_i32(text)) return whole;
    const auto number = scan::parse_f32(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return core::sat_cast<int32_t>(std::trunc(*number));
}

std::optional<uint32_t> parse_colour(std::string_view text) {
    text = core::trim_unicode(text);
    std::optional<uint32_t> value;
    if (text.starts_with("&H") || text.starts_with("&h")) {
        text.remove_prefix(2);
        while (text.ends_with('&')) text.remove_suffix(1);
        value = scan::parse_hex_u32(text);
    } else if (text.starts_with("0x") || text.starts_with('$')) {
        value = scan::parse_hex_u32(text.substr(text[0] == '$' ? 1 : 2));
    } else if (const auto decimal = scan::parse_i64(text)) {
        // Read as 64 bits and then reduced modulo 2^32, so signed spellings work: -1 becomes
        // 0xFFFFFFFF, which the code below turns into fully transparent white, 0xFFFFFF00.
        value = static_cast<uint32_t>(*decimal);
    }
    if (!value) return std::nullopt;
    // 0xAABBGGRR with alpha 0 opaque becomes 0xRRGGBBAA with 255 opaque.
    const uint32_t v = *value;
    // The red byte is lowest: &H000000FF& has r = 255 and a = 0 and gives 0xFF0000FF, opaque red.
    const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = v >> 24;
    return r << 24 | g << 16 | b << 8 | (255 - a);
}

uint8_t legacy_alignment(int32_t value) {
    // The range picks the numpad row (7 top, 4 middle, 1 bottom) and the low two bits pick the
    // column. So 6 gives 7 + 1 = 8 and 10 gives 4 + 1 = 5. Other numbers stay in the bottom row,
    // where 0, 4 and 8 are centred as 2, so the result is within 1..9.
    const int base = value >= 5 && value <= 7 ? 7 : value >= 9 && value <= 11 ? 4 : 1;
    static constexpr int offset[4] = {1, 0, 1, 2};
    return static_cast<uint8_t>(base + offset[value & 3]);
}

}  // namespace ass
}  // namespace kwz::subs
