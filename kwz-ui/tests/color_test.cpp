/*
 * Pins the colour helpers to exact results: which texts parse, which bytes they round to, and how
 * contrast, lightness and mixing come out. The parsing table sends each text through parse and
 * back through to_text, so a change in either shows up as a changed string. The other tests mostly
 * call the helpers directly and compare colours or floats.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-ui/src/theming/color.h"

namespace kwz::ui::theming {
namespace {

// A refused text becomes a plain word, which cannot be mistaken for a colour because to_text
// starts its result with #.
std::string parsed(std::string_view text) {
    const auto c = color::parse(text);
    if (!c) return "nothing";
    return color::to_text(*c);
}

TEST(ColorParse, Table) {
    // Channels are clamped and rounded: 300, -5 and 0.5 give ff, 00 and 01, and 50% of 255 is
    // 127.5, so 80. Hues wrap, so -240 equals 120, while 0.5turn, 50% and pi radians all mean 180
    // degrees. The bracket must follow the function name directly, yet text after the closing
    // bracket is ignored.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"#FFF", "#ffffff"},
        {"#ff000080", "#ff000080"},
        {"#1234", "#11223344"},
        {"#12345", "nothing"},
        {"#", "nothing"},
        {"#ggg", "nothing"},
        {" Red !important ", "#ff0000"},
        {"red!important!important", "#ff0000"},
        {"red !IMPORTANT", "nothing"},
        {"transparent", "#00000000"},
        {"Crimson", "#dc143c"},
        {"rgb(255, 0, 0)", "#ff0000"},
        {"rgb(100% 50% 0%)", "#ff8000"},
        {"rgb(300 -5 0.5)", "#ff0001"},
        {"rgba(0 0 0 / 0.5)", "#00000080"},
        {"rgba(0, 0, 0, 0.5)", "#00000080"},
        {"rgb(0 0 0 50%)", "#00000080"},
        {"rgb(0 0 0 0.5 9 9)", "#00000080"},
        {"rgb(1 2)", "nothing"},
        {"rgb (1 2 3)", "nothing"},
        {"rgb(1 2 3) x", "#010203"},
        {"rgb(1 2 3", "nothing"},
        {")rgb(1 2 3", "nothing"},
        {"rgb(1 x 3)", "nothing"},
        {"cmyk(1 2 3)", "nothing"},
        {"hsl(120 100% 50%)", "#00ff00"},
        {"hsla(120, 100%, 50%, 0.5)", "#00ff0080"},
        {"hsl(0.5turn 100% 50%)", "#00ffff"},
        {"hsl(120deg 100% 25%)", "#008000"},
        {"hsl(-240 100% 50%)", "#00ff00"},
        {"hsl(3.14159265rad 100% 50%)", "#00ffff"},
        {"hsl(50% 100% 50%)", "#00ffff"},
        {"hsl(120 100 50)", "#ffffff"},
        {"oklab(1 0 0)", "#ffffff"},
        {"oklch(0 0 none)", "#000000"},
        {"oklch(0.7 0.4 30)", "#ff0000"},  // far outside sRGB: clipped channel by channel
        // Decimal numbers only: the words for infinity and not-a-number and hex are refused.
        {"rgb(nan 0 0)", "nothing"},
        {"rgb(inf 0 0)", "nothing"},
        {"hsl(infdeg 100% 50%)", "nothing"},
        {"oklch(0.5 0.1 1e39)", "nothing"},
        {"hsl(3e38turn 50% 50%)", "nothing"},  // finite, but overflows as degrees
        {"hsl(2e38rad 100% 50%)", "nothing"},
        {"oklch(0.5 0.1 3e38turn)", "nothing"},
        {"rgb(0x10 0 0)", "nothing"},
        {"rgb(1e2 0 0)", "#640000"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parsed(text), want) << text;
}

TEST(ColorParse, HslTriplet) {
    EXPECT_EQ(color::parse_hsl_triplet(" 210 40% 96% "), color::parse("hsl(210 40% 96%)"));
    EXPECT_EQ(color::parse_hsl_triplet("0 100% 50%"), Rgba::from_rgb_hex(0xff0000));
    // Stricter than hsl(): the hue takes no unit, both percent signs are required and a fourth
    // value is refused.
    for (std::string_view bad : {"210deg 40% 96%", "210 40 96", "210 40% 96% 1", "210 40%", "nan 40% 96%"})
        EXPECT_EQ(color::parse_hsl_triplet(bad), std::nullopt) << bad;
}

TEST(ColorParse, HueThatIsNotANumberCountsAsZero) {
    // The parser refuses hues that are not finite, so the conversion is called directly here.
    const auto red = color::hsl_to_rgb(0, 0.5f, 0.5f);
    for (float hue : {INFINITY, -INFINITY, NAN}) EXPECT_EQ(color::hsl_to_rgb(hue, 0.5f, 0.5f), red) << hue;
}

TEST(ColorMeasure, ContrastAndLightness) {
    const Rgba black = Rgba::from_rgb_hex(0), white = Rgba::from_rgb_hex(0xffffff);
    // The top of the WCAG scale: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(color::contrast_ratio(black, white), 21.0f, 1e-4);
    EXPECT_EQ(color::contrast_ratio(white, black), color::contrast_ratio(black, white));
    EXPECT_EQ(color::contrast_ratio(Rgba::from_rgb_hex(0x336699), Rgba::from_rgb_hex(0x336699)), 1.0f);
    // Alpha plays no part in the ratio, so a see-through colour has to be blended before it is
    // measured.
    EXPECT_EQ(color::contrast_ratio(white.with_alpha(0), black), color::contrast_ratio(white, black));
    EXPECT_NEAR(color::to_oklab(black), 0.0f, 1e-6);
    EXPECT_NEAR(color::to_oklab(white), 1.0f, 1e-3);
    EXPECT_NEAR(color::to_oklab(Rgba::from_rgb_hex(0xff0000)), 0.628f, 1e-3);
}

TEST(ColorMix, RoundsHalfAwayAndKeepsFirstAlpha) {
    // The result takes its alpha from a and ignores b's 255, so the order of the arguments
    // matters.
    const Rgba a = Rgba::from_rgba(255, 255, 255, 7), b = Rgba::from_rgb_hex(0xf2f2f2);
    EXPECT_EQ(color::mix(a, b, 0.5f), Rgba::from_rgba(249, 249, 249, 7));  // 248.5 rounds up
    EXPECT_EQ(color::to_text(Rgba::from_rgba(1, 2, 3, 254)), "#010203fe");
}

}  // namespace
}  // namespace kwz::ui::theming
