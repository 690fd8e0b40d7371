/*
 * Converts play lists between text and ListEntry values and turns a list entry into a path. parse
 * picks a reader by the first ten characters after blanks; both readers take their lines from
 * for_each_line, M3U holding the details of an #EXTINF line in a Pending until the next path line,
 * PLS collecting numbered keys in a map. The writers flatten line breaks, so a title or path
 * cannot start a line of its own. resolve_entry stands apart from the readers, which keep paths
 * unresolved, and no state outlives a call.
 */
#include "kwz-player/src/listfile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"

namespace kwz::player::listfile {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::string_view skip_bom(std::string_view text) {
    if (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

// At most max_text_bytes, cut back to the start of a character.
std::string cut_text(std::string_view text) {
    if (text.size() <= max_text_bytes) return std::string(text);
    // The text is longer than the limit, so text[end] is readable. Stepping back over continuation
    // bytes leaves out the character that would be split: one at bytes 4095 to 4097 gives a cut at
    // 4095.
    size_t end = max_text_bytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Lines end at every CR and every LF; each is trimmed and empty ones are skipped. The
// visitor returns false to stop.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        // CR LF counts as two ends with an empty line between them, which is then skipped.
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = core::trim_unicode(text.substr(0, end));
        if (!line.empty() && !visit(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// A length in seconds: a finite decimal number that is not below zero.
std::optional<double> duration_value(std::string_view text) {
    const auto value = core::parse_decimal(text);
    // NaN compares false with everything, so the sign test alone would let it through.
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

// The text up to the first Unicode white space after any leading white space.
std::string_view first_word(std::string_view text) {
    text = core::trim_unicode(text);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT works on int32_t offsets, hence the cap.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // c is negative for ill-formed UTF-8, which then counts as part of the word. The cut is at
        // start because U8_NEXT has moved i past the character.
        if (c >= 0 && u_isUWhiteSpace(c)) return text.substr(0, static_cast<size_t>(start));
    }
    return text;
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number has to fill the text and fit 32 bits; "1x" and "4294967296" give none.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Titles and paths go out on one line: each CR and LF becomes a space.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return out;
}

// Rounded to whole seconds, saturating; -1 without a duration.
std::string whole_seconds(const std::optional<double>& duration) {
    return std::to_string(duration ? core::sat_cast<int64_t>(*duration + 0.5) : int64_t{-1});
}

struct Pending {
    std::optional<double> duration;
    std::optional<std::string> title;
};

// The text after "#EXTINF:": the duration is the first word before the first comma, the
// title everything after it.
Pending parse_extinf(std::string_view text) {
    const size_t comma = text.find(',');
    // With "12.5 id=7,Song" the first word is 12.5 and the title Song. A length of -1 becomes no
    // duration, and without a comma the whole text is searched for the duration.
    Pending pending{duration_value(first_word(text.substr(0, comma))), std::nullopt};
    if (comma != std::string_view::npos) {
        const std::string_view title = core::trim_unicode(text.substr(comma + 1));
        if (!title.empty()) pending.title = cut_text(title);
    }
    return pending;
}

bool is_absolute(std::string_view entry) {
    const auto is_letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
    return entry.starts_with('/') || entry.starts_with("\\\\") ||
           (entry.size() >= 2 && entry[1] == ':' && is_letter(entry[0]));
}

// "scheme://..." with a scheme of letters, digits, "+", "-" and ".".
bool is_other_url(std::string_view entry) {
    const size_t sep = entry.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (const char ch : entry.substr(0, sep)) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                        ch == '+' || ch == '-' || ch == '.';
        if (!ok) return false;
    }
    return true;
}

// Drops empty and "." parts and resolves ".." against the parts before it; a rooted text
// cannot climb above its root.
std::string normalise(std::string_view text) {
    const bool rooted = text.starts_with('/');
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const size_t end = text.find_first_of("/\\");
        const std::string_view part = text.substr(0, end);
        if (part == "..") {
            // A ".." that has nothing to cancel is kept in a relative text and dropped in a rooted
            // one: "a/../../b" gives "../b", "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string write_m3u8(std::span<const ListEntry> entries) {
    std::string out = "#EXTM3U\n";
    for (const auto& e : entries) {
        // A title without a duration is written with length -1, which the reader turns back into
        // no duration.
        if (e.title || e.duration) {
            out += "#EXTINF:" + whole_seconds(e.duration) + ",";
            if (e.title) out += one_line(*e.title);
            out += '\n';
        }
        out += one_line(e.path) + '\n';
    }
    return out;
}

std::string write_pls(std::span<const ListEntry> entries) {
    std::string out = "[playlist]\n";
    size_t n = 0;
    for (const auto& e : entries) {
        const std::string number = std::to_string(++n);
        out += "File" + number + "=" + one_line(e.path) + '\n';
        if (e.title) out += "Title" + number + "=" + one_line(*e.title) + '\n';
        out += "Length" + number + "=" + whole_seconds(e.duration) + '\n';
    }
    out += "NumberOfEntries=" + std::to_string(entries.size()) + "\nVersion=2\n";
    return out;
}

std::vector<ListEntry> parse(std::string_view text) {
    const std::string_view start = core::trim_unicode(skip_bom(text));
    const bool pls = start.size() >= 10 && core::ascii_lower(start.substr(0, 10)) == "[playlist]";
    // Both readers skip the byte-order mark themselves, so they get the text unchanged.
    return pls ? parse_pls(text) : parse_m3u(text);
}

std::vector<ListEntry> parse_m3u(std::string_view text) {
    std::vector<ListEntry> entries;
    Pending pending;
    for_each_line(skip_bom(text), [&](std::string_view line) {
        if (line.starts_with("#EXTINF:")) {
            // A second #EXTINF line before a path replaces the first; other lines starting with #
            // leave the pending details alone.
            pending = parse_extinf(line.substr(8));
        } else if (!line.starts_with('#')) {
            if (entries.size() >= max_entries) return false;
            entries.push_back({pending.duration, cut_text(line), std::move(pending.title)});
            // A moved-from optional still holds a value, so without this the next path would
            // inherit the duration and a leftover title.
            pending = {};
        }
        return true;
    });
    return entries;
}

std::vector<ListEntry> parse_pls(std::string_view text) {
    // The map sorts by number, so File2 written before File1 still comes out second.
    std::map<uint32_t, ListEntry> slots;  // by entry number
    for_each_line(skip_bom(text), [&](std::string_view line) {
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return true;
        const std::string_view key = core::trim_unicode(line.substr(0, eq));
        const std::string_view value = core::trim_unicode(line.substr(eq + 1));
        const size_t digit = key.find_first_of("0123456789");
        // Drops keys without a number, such as NumberOfEntries and Version.
        if (digit == std::string_view::npos || digit == 0) return true;
        const auto number = parse_u32(key.substr(digit));
        const std::string name = core::ascii_lower(key.substr(0, digit));
        if (!number || (name != "file" && name != "title" && name != "length")) return true;
        auto slot = slots.find(*number);
        if (slot == slots.end()) {
            // A full map refuses new numbers but reading goes on, since later lines may still
            // complete entries already there.
            if (slots.size() >= max_entries) return true;
            slot = slots.emplace(*number, ListEntry{}).first;
        }
        ListEntry& entry = slot->second;
        if (name == "file") entry.path = cut_text(value);
        else if (name == "title") entry.title = value.empty() ? std::nullopt : std::optional(cut_text(value));
        else entry.duration = duration_value(value);
        return true;
    });
    std::vector<ListEntry> entries;
    // Numbers that got a title or length but no path are left out here, though they counted
    // towards max_entries.
    for (auto& [number, entry] : slots)
        if (!entry.path.empty()) entries.push_back(std::move(entry));
    return entries;
}

std::string resolve_entry(std::string_view list_path, std::string_view entry) {
    entry = core::trim_unicode(entry);
    constexpr std::string_view scheme = "file://";
    if (entry.starts_with(scheme)) {
        std::string_view rest = entry.substr(scheme.size());
        // An empty host and localhost are treated alike, so both leave "/a%20b", which decodes to
        // "/a b".
        if (rest.starts_with("localhost")) rest.remove_prefix(9);
        return core::percent_decode_lossy(rest);
    }
    // The file scheme has to be handled before this, because is_other_url would accept it as well.
    if (is_absolute(entry) || is_other_url(entry)) return std::string(entry);
    std::string relative(entry);
    for (char& ch : relative)
        if (ch == '\\') ch = '/';
    const size_t sep = list_path.find_last_of("/\\");
    const std::string_view folder = sep == std::string_view::npos ? std::string_view() : list_path.substr(0, sep + 1);
    // For the list "/music/lists/x.m3u" the entry "../b.mp3" joins to "/music/lists/../b.mp3" and
    // ends as "/music/b.mp3".
    return normalise(std::string(folder) + relative);
}

}  // namespace kwz::player::listfile
