#pragma once
// Small readers of untrusted text shared by the subtitle parsers.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kwz::subs::scan {

// The text after any number of leading U+FEFF.
std::string_view skip_boms(std::string_view text);

// Unicode white space removed from one end only.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The first run of non-white-space characters, or empty.
std::string_view first_word(std::string_view text);

// Splits at every LF, dropping one CR before each LF; a last line without LF counts,
// a final empty piece after the last LF does not.
std::vector<std::string_view> split_lines(std::string_view text);

// Splits at every occurrence of sep, empty pieces kept.
std::vector<std::string_view> split(std::string_view text, char sep);

// Signed decimal integers: optional "+" or "-", then digits only, within the type's range.
std::optional<int32_t> parse_i32(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);

// Hexadecimal digits after an optional "+", fitting in 32 bits.
std::optional<uint32_t> parse_hex_u32(std::string_view text);

// A decimal floating-point number (optional sign, exponent, "inf", "nan"); values beyond
// the float range read as infinities or zero.
std::optional<float> parse_f32(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::span<const uint8_t> bytes);

// The bytes viewed as text (callers check valid_utf8 first where it matters).
inline std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kwz::subs::scan
