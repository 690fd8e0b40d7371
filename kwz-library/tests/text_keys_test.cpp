#include <gtest/gtest.h>

#include "kwz-core/src/text.h"
#include "kwz-library/src/index/text_keys.h"

namespace kwz::library {
namespace {

std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) core::append_utf8(out, c);
    return out;
}

TEST(NormalizeKey, FoldsEveryLetterOfTheTableInBothCases) {
    struct Row {
        std::string_view fold;
        std::u32string_view letters;
    };
    const Row rows[] = {
        {"a", U"àáâãäåāăą"}, {"ae", U"æ"},     {"c", U"çćĉċč"},       {"d", U"ðďđ"},    {"e", U"èéêëēĕėęě"},
        {"g", U"ĝğġģ"},      {"h", U"ĥħ"},     {"i", U"ìíîïĩīĭįı"},   {"j", U"ĵ"},      {"k", U"ķ"},
        {"l", U"ĺļľł"},      {"n", U"ñńņň"},   {"o", U"òóôõöøōŏő"},   {"oe", U"œ"},     {"r", U"ŕŗř"},
        {"s", U"śŝşš"},      {"ss", U"ß"},     {"t", U"ţťŧ"},         {"th", U"þ"},     {"u", U"ùúûüũūŭůűų"},
        {"w", U"ŵ"},         {"y", U"ýÿŷ"},    {"z", U"źżž"},
    };
    for (const Row& row : rows)
        for (const char32_t c : row.letters) {
            SCOPED_TRACE(utf8({&c, 1}));
            EXPECT_EQ(normalize_key(utf8({&c, 1})), row.fold);
        }
    // Capitals reach the table through the lower-case mapping.
    EXPECT_EQ(normalize_key(utf8(U"ÀÆÇÐÉÑØŒÞẞŁŸ")), "a" "ae" "c" "d" "e" "n" "o" "oe" "th" "ss" "l" "y");
}

TEST(NormalizeKey, LeavesEverythingElse) {
    struct Case {
        std::u32string_view in, out;
    };
    const Case cases[] = {
        {U"×÷ĸŀŉŋſ", U"×÷ĸŀŉŋſ"},                   // not folded
        {U"İ", U"i"},                               // i and a combining dot, which is dropped
        {U"\u0301\u0308\u036f", U""},               // combining marks only
        {U"Cafe\u0301", U"cafe"},                   // decomposed like composed
        {U"  Hello,\tWorld! 01 ", U"  hello,\tworld! 01 "},
        {U"ΣΑΣ Ωμέγα", U"σασ ωμεγα"},               // lowered one character at a time
        {U"\u00a0¿¡«»", U"\u00a0¿¡«»"},             // below U+00C0 only ASCII letters change
        {U"АБВ 𐐀", U"абв 𐐨"},                      // other scripts, beyond the BMP too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.in));
        EXPECT_EQ(normalize_key(utf8(c.in)), utf8(c.out));
    }
    EXPECT_EQ(normalize_key("A\xff\xc3(B"), "a\xff\xc3(b");  // bytes that are not UTF-8 are copied
}

TEST(NormalizeKey, FoldsGreekCyrillicAndFurtherLatinAccents) {
    struct Case {
        std::u32string_view in, out;
    };
    const Case cases[] = {
        {U"θάλασσα", U"θαλασσα"},
        {U"ΆΈΉΊΌΎΏ ΐΰϊϋ", U"αεηιουω ιυιυ"},
        {U"ἀἐᾧῥ", U"αεωρ"},                       // Greek extended, the iota subscript too
        {U"Ёлка Йод ѝ Ї", U"елка иод и і"},       // as the decomposed forms already were
        {U"ǎẠễǿ", U"aaeo"},                       // a decomposed Latin base still goes through the table
        {U"ƒɐѦ", U"ƒɐѧ"},                         // letters without accents stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.in));
        EXPECT_EQ(normalize_key(utf8(c.in)), utf8(c.out));
    }
}

TEST(NaturalKey, PadsDigitRunsToTwelve) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"track 7", "track 000000000007"},
        {"disc 02 part 10", "disc 000000000002 part 000000000010"},
        {"0", "000000000000"},
        {"000", "000000000000"},
        {"12345678901", "012345678901"},
        {"123456789012", "123456789012"},
        {"0001234567890123", "1234567890123"},  // 13 significant digits stay as they are
        {"a1b", "a000000000001b"},
        {"\u0661\u0662", "\u0661\u0662"},  // Arabic-Indic digits are not digits here
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(natural_key(c.in), c.out) << c.in;
}

TEST(NameSortKey, TrimsAndDropsALeadingThe) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {" The Band ", "band"},
        {"the", "the"},
        {"The ", "the"},  // trimmed first: no space left after the word
        {"there", "there"},
        {"Theatre of 2", "theatre of 000000000002"},
        {"\u3000THE  Who", " who"},
        {"Ärzte", "arzte"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_sort_key(c.in), c.out) << c.in;
}

TEST(PathComponents, SkipsEmptyAndDotComponents) {
    EXPECT_EQ(path_components("./Music//Ärzte/./01 Song.MP3/"),
              (std::vector<std::string>{"music", "arzte", "01 song.mp3"}));
    EXPECT_EQ(path_components(""), std::vector<std::string>{});
    EXPECT_EQ(path_components(".."), std::vector<std::string>{".."});
}

}  // namespace
}  // namespace kwz::library
