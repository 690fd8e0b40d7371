#pragma once
// The text transformations every library ordering and search compares through.
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library {

// Lower case with accents folded away, character by character: ASCII letters are lowered,
// characters from U+00C0 on take their full Unicode lower-case mapping, combining marks
// U+0300..U+036F are dropped, the Latin letters of the fold table become plain letters
// ("ß" "ss", "æ" "ae") and other accented Latin, Greek and Cyrillic letters their base
// letter ("ά" "α", "ё" "е"). White space, punctuation and digits stay exactly as they are;
// bytes that are not UTF-8 are copied unchanged.
std::string normalize_key(std::string_view text);
void append_normalized(std::string& out, std::string_view text);

// Every run of ASCII digits without its leading zeros, padded on the left to 12 digits when
// shorter, so that numbers compare by value: "track 7" gives "track 000000000007".
std::string natural_key(std::string_view text);
void append_natural_key(std::string& out, std::string_view text);

// A name for sorting: trimmed of Unicode white space, normalized, a leading "the " dropped,
// then made natural.
std::string name_sort_key(std::string_view text);

// The normalized components of a "/"-separated path; empty components and "." are skipped.
std::vector<std::string> path_components(std::string_view path);

}  // namespace kwz::library
