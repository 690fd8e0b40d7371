/*
 * Turns the text of an SRT or WebVTT file into timed cues, and hands text that looks like ASS/SSA
 * to the parser for that format. After line endings are made uniform, the text is cut into blocks
 * at blank lines; a per-format reader finds the timing line of each block, and the lines below it
 * become the cue text. That text passes through three clean-up passes in a fixed order: markup,
 * entities, then line trimming. Malformed blocks yield no cue and parsing goes on with the next
 * one. Only the whole-file entry point sorts the result; the per-format parsers keep file order.
 */
#include "kwz-subs/src/lib.h"

#include <algorithm>

#include "kwz-core/src/text.h"
#include "kwz-subs/src/ass.h"
#include "kwz-subs/src/text_scan.h"

namespace kwz::subs {
namespace {

// Bytes of 0x80 and above simply compare false, whereas std::isalnum is undefined for negative
// char values.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Pass 1 of the clean-up: tags (<...>) and ASS override blocks ({\...}) are dropped; an
// unclosed one swallows the rest.
std::string strip_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // At most one of these two flags is set at a time: '{' is ignored inside a tag and '<' inside
    // an override block. "{\an8}<i>Hi</i>" leaves "Hi".
    bool in_tag = false;
    bool in_override = false;
    size_t i = 0;
    while (i < text.size()) {
        // Plain characters up to the next one that matters are kept or dropped as a stretch.
        const size_t special = std::min(text.find_first_of("{}<>\r", i), text.size());
        if (!in_tag && !in_override) out.append(text.substr(i, special - i));
        if (special == text.size()) break;
        i = special;
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
        case '{':
            if (in_tag) break;
            // Only a brace followed by a backslash opens an override block, so "{note}" keeps both
            // its braces.
            if (next == '\\') in_override = true;
            else if (!in_override) out += c;
            break;
        case '}':
            if (in_override) in_override = false;
            else if (!in_tag) out += c;
            break;
        case '<':
            if (in_override) break;
            // A tag must start with a letter, digit or slash straight after '<'. This keeps "a <
            // b" and "<3" apart: the first stays as text, the second opens a tag.
            if (i + 1 < text.size() && (is_ascii_alnum(next) || next == '/')) in_tag = true;
            else out += c;
            break;
        case '>':
            if (in_tag) in_tag = false;
            else if (!in_override) out += c;
            break;
        default:  // CR: always dropped
            break;
        }
        ++i;
    }
    return out;
}

bool is_digit(char c, int base) {
    if (c >= '0' && c <= '9') return true;
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// The code point of "#65", "#x41" or "#X41" (a "+" may precede the digits).
std::optional<uint32_t> numeric_entity(std::string_view name) {
    if (!name.starts_with('#')) return std::nullopt;
    name.remove_prefix(1);
    int base = 10;
    if (name.starts_with('x') || name.starts_with('X')) {
        base = 16;
        name.remove_prefix(1);
    }
    if (name.starts_with('+')) name.remove_prefix(1);
    // Every remaining character must be a digit of the base, so "#", "#x" and "#12a" are refused
    // and the caller keeps them as written.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [&](char c) { return is_digit(c, base); }))
        return std::nullopt;
    uint64_t value = 0;  // at most 9 digits: no overflow
    for (char c : name) {
        // OR with 0x20 lowers the letter, so 'A' and 'a' both give 10. For "#x41" the loop
        // computes 4 * 16 + 1 = 65.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // Surrogates and values beyond the last Unicode code point are not characters and have no
    // valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Appends the entity's replacement; false when the name is not one we decode.
bool append_entity(std::string& out, std::string_view name) {
    // Names match exactly, case included. The two direction marks map to nothing, so they vanish
    // from the text but still count as decoded.
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"lt", "<"},   {"gt", ">"},          {"amp", "&"}, {"quot", "\""}, {"apos", "'"},
        {"nbsp", "\xC2\xA0"}, {"lrm", ""}, {"rlm", ""},
    };
    for (const auto& [key, value] : named)
        if (name == key) {
            out += value;
            return true;
        }
    const auto code = numeric_entity(name);
    if (!code) return false;
    // A left-to-right mark given by number vanishes just as the named one does. True is still
    // returned, or the caller would copy the entity out as plain text.
    if (*code != 0x200E) core::append_utf8(out, *code);
    return true;
}

// Pass 2: character entities, one left-to-right scan that never rescans its output.
std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        const size_t semi = text.find(';', amp + 1);
        // A name may have at most 9 characters. Without a semicolon that near, as in "AT&T", the
        // ampersand is ordinary text and the scan resumes right after it.
        if (semi == std::string_view::npos || semi - amp > 10) {
            out += '&';
            i = amp + 1;
            continue;
        }
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        // An unknown entity is copied whole, with its ampersand and semicolon.
        if (!append_entity(out, name)) out.append(text.substr(amp, semi - amp + 1));
        i = semi + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// Pass 3: every line trimmed, empty ones dropped.
std::string tidy_lines(std::string_view text) {
    std::string out;
    for (std::string_view line : scan::split(text, '\n')) {
        line = core::trim_unicode(line);
        if (line.empty()) continue;
        // The separator goes in front of every kept line but the first, so the result has no
        // leading or trailing LF: "  a \n\n b" becomes "a\nb".
        if (!out.empty()) out += '\n';
        out.append(line);
    }
    return out;
}

// CR LF and lone CR become LF.
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r')) {
        out.append(text.substr(0, cr));
        out += '\n';
        // Skips two bytes for CR LF and one for a lone CR, so "a\r\nb\rc" becomes "a\nb\nc"
        // without an extra blank line that would split a block.
        text.remove_prefix(cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1);
    }
    out.append(text);
    return out;
}

// Splits the text into blocks at blank lines and hands each non-empty block to read_block.
template <typename ReadBlock>
void read_blocks(std::string_view text, ReadBlock read_block) {
    // Owns the text that the block's views point into, so read_block must not keep those views
    // after it returns.
    const std::string normal = normalise_newlines(scan::skip_boms(text));
    std::vector<std::string_view> block;
    for (std::string_view line : scan::split(normal, '\n')) {
        // A line holding nothing but white space counts as blank and ends the block.
        if (!core::trim_unicode(line).empty()) {
            block.push_back(line);
        } else if (!block.empty()) {
            // The callback has to empty the block itself. If it did not, the next block would be
            // appended to these lines and they would be read twice.
            read_block(block);
        }
    }
    // The last block needs no blank line after it.
    if (!block.empty()) read_block(block);
}

// Steps shared by the SRT and WebVTT block readers once the timing line is known.
void append_text_cue(std::span<const std::string_view> lines, size_t timing_index, std::vector<Cue>& out) {
    const auto timing = parse_cue_timing(lines[timing_index]);
    if (!timing) return;
    // The lines are joined before the clean-up so that a tag opened on one line and closed on a
    // later one is removed as a whole.
    std::string joined;
    for (size_t i = timing_index + 1; i < lines.size(); ++i) {
        if (i > timing_index + 1) joined += '\n';
        joined.append(lines[i]);
    }
    std::string text = clean_cue_markup(joined);
    // A cue that ends before it starts, or has no text left after the clean-up, is dropped. One
    // with equal start and end is kept.
    if (timing->second < timing->first || text.empty()) return;
    out.push_back(text_cue(std::move(text), timing->first, timing->second));
}

bool has_arrow(std::string_view line) { return line.find("-->") != std::string_view::npos; }

// A timestamp piece: optional sign and at least one digit, within 0..max.
std::optional<int64_t> timestamp_piece(std::string_view piece, int64_t max) {
    // The whole piece must be a number once trimmed. "+5" is accepted, and so is "-0", which is
    // not below zero.
    const auto value = scan::parse_i64(core::trim_unicode(piece));
    if (!value || *value < 0 || *value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string clean_cue_markup(std::string_view text) {
    // Tags go before entities are decoded, so "&lt;i&gt;" ends up as a visible "<i>" instead of
    // being taken for markup. Tidying comes last because removed markup can leave a line empty.
    std::string stripped = strip_markup(text);
    if (stripped.find('&') != std::string::npos) stripped = decode_entities(stripped);
    return tidy_lines(stripped);
}

std::optional<int64_t> parse_timestamp(std::string_view text) {
    text = core::trim_unicode(text);
    // Searching from the end accepts either separator, whichever stands last.
    const size_t sep = text.find_last_of(",.");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view fraction = text.substr(sep + 1);
    if (fraction.empty() || fraction.size() > 9 ||
        !std::all_of(fraction.begin(), fraction.end(), [](char c) { return is_digit(c, 10); }))
        return std::nullopt;
    // The fraction is padded or cut to six digits, never rounded: "5" gives 500000 and "1234567"
    // gives 123456.
    int64_t micros = 0;
    for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);

    const auto pieces = scan::split(text.substr(0, sep), ':');
    // Minutes and seconds are required and hours are optional. "01:02:03,5" gives 3723 seconds and
    // 500000 microseconds, that is 3723500000.
    if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
    const size_t n = pieces.size();
    const auto seconds = timestamp_piece(pieces[n - 1], 99);
    const auto minutes = timestamp_piece(pieces[n - 2], 99);
    const auto hours = n == 3 ? timestamp_piece(pieces[0], 10'000) : std::optional<int64_t>(0);
    if (!seconds || !minutes || !hours) return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1'000'000 + micros;
}

std::optional<std::pair<int64_t, int64_t>> parse_cue_timing(std::string_view line) {
    const size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    const auto start = parse_timestamp(line.substr(0, arrow));
    // Just the first word after the arrow is the end time, so WebVTT settings such as
    // "align:start" are ignored.
    const std::string_view end_word = scan::first_word(line.substr(arrow + 3));
    if (!start || end_word.empty()) return std::nullopt;
    const auto end = parse_timestamp(end_word);
    if (!end) return std::nullopt;
    return std::pair{*start, *end};
}

void parse_srt_block(std::vector<std::string_view>& block, std::vector<Cue>& out) {
    // Whatever precedes the first line with an arrow, such as the cue number, is ignored. The
    // number is neither needed nor checked.
    const auto timing = std::find_if(block.begin(), block.end(), has_arrow);
    if (timing != block.end()) append_text_cue(block, static_cast<size_t>(timing - block.begin()), out);
    block.clear();
}

void parse_webvtt_block(std::vector<std::string_view>& block, std::vector<Cue>& out, bool& first_block) {
    // Only the first block can be the file header, and it is dropped whole, up to the first blank
    // line.
    const bool header = first_block && !block.empty() && block[0].size() > 5 && block[0].starts_with("WEBVTT");
    first_block = false;
    if (header || block.empty()) {
        block.clear();
        return;
    }
    const std::string_view first = block[0];
    const bool skipped = first.starts_with("NOTE") || first.starts_with("STYLE") || first.starts_with("REGION");
    if (!skipped) {
        // The timing line is the first line, or the second when a cue identifier comes before it.
        // An arrow further down does not make the block a cue.
        if (has_arrow(first)) append_text_cue(block, 0, out);
        else if (block.size() > 1 && has_arrow(block[1])) append_text_cue(block, 1, out);
    }
    block.clear();
}

std::vector<Cue> parse_srt(std::string_view text) {
    std::vector<Cue> cues;
    read_blocks(text, [&](std::vector<std::string_view>& block) { parse_srt_block(block, cues); });
    return cues;
}

std::vector<Cue> parse_webvtt(std::string_view text) {
    std::vector<Cue> cues;
    // Lives outside the callback because its value has to carry over from one block to the next.
    bool first_block = true;
    read_blocks(text, [&](std::vector<std::string_view>& block) { parse_webvtt_block(block, cues, first_block); });
    return cues;
}

bool sniff_ass(std::string_view text) {
    size_t chars = 0;
    size_t end = 0;
    // Count characters by their lead bytes (anything but a continuation byte).
    while (end < text.size()) {
        if ((static_cast<uint8_t>(text[end]) & 0xC0) != 0x80) {
            // Stops at the lead byte of character 2049, so the cut never splits a character and
            // the continuation bytes of the last one are still included.
            if (chars == 2048) break;
            ++chars;
        }
        ++end;
    }
    const std::string head = core::ascii_lower(text.substr(0, end));
    return head.find("[script info]") != std::string::npos || head.find("[v4+ styles]") != std::string::npos ||
           head.find("[v4 styles]") != std::string::npos;
}

std::vector<Cue> parse_subtitle_file(std::string_view text) {
    const std::string_view body = scan::skip_boms(text);
    // The WebVTT signature is tested first and SRT is the fallback with no test of its own, so
    // unrecognised text simply yields whatever blocks have a valid timing line.
    std::vector<Cue> cues = body.starts_with("WEBVTT") ? parse_webvtt(body)
                            : sniff_ass(body)          ? parse_ass_file(body)
                                                       : parse_srt(body);
    sort_by_start(cues);
    return cues;
}

std::vector<Cue> SubtitleFileBuffer::parse() const { return parse_subtitle_file(core::utf8_lossy(bytes_)); }

}  // namespace kwz::subs
