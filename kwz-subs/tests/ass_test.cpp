/*
 * Checks the ASS reader from its number and colour parsers up to whole files. Parsing a script
 * collects styles, resolution, wrap mode and the event field list. Cues then come either from the
 * Dialogue lines of a file or from single Matroska blocks read against a parsed script. Most
 * expected values pin down leniency: a bad field takes a default or is clamped, and a bad event is
 * skipped without losing its neighbours.
 */
#include <gtest/gtest.h>

#include "kwz-subs/src/ass.h"

namespace kwz::subs {
namespace {

// Views the caller's characters without copying, so they must outlive the span.
std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Text that is no plain int32 is read as a floating-point number, cut toward zero and clamped:
// "1e3" gives 1000, and "99999999999" gives INT32_MAX. Infinities and NaN written as words are
// refused.
TEST(AssParseInt, ReadsIntegersThenTruncatedNumbers) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"12", 12},     {" -7 ", -7},  {"+3", 3},    {"12.7", 12},        {"-0.5", 0},  {"1e3", 1000},
        {"1e10", INT32_MAX}, {"-1e10", INT32_MIN}, {"99999999999", INT32_MAX}, {"", std::nullopt},
        {"abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ass::parse_int(c.text), c.value) << c.text;
}

// The digits read as alpha, blue, green, red, and missing leading ones count as zero, so &HFF is
// opaque red. Alpha is inverted: 0x80 gives 255 - 128 = 0x7F. Decimal -1 sets all 32 bits, which
// is white at opacity 0. Nine hex digits do not fit and give no colour.
TEST(AssParseColour, TurnsAbgrWithAlphaIntoRgbaWithOpacity) {
    const struct {
        const char* text;
        std::optional<uint32_t> colour;
    } cases[] = {
        {"&H00FFFFFF", 0xFFFFFFFF}, {"&HFF", 0xFF0000FF},        {"&H80000000&", 0x0000007F},
        {"&h00ff0000&&", 0x0000FFFF}, {"16777215", 0xFFFFFFFF},  {"-1", 0xFFFFFF00},
        {"0x000000FF", 0xFF0000FF}, {"$0000FF00", 0x00FF00FF},  {"&H+FF", 0xFF0000FF},
        {"&H", std::nullopt},       {"&H+", std::nullopt},       {"&HFFFFFFFFF", std::nullopt},
        {"&HXYZ", std::nullopt},    {"0X00", std::nullopt},      {"red", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ass::parse_colour(c.text), c.colour) << c.text;
}

TEST(AssScriptParse, DefaultsForAnEmptyScript) {
    for (const char* text : {"", "garbage\nmore", "[Script Info]\n[V4+ Styles]\n"}) {
        const AssScript script = AssScript::parse(text);
        // A script without styles still gets one default style, so a style lookup has something to
        // fall back to.
        ASSERT_EQ(script.styles.size(), 1u);
        EXPECT_EQ(script.styles[0], AssStyle{});
        EXPECT_TRUE(script.event_format.empty());
        EXPECT_EQ(script.play_res_x, 384);
        EXPECT_EQ(script.play_res_y, 288);
        EXPECT_FALSE(script.no_wrap);
    }
}

// Fields are matched by the names in the latest Format line, so both sections can use their own
// order. A style that lacks fields keeps the defaults for them, and surplus fields are ignored.
TEST(AssScriptParse, ReadsStylesAgainstTheirFormat) {
    const AssScript script = AssScript::parse(
        "\xEF\xBB\xBF[Script Info]\r\n"
        "; comment\n"
        "WrapStyle: 2\n"
        "[V4+ Styles]\n"
        "Style: Early,Arial,50\n"  // before the Format line: a default style
        "Format: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, Bold, Italic, Underline, StrikeOut, "
        "Alignment, MarginL, MarginR, MarginV\n"
        "Style: Main ,Arial,0,&H000000FF,&H00FF0000,-1,1,0,abc,10,-5,0,30\n"
        "Style: Big,Arial,5000,bad,&H00000000,0,0,0,0,7,1,2,3,extra,fields\n"
        "Style: Short,Arial,inf\n"
        "[V4 Styles]\n"
        "Format: Name, Fontsize, TertiaryColour, Alignment\n"
        "Style: Legacy,30,&H0000FF00,6\n"
        "Style: Legacy10,30,&H0000FF00,10\n");
    ASSERT_EQ(script.styles.size(), 6u);
    EXPECT_TRUE(script.no_wrap);
    EXPECT_EQ(script.styles[0], AssStyle{});

    // Starts from the defaults, so the comparison also covers fields not set below, such as
    // underline (given as 0) and strikeout (given as "abc").
    AssStyle main;
    main.name = "Main";
    // Sizes are held between 1 and 1000, so 0 becomes 1 here and 5000 becomes 1000 in the next
    // style.
    main.fontsize = 1;
    main.primary_colour = 0xFF0000FF;
    main.outline_colour = 0x0000FFFF;
    main.bold = true;
    main.italic = true;
    // 10 is outside the 1 to 9 of V4+ alignment, so the default 2 stays.
    main.alignment = 2;
    // A style keeps a negative margin as written; the fallback for values of 0 and below belongs
    // to event margins.
    main.margin_l = -5;
    main.margin_r = 0;
    main.margin_v = 30;
    EXPECT_EQ(script.styles[1], main);

    EXPECT_EQ(script.styles[2].fontsize, 1000);
    EXPECT_EQ(script.styles[2].primary_colour, 0xFFFFFFFF);
    EXPECT_EQ(script.styles[2].outline_colour, 0x000000FF);
    EXPECT_EQ(script.styles[2].alignment, 7);
    EXPECT_EQ(script.styles[2].margin_v, 3);

    EXPECT_EQ(script.styles[3].name, "Short");
    // "inf" is not accepted as a number, so the default size stays.
    EXPECT_EQ(script.styles[3].fontsize, 20);
    EXPECT_EQ(script.styles[3].margin_l, 10);

    // In the older section TertiaryColour fills the outline colour.
    EXPECT_EQ(script.styles[4].outline_colour, 0x00FF00FF);
    // Alignment in [V4 Styles] uses the legacy numbering: 6 becomes 8, and 10 becomes 5, though
    // V4+ would refuse it.
    EXPECT_EQ(script.styles[4].alignment, 8);
    EXPECT_EQ(script.styles[5].alignment, 5);
}

// A missing or unusable axis is derived from the other at 4:3: 1280 gives 1280 * 3 / 4 = 960, and
// 720 gives 720 * 4 / 3 = 960. Values stop at 100000 before that step, hence 75000. A result of 0,
// as from 1 * 3 / 4, is raised to 1. With neither axis usable the size is 384 by 288.
TEST(AssScriptParse, SettlesTheResolution) {
    const struct {
        const char* info;
        int32_t x, y;
    } cases[] = {
        {"PlayResX: 1280", 1280, 960},     {"PlayResY: 720", 960, 720},
        {"PlayResX: -5", 384, 288},        {"PlayResX: 200000", 100000, 75000},
        {"PlayResX: 1", 1, 1},             {"PlayResX: 640\nPlayResY: 480", 640, 480},
        {"PlayResX: abc\nPlayResY: 1", 1, 1},
    };
    for (const auto& c : cases) {
        const AssScript script = AssScript::parse(std::string("[Script Info]\n") + c.info);
        EXPECT_EQ(script.play_res_x, c.x) << c.info;
        EXPECT_EQ(script.play_res_y, c.y) << c.info;
    }
}

TEST(AssScriptParse, KeepsAtMost512Styles) {
    std::string text = "[V4+ Styles]\nFormat: Name\n";
    for (int i = 0; i < 600; ++i) text += "Style: s" + std::to_string(i) + "\n";
    EXPECT_EQ(AssScript::parse(text).styles.size(), AssScript::max_styles);
}

// The expected values follow the bits: the low two choose the column, 4 moves it to the top row
// and 8 to the middle. So 5 gives 7 and 9 gives 4. With both bits set the bottom row stays (13
// gives 1), and an empty column gives 2.
TEST(AssLegacyAlignment, MapsSsaNumbering) {
    const int from[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 0, 4, 8, 12, 13, -1};
    const int to[] = {1, 2, 3, 7, 8, 9, 4, 5, 6, 2, 2, 2, 2, 1, 3};
    for (size_t i = 0; i < std::size(from); ++i) EXPECT_EQ(ass::legacy_alignment(from[i]), to[i]) << from[i];
}

TEST(AssFindStyle, MatchesExactlyAfterTrimmingStars) {
    // Default stands second on purpose: a failed lookup returns the first style, not the one with
    // that name.
    const AssScript script = AssScript::parse("[V4+ Styles]\nFormat: Name\nStyle: First\nStyle: Default\n");
    EXPECT_EQ(script.find_style(" *Default").name, "Default");
    EXPECT_EQ(script.find_style("default").name, "First");
    EXPECT_EQ(script.find_style("Missing").name, "First");
}

constexpr std::string_view header =
    "[Script Info]\nPlayResY: 288\n[V4+ Styles]\nFormat: Name, Fontsize\nStyle: Default,20\n";

// "Dialogue" and "dialogue" are accepted but not "DIALOGUE". An event may end when it starts but
// not before, and one holding only a drawing gives no cue. Text is the last of ten fields, so its
// commas survive. The second [events] header resumes with the field list already read.
TEST(ParseAssFile, ReadsDialogueLinesOfTheEventsSection) {
    const std::string text = std::string(header) +
                             "[Events]\n"
                             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                             "Dialogue: 1,0:00:01.50,0:00:03.00,Default,,0,0,0,,a, b, c\n"
                             "  dialogue: 0,0:00:04.00,0:00:04.00,Default,,0,0,0,,equal ends\n"
                             "DIALOGUE: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,wrong case\n"
                             "Comment: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,comment\n"
                             "Dialogue: 0,0:00:07.00,0:00:06.00,Default,,0,0,0,,backwards\n"
                             "Dialogue: 0,0:00:07.00,bad,Default,,0,0,0,,bad time\n"
                             "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0\n"
                             "Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,{\\p1}m 0 0 l 1 1\n"
                             "[Fonts]\n"
                             "Dialogue: 0,0:00:11.00,0:00:12.00,Default,,0,0,0,,outside events\n"
                             "[events]  \n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,back in events\n";
    const auto cues = parse_ass_file(text);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "a, b, c");
    EXPECT_EQ(cues[0].start, 1'500'000);
    EXPECT_EQ(cues[0].end, 3'000'000);
    EXPECT_EQ(cues[0].style->layer, 1);
    EXPECT_EQ(cues[1].text, "equal ends");
    EXPECT_EQ(cues[2].text, "back in events");  // file order, unsorted
}

TEST(ParseAssFile, NeedsStartEndAndTextFields) {
    const std::string dialogue = "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n";
    EXPECT_EQ(parse_ass_file("[Events]\n" + dialogue).size(), 1u);  // built-in field list
    EXPECT_TRUE(parse_ass_file("[Events]\nFormat: Layer, Start, End, Style\n" + dialogue).empty());
    // An empty Format line replaces the built-in list, so no field can be found.
    EXPECT_TRUE(parse_ass_file("[Events]\nFormat:\n" + dialogue).empty());
    // A reordered list without Layer, Style or margins: only the last field keeps commas.
    const auto cues = parse_ass_file("[Events]\nFormat: Text, End, Start\nDialogue: hi,0:00:02.00,0:00:01.00\n");
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, "hi");
    EXPECT_EQ(cues[0].start, 1'000'000);
    EXPECT_EQ(cues[0].style->layer, 0);
}

TEST(AssEventToCue, ReadsMatroskaBlocks) {
    const AssScript script = AssScript::parse(header);
    // A Matroska block has nine fields and no times: the start comes from the caller, and the end
    // is 1000 + 2000 = 3000.
    const auto cue = script.event_to_cue(bytes("5,2,Default,,11,0,-3,,Hello, world"), 1000, 2000);
    ASSERT_TRUE(cue.has_value());
    EXPECT_EQ(cue->text, "Hello, world");
    EXPECT_EQ(cue->start, 1000);
    EXPECT_EQ(cue->end, 3000);
    EXPECT_EQ(cue->style->layer, 2);
    EXPECT_EQ(cue->style->margin_l, 11);
    EXPECT_EQ(cue->style->margin_r, 10);  // 0 and negatives fall back to the style's
    EXPECT_EQ(cue->style->margin_v, 10);

    // This block has eight fields, one too few; the next has the right count but a text that is
    // not UTF-8.
    EXPECT_FALSE(script.event_to_cue(bytes("5,0,Default,,0,0,0,Hello"), 0, 1).has_value());
    EXPECT_FALSE(script.event_to_cue(bytes("5,0,Default,,0,0,0,,\xFF"), 0, 1).has_value());
    // A negative duration counts as zero, and an end past the int64 range stops at its maximum.
    EXPECT_EQ(script.event_to_cue(bytes("5,0,Default,,0,0,0,,x"), 7, -1)->end, 7);
    EXPECT_EQ(script.event_to_cue(bytes("5,0,Default,,0,0,0,,x"), INT64_MAX - 1, 10)->end, INT64_MAX);
}

}  // namespace
}  // namespace kwz::subs
