#pragma once
// Splitting the UTF-8 texts of themes and style sheets at Unicode white space.
#include <string_view>
#include <vector>

namespace kwz::ui::theming {

// Which characters separate pieces; by default the Unicode White_Space set.
using Separator = bool (*)(char32_t c);
bool white_space(char32_t c);

// The non-empty pieces between separators.
std::vector<std::string_view> split(std::string_view text, Separator is_separator = white_space);
// The text up to its first white-space character.
std::string_view first_word(std::string_view text);

}  // namespace kwz::ui::theming
