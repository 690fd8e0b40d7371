/*
 * Checks, from tables of texts, that versions are parsed strictly, printed in one normal form and
 * ordered by semantic version precedence.
 */
#include <gtest/gtest.h>

#include "kwz-update/src/lib/version.h"

namespace kwz::update {
namespace {

TEST(Version, ReadsAndFormatsTexts) {
    struct Case {
        const char* text;
        const char* formatted;  // nullptr: not a version
    };
    // The second row shows the normal form: surrounding blanks, the leading v, leading zeros and
    // the build part all go, leaving 1.2.3-rc.1. The number 18446744073709551615 is the largest
    // that 64 bits hold; one more is refused in the main part but accepted in the pre-release.
    const Case cases[] = {
        {"1.0.0-rc9.1", "1.0.0-rc9.1"},
        {" \tv1.02.3-rc.01+build.7\n", "1.2.3-rc.1"},
        {"\u00a02.0.0\u3000", "2.0.0"},
        {"1.2.3+anything+goes", "1.2.3"},
        {"1.2.3-alpha-2.x", "1.2.3-alpha-2.x"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        {"1.0.0-18446744073709551616", "1.0.0-18446744073709551616"},  // too large: kept as text
        {"V1.0.0", nullptr},
        {"2.0", nullptr},
        {"1.2.3.4", nullptr},
        {"1..3", nullptr},
        {"1.2.+3", nullptr},
        {"1.2.-3", nullptr},
        {"18446744073709551616.0.0", nullptr},
        {"1.2.3-", nullptr},
        {"1.2.3-a..b", nullptr},
        {"1.2.3 ", "1.2.3"},
        {"1.2.x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto version = parse_version(c.text);
        if (!c.formatted) {
            EXPECT_FALSE(version) << c.text;
        } else {
            ASSERT_TRUE(version) << c.text;
            EXPECT_EQ(format_version(*version), c.formatted) << c.text;
            // The printed form must parse back to an equal version, so nothing that counts for
            // equality is lost in printing.
            EXPECT_EQ(parse_version(format_version(*version)), version) << c.text;
        }
    }
}

TEST(Version, OrdersBySemverPrecedence) {
    // Each is less than the next.
    const char* ascending[] = {"0.9.99",     "1.0.0-1",      "1.0.0-2",     "1.0.0-10",       "1.0.0-alpha",
                               "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-rc.9", "1.0.0-rc.10", "1.0.0-rc10",
                               "1.0.0-rc9",  "1.0.0-rc9.1",  "1.0.0",       "1.0.1",          "1.1.0",
                               "2.0.0"};
    // Only neighbours are compared, in both directions. Numeric parts sort by value, so rc.9 comes
    // before rc.10, while rc10 and rc9 are text and sort the other way round.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = *parse_version(ascending[i]);
        const auto b = *parse_version(ascending[i + 1]);
        EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater) << ascending[i + 1];
    }
    // Leading zeros and build parts do not affect the order.
    EXPECT_EQ(compare_versions(*parse_version("v1.02.3+x"), *parse_version("1.2.3+y")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace kwz::update
