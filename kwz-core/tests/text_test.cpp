#include <gtest/gtest.h>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"

namespace kwz::core {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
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
    EXPECT_EQ(trim_unicode("\xFF "), "\xFF");
}

TEST(SatCast, SaturatesAndMapsNanToZero) {
    EXPECT_EQ(sat_cast<int16_t>(1e9), 32767);
    EXPECT_EQ(sat_cast<int16_t>(-1e9), -32768);
    EXPECT_EQ(sat_cast<uint8_t>(-3.5), 0);
    EXPECT_EQ(sat_cast<int>(std::nan("")), 0);
    EXPECT_EQ(sat_cast<int>(-2.7), -2);
    EXPECT_EQ(rem_euclid(-7, 3), 2);
    EXPECT_EQ(rem_euclid(7, -3), 1);
    EXPECT_DOUBLE_EQ(rem_euclid(-0.5, 2.0), 1.5);
}

}  // namespace
}  // namespace kwz::core
