#pragma once
// Text helpers shared by every reader of outside text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kwz::core {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(std::span<const uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);
bool is_valid_utf8(std::string_view bytes);

// Outside text made safe to show on a terminal or in the window: each byte of a control or
// format character, or of something that is not UTF-8, becomes a backslash, "x" and two hex
// digits, and text past `max_chars` characters is cut with an ellipsis.
std::string printable_excerpt(std::string_view text, size_t max_chars);

// The longest beginning of UTF-8 text that holds at most `max_bytes` bytes and does not end
// inside a character.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

// Replaces every "%" followed by two hex digits by the byte they give (other "%" stay as
// they are), then decodes the bytes as UTF-8 with U+FFFD for invalid sequences.
std::string percent_decode_lossy(std::string_view text);

// The usual floating-point text: an optional sign, then digits with an optional fraction
// ("1.5", "2.", ".5") and exponent, or "inf", "infinity" or "nan" in any letter case.
// Nothing else is accepted, blanks included; out-of-range values become infinity or zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kwz::core
