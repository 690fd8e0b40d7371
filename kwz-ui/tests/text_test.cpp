/*
 * Checks how text is measured, shortened and broken into lines, along with the character helpers.
 * The fixture's tests take their limits from the same font measurements as the code under test, so
 * the expected strings don't depend on the fonts' actual widths. The other tests need no font:
 * they count characters or compare exact strings.
 */
#include <gtest/gtest.h>

#include "kwz-ui/src/font.h"
#include "kwz-ui/src/text.h"

namespace kwz::ui {
namespace {

using Lines = std::vector<std::string>;

// The fonts are loaded once for the suite and shared through a static pointer, so a test must
// leave them as it found them.
class TextLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fonts_ = new FontSet(FontSet::load()); }
    static void TearDownTestSuite() { delete fonts_; }
    static float width(std::string_view s) { return fonts_->measure(face_regular, s, size, 0); }
    static std::string elide(std::string_view s, float w) { return fonts_->elide(face_regular, size, s, w); }
    static Lines wrap(std::string_view s, float w, size_t max) {
        return text::wrap_to_width(*fonts_, 1.0f, face_regular, size, s, w, max);
    }
    static constexpr float size = 14;
    static FontSet* fonts_;
};
FontSet* TextLayout::fonts_ = nullptr;

TEST_F(TextLayout, ElideKeepsTheLongestFittingPrefix) {
    EXPECT_EQ(elide("Hello world", width("Hello world")), "Hello world");  // a tie fits
    EXPECT_EQ(elide("Hello world", width("Hello w\u2026")), "Hello w\u2026");
    EXPECT_EQ(elide("Hello world", width("Hello \u2026")), "Hello \u2026");  // the space remains
    EXPECT_EQ(elide("Hello world", width("\u2026") - 0.1f), "\u2026");
    EXPECT_EQ(elide("", 0), "");
    // Empty text has width 0: that fits a limit of 0 but not one of -1, which yields a lone
    // ellipsis.
    EXPECT_EQ(elide("", -1), "\u2026");
    EXPECT_EQ(elide("\u00e9t\u00e9", width("\u00e9\u2026")), "\u00e9\u2026");  // cut between characters
}

TEST_F(TextLayout, WrapFillsLinesGreedily) {
    EXPECT_EQ(wrap("a b c", width("a b"), 5), (Lines{"a b", "c"}));
    EXPECT_EQ(wrap("a\nb  c", 1000, 5), (Lines{"a b c"}));  // line feeds and double spaces
    EXPECT_EQ(wrap("  \t ", 1000, 5), Lines{});
    EXPECT_EQ(wrap("aa bb cc", 1000, 0), Lines{});
    // Half its own width can't hold the word, which is then elided on one line, not split over the
    // three allowed.
    const float w = width("Supercalifragilistic") / 2;
    const Lines single = wrap("Supercalifragilistic", w, 3);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], elide("Supercalifragilistic", w));
    EXPECT_TRUE(single[0].ends_with("\u2026"));
}

// A path too wide for its line gives way in its folders and keeps its file's name whole, or
// the name's end when even the name is too wide.
TEST_F(TextLayout, APathTooWideKeepsItsName) {
    const std::string path = "/home/someone/.local/share/sonderquay/data/settings%2fapp.bin.bad)";
    const std::string name = "/settings%2fapp.bin.bad)";
    // The limit has room for ten characters of folders plus the name. The ellipsis takes part of
    // that, so only /home/ is expected at the start.
    const float w = width("/home/some" + name);
    const Lines lines = wrap("its copy is " + path, w, 5);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "its copy is");
    EXPECT_TRUE(lines[1].starts_with("/home/") && lines[1].ends_with("\u2026" + name)) << lines[1];
    EXPECT_LE(width(lines[1]), w);
    const Lines narrow = wrap(path, width("\u2026app.bin.bad)"), 5);
    EXPECT_EQ(narrow, Lines{"\u2026app.bin.bad)"});
}

TEST_F(TextLayout, WrapCutsToMaxLinesAndMarksTheLast) {
    // Six words, two to a line.
    const float w = width("ab ab");
    const Lines lines = wrap("ab ab ab ab ab ab", w, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ab ab");
    // Words are left over, so the last line gains an ellipsis and, now wider than the limit, is
    // elided again to fit.
    EXPECT_EQ(lines[1], elide("ab ab\u2026", w));
    EXPECT_TRUE(lines[1].starts_with("ab") && lines[1].ends_with("\u2026"));
    EXPECT_LE(width(lines[1]), w);
}

TEST_F(TextLayout, WrapMeasuresAtSizeTimesScale) {
    // Size 7 at scale 2 measures like size 14 at scale 1. The limit applies to the scaled text and
    // isn't scaled itself.
    const Lines at_scale = text::wrap_to_width(*fonts_, 2.0f, face_regular, 7, "one two three", width("one two"), 4);
    EXPECT_EQ(at_scale, wrap("one two three", width("one two"), 4));
}

TEST(WrapChars, CountsCharactersAndCutsLongWords) {
    // In the first case the rest of the long word shares its line: kl, a space and mn make exactly
    // 5.
    const struct {
        const char* in;
        size_t n;
        Lines out;
    } cases[] = {
        {"abcdefghijkl mn", 5, {"abcde", "fghij", "kl mn"}},
        {"ab cd ef", 5, {"ab cd", "ef"}},
        {"\u00e9\u00e9\u00e9 x", 3, {"\u00e9\u00e9\u00e9", "x"}},  // characters, not bytes
        {"abc", 0, {"a", "b", "c"}},                              // 0 acts as 1 and ends
        {"", 4, {}},
    };
    for (const auto& k : cases) EXPECT_EQ(text::wrap_chars(k.in, k.n), k.out) << k.in;
}

TEST(TextHelpers, SmallFunctions) {
    EXPECT_EQ(text::skip_chars("h\u00e9llo", 2), "llo");
    EXPECT_EQ(text::skip_chars("ab", 5), "");
    EXPECT_EQ(text::printable_prefix("\tabc", 2), "ab");
    EXPECT_EQ(text::printable_prefix("a\xc2\x85\xc3\xa9z", 9), "a\u00e9z");  // U+0085 is a control
    std::string s = "x";
    text::push_chars(s, "h\u00e9llo", 2);
    EXPECT_EQ(s, "xh\u00e9");
    EXPECT_EQ(text::to_upper("stra\u00dfe \u00e9t\u00e9"), "STRASSE \u00c9T\u00c9");
    EXPECT_EQ(text::after_last_slash("a/b/c"), "c");
    EXPECT_EQ(text::after_last_slash("abc"), "abc");
    EXPECT_EQ(text::after_last_slash("a/"), "");
    EXPECT_EQ(text::quoted("a\"b\\c\nd"), "\"a\\\"b\\\\c d\"");
}

TEST(TextHelpers, NextCharReplacesIllFormedBytes) {
    // The lone ff gives one replacement character. The cut-off pair e2 82 gives one for both bytes
    // and leaves the z after it intact. The last four bytes form one character.
    const std::string s = "a\xff\xe2\x82z\xf0\x9f\x8e\xb5";
    std::u32string out;
    for (size_t pos = 0; pos < s.size();) out += text::next_char(s, pos);
    EXPECT_EQ(out, U"a\uFFFD\uFFFDz\U0001F3B5");
}

}  // namespace
}  // namespace kwz::ui
