/*
 * Reads text from outside: it decodes and checks UTF-8, cuts and trims it, and parses percent
 * escapes and decimal numbers. The UTF-8 loops rely on ICU's macros, which index with int32_t,
 * move the index themselves and give a negative code point for an ill-formed piece. Decoded
 * characters are written through append_utf8, and percent decoding ends in utf8_lossy, so both
 * give well-formed UTF-8. The only state kept between calls is one "C" locale, created on first
 * use.
 */
#include "kwz-core/src/text.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kwz::core {

std::string utf8_lossy(std::span<const uint8_t> bytes) {
    std::string out;
    // A replaced byte can grow to the three bytes of U+FFFD, so this is a first guess and not an
    // upper bound.
    out.reserve(bytes.size());
    const auto* s = bytes.data();
    const int32_t length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);  // advances past one maximal subpart when ill-formed
        append_utf8(out, c < 0 ? 0xFFFD : static_cast<uint32_t>(c));
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
    // A longer input cannot be indexed by the int32_t below, so it is reported as not valid
    // without being looked at.
    if (bytes.size() > INT32_MAX) return false;
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    return is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, code_point);  // code_point is a valid scalar value here
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string printable_excerpt(std::string_view text, size_t max_chars) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    size_t chars = 0;
    for (int32_t i = 0; i < length; ++chars) {
        // Tested only while input remains, so text of exactly max_chars characters comes back
        // whole, without the ellipsis.
        if (chars == max_chars) return out + "\u2026";
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && !u_iscntrl(c)) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
            continue;
        }
        // Escapes the character byte by byte, yet it counts once towards max_chars: U+200B, a
        // format character, is stored as e2 80 8b and shows as \xe2\x80\x8b.
        for (int32_t k = start; k < i; ++k) {
            out += "\\x";
            out += digits[s[k] >> 4];
            out += digits[s[k] & 15];
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than max_bytes here, so text[n] can be read. Stepping back while it is a
    // continuation byte lands on a character start: for 61 C3 A9 and a limit of 2, n goes from 2
    // to 1 and only "a" is kept.
    size_t n = max_bytes;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

std::string_view trim_unicode(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t start = 0;
    while (start < length) {
        // Works on a copy of the index, so the first character that is not white space stays in
        // the result.
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    // The backward scan stops at start, so text made only of white space gives an empty view.
    int32_t end = length;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

namespace {

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Digits with an optional fraction and exponent, at least one digit before the exponent.
bool is_plain_number(std::string_view s) {
    size_t i = 0;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Rejects ".", "e5" and the empty string, which have no digit before the exponent.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return false;
    }
    // Anything left over fails, including the hexadecimal form "0x10", which strtod would accept.
    return i == s.size();
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips the two digits, so a decoded "%" never opens another escape: "%2541" gives
            // "%41".
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    // Decoding waits until all bytes are collected, because one character may span several
    // escapes, as in "%C3%A9".
    return utf8_lossy(std::string_view(bytes));
}

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // Only one sign is removed; in "+-1" the second one stays in the body and is_plain_number
    // rejects it.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const std::string word = ascii_lower(body);
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (!is_plain_number(body)) return std::nullopt;
    // strtod in the "C" locale: the decimal point is "." whatever the process locale says,
    // and overflow and underflow saturate to infinity and zero.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminating NUL, which a string_view does not promise.
    const std::string copy(body);
    const double value = strtod_l(copy.c_str(), nullptr, c_locale);
    return negative ? -value : value;
}

}  // namespace kwz::core
