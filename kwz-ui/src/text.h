#pragma once
// Text helpers of the screens: characters are Unicode scalar values of UTF-8 text (counts are
// never bytes), widths come from the font set, lines break only at white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::ui {
class FontSet;
}

namespace kwz::ui::text {

// The character at byte pos, moving pos past it; ill-formed bytes give U+FFFD.
char32_t next_char(std::string_view text, size_t& pos);
// The Unicode White_Space set.
bool is_white_space(char32_t c);
// Below U+0020 and U+007F..U+009F.
bool is_control(char32_t c);

// Whether the text measures at most max_width (size in pixels, no letter spacing), as
// FontSet::measure sums it; reads no further than past max_width.
bool fits(FontSet& fonts, uint8_t face, float size, std::string_view text, float max_width);
// A line elided to the width (size in pixels): a path too wide (one word holding "/") keeps
// its last part, the file's name, and gives way in its folders ("/home/…/settings.bin.bad");
// other lines keep their start.
std::string elide_path(FontSet& fonts, uint8_t face, float size, std::string_view line, float max_width);
// Greedy word wrap by measured width (size in logical units, times scale), at most
// max_lines lines, the last kept line marked with "…"; every line then elided to the width
// as elide_path does.
std::vector<std::string> wrap_to_width(FontSet& fonts, float scale, uint8_t face, float size,
                                       std::string_view text, float max_width, size_t max_lines);
// Word wrap by character count; words longer than n are cut into pieces of n.
std::vector<std::string> wrap_chars(std::string_view text, size_t n);

std::string skip_chars(std::string_view text, size_t n);
// The first n characters that are not control characters (which are dropped, not counted).
std::string printable_prefix(std::string_view text, size_t n);
void push_chars(std::string& out, std::string_view text, size_t n);
size_t char_count(std::string_view text);
// Removes the last character (nothing when empty).
void pop_char(std::string& text);
// Full Unicode upper-casing (ß gives SS).
std::string to_upper(std::string_view text);
std::string after_last_slash(std::string_view text);
// Between double quotes; quotes and backslashes escaped, characters below U+0020 as spaces.
std::string quoted(std::string_view text);

}  // namespace kwz::ui::text
