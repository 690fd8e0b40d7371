/*
 * Turns the raw bytes and texts of tags into the values of one Tags record. Text goes through a
 * decoder that stops at the first terminator and reports the bytes it used, so a reader can go on
 * behind it. Numbers go through strict parsers that give nothing for malformed or too large input.
 * Results reach the record through the fill helpers, which leave a set field alone, so the order
 * in which a reader offers its values decides which one stays.
 */
#include "kwz-demux/src/tags.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "kwz-core/src/text.h"

namespace kwz::demux {

using core::trim_unicode;

namespace {

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The limit is tested after each digit, so with the limits used here, at most 32 bits wide, value
// * 10 + 9 stays far inside 64 bits however long the text is.
std::optional<uint64_t> parse_digits(std::string_view digits, uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_true_text(std::string_view v) { return v == "1" || v == "yes" || v == "true" || v == "TRUE" || v == "True"; }

// UTF-16 units up to the first 0x0000 unit, as text; `big_endian` unless a mark says otherwise.
tags::DecodedText decode_utf16(std::span<const uint8_t> bytes, bool big_endian, bool look_for_mark) {
    // The scan moves by whole units, so a zero byte inside a unit does not end the text. The bytes
    // FF FE 41 00 00 00 give end 4 and consumed 6; the mark then sets little-endian and moves the
    // start to 2, which leaves "A".
    size_t end = 0;
    while (end + 1 < bytes.size() && (bytes[end] | bytes[end + 1]) != 0) end += 2;
    const bool terminated = end + 1 < bytes.size();
    // Without a terminator everything counts as consumed, even an odd last byte that forms no
    // unit.
    const size_t consumed = terminated ? end + 2 : bytes.size();
    size_t at = 0;
    if (look_for_mark && end >= 2) {
        if (bytes[0] == 0xFE && bytes[1] == 0xFF) big_endian = true, at = 2;
        else if (bytes[0] == 0xFF && bytes[1] == 0xFE) big_endian = false, at = 2;
    }
    auto unit = [&](size_t i) -> uint32_t {
        return big_endian ? uint32_t(bytes[i]) << 8 | bytes[i + 1] : uint32_t(bytes[i + 1]) << 8 | bytes[i];
    };
    std::string text;
    while (at < end) {
        const uint32_t u = unit(at);
        at += 2;
        if (u >= 0xD800 && u <= 0xDBFF && at < end) {
            // A unit that is no low surrogate is only looked at here: the position stays on it, so
            // the next round decodes it by itself.
            const uint32_t low = unit(at);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                core::append_utf8(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        core::append_utf8(text, u);  // a lone surrogate becomes U+FFFD there
    }
    return {std::move(text), consumed};
}

}  // namespace

namespace tags {

DecodedText decode_text(uint8_t encoding, std::span<const uint8_t> bytes) {
    // Without a byte-order mark, encoding 1 is read as little-endian.
    if (encoding == 1) return decode_utf16(bytes, false, true);
    if (encoding == 2) return decode_utf16(bytes, true, false);
    size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    const size_t consumed = end < bytes.size() ? end + 1 : bytes.size();
    if (encoding == 3) return {core::utf8_lossy(bytes.first(end)), consumed};
    std::string text;
    // Each ISO-8859-1 byte is its own code point, so E9 becomes U+00E9, two bytes in UTF-8.
    for (uint8_t b : bytes.first(end)) core::append_utf8(text, b);
    return {std::move(text), consumed};
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto v = parse_digits(text, std::numeric_limits<uint32_t>::max());
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

std::optional<int32_t> parse_i32(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. The
    // sign is applied in 64 bits because that magnitude does not fit in an int32_t.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    auto v = parse_digits(text, limit);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v));
}

NumberPair parse_number_pair(std::string_view text) {
    const size_t slash = text.find('/');
    NumberPair pair;
    pair.number = parse_u32(trim_unicode(text.substr(0, slash)));
    if (slash != std::string_view::npos) {
        std::string_view second = text.substr(slash + 1);
        // Whatever follows a second slash is dropped, so "3/12/1" still gives 12 as the total.
        second = second.substr(0, second.find('/'));
        pair.total = parse_u32(trim_unicode(second));
    }
    return pair;
}

std::optional<uint32_t> parse_year(std::string_view text) {
    text = trim_unicode(text);
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // The run of digits must be exactly four long: "20210503" has eight and gives no year. The
    // four digits are at most 9999, so the parse below cannot come back empty.
    if (digits != 4) return std::nullopt;
    return static_cast<uint32_t>(*parse_digits(text.substr(0, 4), 9999));
}

std::optional<float> parse_gain_value(std::string_view raw) {
    std::string text;
    for (std::string_view rest = trim_unicode(raw); !rest.empty();) {
        // The Unicode minus sign takes three bytes in UTF-8; it becomes an ASCII '-' because the
        // number parser knows no other.
        if (rest.starts_with("\u2212")) {
            text += '-';
            rest.remove_prefix(3);
        } else {
            text += rest.front() == ',' ? '.' : rest.front();
            rest.remove_prefix(1);
        }
    }
    size_t n = 0;
    if (n < text.size() && (text[n] == '-' || text[n] == '+')) ++n;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    std::string_view number(text.data(), n);
    // std::from_chars takes no leading plus. "+3,20 dB" has become "+3.20 dB" by now, is cut to
    // "+3.20" at the space and parsed as "3.20".
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole number must be used up, so "1.2.3" is refused instead of being read as 1.2.
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<uint32_t> parse_trimmed_u32(std::optional<std::span<const uint8_t>> bytes) {
    if (!bytes) return std::nullopt;
    return parse_u32(trim_unicode(as_text(*bytes)));
}

void fill_text(std::optional<std::string>& field, std::string_view text) {
    if (field) return;
    text = trim_unicode(text);
    if (!text.empty()) field = std::string(text);
}

}  // namespace tags

void Tags::bound_texts() {
    // The prefix is never longer than the text, so resize only shortens and adds no bytes.
    for (std::optional<std::string>* text : {&title, &artist, &album, &album_artist, &genre})
        if (*text) (*text)->resize(core::utf8_prefix(**text, max_text_bytes).size());
}

void Tags::apply_extended_field(std::string_view raw_key, std::string_view value) {
    const std::string key = upper_ascii(trim_unicode(raw_key));
    // A ReplayGain value is the change needed to reach -18 LUFS, so the loudness is -18 minus the
    // gain: "-6.50 dB" gives -11.5.
    auto replay_gain = [&](std::optional<float>& field) {
        if (auto g = tags::parse_gain_value(value)) tags::fill(field, std::optional(-18.0f - *g));
    };
    // R128 gains are whole numbers in steps of 1/256 dB relative to -23 LUFS: "-512" means -2 dB
    // and gives -21. They fill the same fields as ReplayGain, so whichever key comes first in the
    // file stays.
    auto r128_gain = [&](std::optional<float>& field) {
        if (auto q = tags::parse_i32(trim_unicode(value)))
            tags::fill(field, std::optional(static_cast<float>(*q) * -0.00390625f + -23.0f));
    };
    auto peak = [&](std::optional<float>& field) {
        if (auto p = tags::parse_gain_value(value); p && *p > 0) tags::fill(field, p);
    };
    if (key == "REPLAYGAIN_TRACK_GAIN") replay_gain(track_loudness);
    else if (key == "REPLAYGAIN_ALBUM_GAIN") replay_gain(album_loudness);
    else if (key == "REPLAYGAIN_TRACK_PEAK") peak(track_peak);
    else if (key == "REPLAYGAIN_ALBUM_PEAK") peak(album_peak);
    else if (key == "R128_TRACK_GAIN") r128_gain(track_loudness);
    else if (key == "R128_ALBUM_GAIN") r128_gain(album_loudness);
    else if (key == "PGAP" || key == "GAPLESS" || key == "ITUNPGAP" || key == "GAPLESS_ALBUM" || key == "GAPLESS_PLAYBACK") {
        // Other values, "0" included, leave the flag as it is and cannot clear one set earlier.
        if (is_true_text(trim_unicode(value))) gapless = true;
    }
}

std::optional<std::string> lossy_text(std::optional<std::span<const uint8_t>> bytes) {
    if (!bytes) return std::nullopt;
    return core::utf8_lossy(*bytes);
}

}  // namespace kwz::demux
