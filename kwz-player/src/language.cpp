/*
 * Finds the English name of a language code by walking a small fixed table, and falls back to the
 * code itself.
 */
#include "kwz-player/src/language.h"

#include <array>

#include "kwz-core/src/text.h"

namespace kwz::player {
namespace {

struct Language {
    std::string_view name;
    std::string_view two_letter;
    std::array<std::string_view, 2> three_letter;  // an empty second code means none
};

constexpr auto languages = std::to_array<Language>({
    {"English", "en", {"eng", ""}},   {"Spanish", "es", {"spa", ""}},    {"French", "fr", {"fre", "fra"}},
    {"German", "de", {"ger", "deu"}}, {"Italian", "it", {"ita", ""}},    {"Portuguese", "pt", {"por", ""}},
    {"Dutch", "nl", {"dut", "nld"}},  {"Swedish", "sv", {"swe", ""}},    {"Polish", "pl", {"pol", ""}},
    {"Russian", "ru", {"rus", ""}},   {"Japanese", "ja", {"jpn", ""}},   {"Korean", "ko", {"kor", ""}},
    {"Chinese", "zh", {"chi", "zho"}}, {"Arabic", "ar", {"ara", ""}},    {"Hindi", "hi", {"hin", ""}},
    {"Turkish", "tr", {"tur", ""}},
});

}  // namespace

std::string language_name(std::string_view code) {
    const std::string lower = core::ascii_lower(code);
    // A view into lower, which has to outlive it. "pt-BR" gives "pt"; without a separator npos
    // takes the whole code.
    const std::string_view primary = std::string_view(lower).substr(0, lower.find_first_of("-_"));
    for (const auto& language : languages) {
        // The length picks the column to compare. An empty second code cannot match, because the
        // part compared there has three letters.
        const bool match = primary.size() == 2 ? primary == language.two_letter
                                               : primary.size() == 3 && (primary == language.three_letter[0] ||
                                                                         primary == language.three_letter[1]);
        if (match) return std::string(language.name);
    }
    // The caller's text, not the lowered copy, so "XX-yy" keeps its case and suffix.
    return std::string(code);
}

}  // namespace kwz::player
