#pragma once
// A small, forgiving style-sheet reader for theme import: it collects the "@import"
// addresses and the custom properties ("--name: value") of a sheet, sorted by colour scheme,
// and resolves var() references. Text it does not understand is skipped; nothing fails.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::ui::css {

enum class SchemeClass : uint8_t { Any = 0, Dark = 1, Light = 2 };

// Property name as written (with "--" and its letter case) to its trimmed value; names in
// byte order, a later declaration replacing an earlier one.
using PropertyMap = std::map<std::string, std::string, std::less<>>;

struct StyleSheet {
    std::vector<std::string> imports;  // in the order read, duplicates kept
    PropertyMap base, dark, light;
};

StyleSheet parse_stylesheet(std::string_view text);
// Reads comment-free text into the sheet, inside a block of the given class and depth.
void parse_rules(StyleSheet& sheet, std::string_view text, SchemeClass enclosing, unsigned depth);
// An unclosed comment removes the rest of the text.
std::string strip_comments(std::string_view text);
// The base properties, with the dark-scheme ones laid over them when `dark` is set.
PropertyMap merged_properties(const StyleSheet& sheet, bool dark);

// How much work resolving references may do: references followed, and bytes scanned and
// copied. References multiply over the levels, so a hostile sheet could otherwise ask for
// more substitutions than any machine can make.
struct VarBudget {
    size_t references = 4096;
    size_t bytes = size_t(8) << 20;
};

// The text with every var() reference replaced, or none when a reference cannot be
// resolved, the chain is more than ten deep or the budget runs out.
std::optional<std::string> resolve_var(std::string_view text, const PropertyMap& map, unsigned depth);
std::optional<std::string> resolve_var(std::string_view text, const PropertyMap& map, unsigned depth,
                                       VarBudget& budget);

}  // namespace kwz::ui::css
