/*
 * Small text helpers for the subtitle parsers: trimming, splitting, strict number parsing and a
 * UTF-8 check. The trimming and splitting functions return views into the caller's text, which
 * must outlive them. White space is judged by Unicode rules, one decoded character at a time, and
 * a malformed byte counts as a non-space character. The number parsers accept a value only if it
 * fills the whole text, so callers trim first.
 */
#include "kwz-subs/src/text_scan.h"

#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kwz::subs::scan {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// ICU's UTF-8 macros work with 32-bit signed offsets, so lengths are capped to fit.
int32_t clamp_length(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// Offset of the first character at or after from whose white-space-ness differs from space
// (or the end).
size_t skip_while(std::string_view text, size_t from, bool space) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = clamp_length(text);
    auto i = static_cast<int32_t>(from);
    while (i < length) {
        // Decoding moves a copy of the offset, so that i still points at the start of the
        // character that ends the scan.
        int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if ((c >= 0 && u_isUWhiteSpace(c)) != space) break;
        i = next;
    }
    return static_cast<size_t>(i);
}

size_t skip_space(std::string_view text, size_t from) { return skip_while(text, from, true); }
size_t skip_word(std::string_view text, size_t from) { return skip_while(text, from, false); }

template <typename T>
std::optional<T> parse_whole(std::string_view text, int base) {
    // std::from_chars takes no leading '+', so one is removed here. The check for '-' keeps "+-5"
    // from being read as -5.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return std::nullopt;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Trailing characters and overflow both fail. In base 16 no prefix is accepted: "0x1F" stops
    // at the 'x' after reading 0 and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view skip_boms(std::string_view text) {
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

std::string_view trim_start(std::string_view text) { return text.substr(skip_space(text, 0)); }

std::string_view trim_end(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = clamp_length(text);
    while (end > 0) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        // U8_PREV yields a negative value for a malformed sequence, which ends the trimming and
        // keeps those bytes.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(0, static_cast<size_t>(end));
}

// Gives an empty view when the text is empty or all white space.
std::string_view first_word(std::string_view text) {
    const size_t start = skip_space(text, 0);
    return text.substr(start, skip_word(text, start) - start);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // CR is removed only in front of an LF, so "a\r\nb\r" gives "a" and "b\r". A final LF adds
        // no empty line.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Empty pieces are kept and there is always at least one: "a::b" gives three pieces, and empty
// text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = text.find(sep);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<int32_t> parse_i32(std::string_view text) {
    return parse_whole<int32_t>(text, 10);
}

std::optional<int64_t> parse_i64(std::string_view text) {
    return parse_whole<int64_t>(text, 10);
}

std::optional<uint32_t> parse_hex_u32(std::string_view text) {
    return parse_whole<uint32_t>(text, 16);
}

std::optional<float> parse_f32(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // After one '+' no second sign may follow, so "+-1" and "++1" are refused.
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    float value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return value;
    // Only range errors get a second try; malformed text and trailing characters end here.
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Outside the float range: go through double so huge values become infinite and tiny
    // ones zero, as a rounding parser would give.
    double wide = 0;
    auto [wide_end, wide_ec] = std::from_chars(first, last, wide);
    if (wide_end != last) return std::nullopt;
    if (wide_ec == std::errc::result_out_of_range) {
        // Beyond even the double range, the sign of the exponent tells the direction: "1e-400"
        // becomes 0 and "-1e400" becomes minus infinity.
        const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
        const float magnitude = tiny ? 0.0f : INFINITY;
        return text.starts_with('-') ? -magnitude : magnitude;
    }
    if (wide_ec != std::errc()) return std::nullopt;
    return static_cast<float>(wide);
}

bool valid_utf8(std::span<const uint8_t> bytes) {
    const int32_t length = clamp_length(as_text(bytes));
    // Input longer than a 32-bit offset can reach is reported as invalid, since only its capped
    // part could be checked.
    if (static_cast<size_t>(length) != bytes.size()) return false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace kwz::subs::scan
