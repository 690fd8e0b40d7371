/*
 * Cuts UTF-8 text into views at separator characters, stepping by whole characters so that none is
 * split. The views point into the caller's text, which must outlive them.
 */
#include "kwz-ui/src/theming/words.h"

#include "kwz-ui/src/text.h"

namespace kwz::ui::theming {

bool white_space(char32_t c) { return text::is_white_space(c); }

std::vector<std::string_view> split(std::string_view text, Separator is_separator) {
    std::vector<std::string_view> out;
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const size_t here = pos;
        if (is_separator(text::next_char(text, pos))) {
            // Adjacent separators leave here equal to start, so "a  b" gives two pieces and no
            // empty one.
            if (here > start) out.push_back(text.substr(start, here - start));
            start = pos;
        }
    }
    if (pos > start) out.push_back(text.substr(start));
    return out;
}

// Leading white space gives an empty result.
std::string_view first_word(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t here = pos;
        if (text::is_white_space(text::next_char(text, pos))) return text.substr(0, here);
    }
    return text;
}

}  // namespace kwz::ui::theming
