/*
 * Checks the text helpers (UTF-8 repair and cutting, trimming, percent decoding, number parsing,
 * printable excerpts) and the saturating arithmetic, mostly with tables of input and expected
 * result.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"

namespace kwz::core {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
    // After F0 the second byte must be 90 to BF, and after ED it must be 80 to 9F. The last two
    // rows break this, so their lead byte stands alone and each byte is replaced separately.
    // Literals are split before "b" because a hex escape would take it as another digit.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                            // truncated 3-byte sequence: one
        {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong lead: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(std::string_view(c.in)), c.out);
}

TEST(TrimUnicode, RemovesWhiteSpaceBothEnds) {
    EXPECT_EQ(trim_unicode("  a b\t\n"), "a b");
    EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
    EXPECT_EQ(trim_unicode(" \t "), "");
    // A byte that is not valid UTF-8 is not white space: it stays, and the space after it is still
    // removed.
    EXPECT_EQ(trim_unicode("\xFF "), "\xFF");
}

TEST(Utf8Prefix, CutsBetweenCharactersOnly) {
    const struct {
        std::string_view in;
        // The limit counts bytes, not characters, so a four-byte character under a limit of 3
        // leaves nothing.
        size_t max;
        std::string_view out;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},              // not inside a two-byte character
        {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", 3, ""},
        {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.in, c.max), c.out) << c.in << " to " << c.max;
}

TEST(SatCast, SaturatesAndMapsNanToZero) {
    EXPECT_EQ(sat_cast<int16_t>(1e9), 32767);
    EXPECT_EQ(sat_cast<int16_t>(-1e9), -32768);
    EXPECT_EQ(sat_cast<uint8_t>(-3.5), 0);
    EXPECT_EQ(sat_cast<int>(std::nan("")), 0);
    // The fraction is cut toward zero, so this is -2 and not -3.
    EXPECT_EQ(sat_cast<int>(-2.7), -2);
    // The remainder is not negative whatever the signs: -7 = 3 x -3 + 2, and 7 = -3 x -2 + 1.
    EXPECT_EQ(rem_euclid(-7, 3), 2);
    EXPECT_EQ(rem_euclid(7, -3), 1);
    EXPECT_DOUBLE_EQ(rem_euclid(-0.5, 2.0), 1.5);
    EXPECT_EQ(sat_add<int64_t>(INT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(sat_add<int64_t>(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(sat_sub<int64_t>(INT64_MIN, 1), INT64_MIN);
    // 0 - INT64_MIN is one above the maximum and saturates, while -1 - INT64_MIN on the next line
    // is exactly the maximum. Negating the second operand first would overflow in both.
    EXPECT_EQ(sat_sub<int64_t>(0, INT64_MIN), INT64_MAX);
    EXPECT_EQ(sat_sub<int64_t>(-1, INT64_MIN), INT64_MAX);
    EXPECT_EQ(sat_sub<int64_t>(5, 7), -2);
}

TEST(PercentDecodeLossy, DecodesOnlyCompleteEscapes) {
    EXPECT_EQ(percent_decode_lossy("a%20b%2Fc%2f"), "a b/c/");
    EXPECT_EQ(percent_decode_lossy("100%"), "100%");
    EXPECT_EQ(percent_decode_lossy("a%2"), "a%2");
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
    // Escapes become bytes before the UTF-8 repair, so two of them can form one character, while a
    // lone FF turns into the replacement character.
    EXPECT_EQ(percent_decode_lossy("%c3%a9"), "\xC3\xA9");
    EXPECT_EQ(percent_decode_lossy("%ff"), "\xEF\xBF\xBD");
}

TEST(ParseDecimal, AcceptsTheUsualFloatTextOnly) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        // No value means the text was refused. Numbers out of range are not refused: they become
        // infinity or 0. The whole text must be a number, so even a single space before or after
        // it fails.
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5}, {"2.", 2.0}, {".5", 0.5}, {"+3", 3.0}, {"-1", -1.0}, {"1e3", 1000.0},
        {"2.5E-1", 0.25}, {"1e999", inf}, {"-1e999", -inf}, {"1e-999", 0.0}, {"inf", inf},
        {"-INF", -inf}, {"Infinity", inf}, {".", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"nan(1)", std::nullopt}, {"1,5", std::nullopt},
        {"--1", std::nullopt}, {"infinit", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    // NaN does not equal itself, so it cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
}

TEST(PrintableExcerpt, EscapesControlsAndCutsLongText) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xC3\xA9 \\ k", "\xC3\xA9 \\ k"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"a\xC2\x85" "b", "a\\xc2\\x85" "b"},         // C1 control (NEL)
        {"a\xE2\x80\xAE" "b", "a\\xe2\\x80\\xae" "b"},  // right-to-left override
        {"a\xff\xC3" "b", "a\\xff\\xc3" "b"},         // not UTF-8
        {"12345", "12345"},
        {"123456", "12345\xE2\x80\xA6"},
        {"\n\n\n\n\n\n", "\\x0a\\x0a\\x0a\\x0a\\x0a\xE2\x80\xA6"},
    };
    // The limit of 5 counts characters of the input, not of the escaped result: six newlines give
    // five escapes and then the ellipsis (E2 80 A6), which appears only when something was cut.
    for (const auto& [text, shown] : cases) EXPECT_EQ(printable_excerpt(text, 5), shown) << text;
}

}  // namespace
}  // namespace kwz::core
