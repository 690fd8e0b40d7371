/*
 * Runs language_name over a table of tags and expects an English name for known codes and the
 * unchanged input for the rest.
 */
#include <gtest/gtest.h>

#include "kwz-player/src/language.h"

namespace kwz::player {
namespace {

TEST(LanguageName, CodesToEnglishNames) {
    // Case is ignored and the part before the first hyphen or underscore decides, so "zh_Hant" is
    // looked up as "zh". "En-" still matches with nothing after its hyphen, while "-en" has
    // nothing before it and comes back as passed.
    const struct {
        const char* code;
        const char* name;
    } cases[] = {
        {"en", "English"}, {"EN", "English"}, {"eng", "English"}, {"spa", "Spanish"}, {"fre", "French"},
        {"fra", "French"}, {"Fr-CA", "French"}, {"ger", "German"}, {"deu", "German"}, {"it", "Italian"},
        {"pt-BR", "Portuguese"}, {"dut", "Dutch"}, {"nld", "Dutch"}, {"sv", "Swedish"}, {"pol", "Polish"},
        {"ru", "Russian"}, {"jpn", "Japanese"}, {"ko", "Korean"}, {"zh_Hant", "Chinese"}, {"chi", "Chinese"},
        {"zho", "Chinese"}, {"ar", "Arabic"}, {"hin", "Hindi"}, {"tur", "Turkish"},
        // Not in the table: given back as passed.
        {"english", "english"}, {"und", "und"}, {"", ""}, {"En-", "English"}, {"-en", "-en"},
        {"e", "e"}, {"engl", "engl"}, {"XX", "XX"}, {"\xC3\xA9n", "\xC3\xA9n"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace kwz::player
