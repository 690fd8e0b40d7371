/*
 * Checks how the text of an ASS event, with its {\...} override blocks, becomes lines of styled
 * runs, joined plain text, a position and an alignment. The tests share one parsed script, and
 * event() fills in the remaining event fields so that a table row varies only the text. runs()
 * flattens a cue into one string, which lets a row compare text, colour, size and flags together.
 */
#include <gtest/gtest.h>

#include "kwz-subs/src/ass.h"

namespace kwz::subs {
namespace {

// Parsed once and shared. The two styles differ in size, both colours, bold, alignment and
// margins, so an expected value shows which style it came from.
const AssScript& script() {
    static const AssScript parsed = AssScript::parse(
        "[Script Info]\nPlayResX: 384\nPlayResY: 288\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontsize, PrimaryColour, OutlineColour, Bold, Italic, Alignment, MarginL, MarginR, MarginV\n"
        "Style: Default,20,&H00FFFFFF,&H00000000,0,0,2,10,20,30\n"
        "Style: Alt,40,&H0000FF00,&H00FF0000,1,0,7,1,2,3\n");
    return parsed;
}

// Zero margins make the event take the margins of its style, and the span is a fixed 0 to 1.
std::optional<Cue> event(std::string_view text, const AssScript& s = script(), std::string_view style = "Default") {
    return ass::parse_override_tags(s, 0, 1, {.layer = "0", .style = style, .margin_l = "0", .margin_r = "0",
                                              .margin_v = "0", .text = text});
}

// Runs of every line as "text|colour|size|biu s" strings, lines separated by "/".
std::string runs(const std::optional<Cue>& cue) {
    // Lets a table row expect that no cue is made at all.
    if (!cue) return "<none>";
    std::string out;
    for (const auto& line : cue->style->lines) {
        // An empty line in the middle adds only its separator, so "A\N\NB" prints two slashes with
        // nothing between them.
        if (!out.empty()) out += " / ";
        for (size_t i = 0; i < line.size(); ++i) {
            const TextRun& r = line[i];
            char buf[64];
            // The colour is RRGGBBAA with opacity last. The size is in thousandths of the script
            // height, rounded: 20 of 288 gives 69 and 40 gives 139.
            std::snprintf(buf, sizeof buf, "|%08X|%d|%d%d%d%d", r.colour, r.size_milli, r.bold, r.italic,
                          r.underline, r.strikeout);
            if (i > 0) out += " + ";
            out += "[" + r.text + buf + "]";
        }
    }
    return out;
}

// Neighbouring runs of equal style merge, so a tag that changes nothing does not split the text. A
// bad or missing tag value goes back to the event's style: {\fs0}, {\fs-5} and {\fsx} all leave
// 69. Sizes stop at 1000, so {\fs5000} gives 1000 * 1000 / 288 = 3472. ASS alpha is transparency,
// so &H80& becomes opacity 255 - 128 = 0x7F.
TEST(AssOverrideTags, BuildStyledRuns) {
    // Rows with {\p1} show that drawing commands, line breaks included, are dropped until {\p0}.
    // White space is trimmed at the ends of a line but kept where two runs meet, as in "[a ] + [
    // b]".
    const struct {
        const char* text;
        const char* runs;
    } cases[] = {
        {"{\\b1}Hello{\\b0} world", "[Hello|FFFFFFFF|69|1000] + [ world|FFFFFFFF|69|0000]"},
        {"Hello{\\b0} world", "[Hello world|FFFFFFFF|69|0000]"},
        {"Line1\\NLine2", "[Line1|FFFFFFFF|69|0000] / [Line2|FFFFFFFF|69|0000]"},
        {"Line1\\nLine2", "[Line1 Line2|FFFFFFFF|69|0000]"},
        {"\\NHello\\N", "[Hello|FFFFFFFF|69|0000]"},
        {"A\\N\\NB", "[A|FFFFFFFF|69|0000] /  / [B|FFFFFFFF|69|0000]"},
        {"a\\hb", "[a\xC2\xA0" "b|FFFFFFFF|69|0000]"},
        {"{\\c&H0000FF&}red{\\alpha&H80&}half{\\c}back", "[red|FF0000FF|69|0000] + [half|FF00007F|69|0000] + "
                                                         "[back|FFFFFFFF|69|0000]"},
        {"{\\1c&HFF0000&\\1a&HFF&}x", "[x|0000FF00|69|0000]"},
        {"{\\alpha&H&}x{\\alpha}y", "[xy|FFFFFFFF|69|0000]"},
        {"{\\fs40}x", "[x|FFFFFFFF|139|0000]"},
        {"{\\fs0}a{\\fs-5}b{\\fsx}c", "[abc|FFFFFFFF|69|0000]"},
        {"{\\fs5000}x{\\fs}y", "[x|FFFFFFFF|3472|0000] + [y|FFFFFFFF|69|0000]"},
        {"{\\b700}a{\\bx}b{\\i1\\u1\\s1}c{\\i\\u\\s}d", "[a|FFFFFFFF|69|1000] + [b|FFFFFFFF|69|0000] + "
                                                        "[c|FFFFFFFF|69|0111] + [d|FFFFFFFF|69|0000]"},
        {"{\\b1\\i1}a{\\r}b", "[a|FFFFFFFF|69|1100] + [b|FFFFFFFF|69|0000]"},
        {"{\\rAlt}a{\\rNone}b", "[a|00FF00FF|139|1000] + [b|FFFFFFFF|69|0000]"},
        {"{\\p1}m 0 0 l 100 0 100 100{\\p0}Text", "[Text|FFFFFFFF|69|0000]"},
        {"{\\p1}a\\Nb{\\p0}c", "[c|FFFFFFFF|69|0000]"},
        {"{\\p1}m 0 0 l 1 1", "<none>"},
        {"{\\p1}{unclosed", "[{|FFFFFFFF|69|0000]"},  // the brace is text even while drawing
        {"{comment}Text", "[Text|FFFFFFFF|69|0000]"},
        {"a{b", "[a{b|FFFFFFFF|69|0000]"},
        {"a\\b", "[a\\b|FFFFFFFF|69|0000]"},
        {"a\\{\\b1}b", "[a\\|FFFFFFFF|69|0000] + [b|FFFFFFFF|69|1000]"},
        {"end\\", "[end\\|FFFFFFFF|69|0000]"},
        {"{\\3c&HFF0000&\\bord2\\blur3\\t(\\fs50\\b1)\\clip(0,0,10,10)\\k50\\fnArial\\fscx50}x", "[x|FFFFFFFF|69|0000]"},
        {"   Hello   ", "[Hello|FFFFFFFF|69|0000]"},
        {"{\\b1} a {\\b0} b ", "[a |FFFFFFFF|69|1000] + [ b|FFFFFFFF|69|0000]"},
        {"{\\b1}   {\\b0}b", "[b|FFFFFFFF|69|0000]"},
        {"   ", "<none>"},
        {"{\\b1}", "<none>"},
        {"a\r\nb", "[a\nb|FFFFFFFF|69|0000]"},
    };
    for (const auto& c : cases) EXPECT_EQ(runs(event(c.text)), c.runs) << c.text;
}

TEST(AssOverrideTags, JoinTheCueText) {
    EXPECT_EQ(event("{\\b1}Hello{\\b0} world")->text, "Hello world");
    EXPECT_EQ(event("A\\N\\NB")->text, "A\n\nB");
    // Under WrapStyle 2 "\n" is a real line break; in the shared script, which sets no wrap style,
    // it becomes a space.
    const AssScript wrap = AssScript::parse("[Script Info]\nWrapStyle: 2\n");
    EXPECT_EQ(event("Line1\\nLine2", wrap)->text, "Line1\nLine2");
}

// Coordinates are truncated toward zero (100.7 to 100, -3.2 to -3) and held to the int32 range,
// while a missing, non-numeric or infinite one leaves no position. A later \pos replaces an
// earlier one, and \move gives its starting point. A bad \an keeps the alignment set before it,
// and \a uses the legacy numbering, where 6 means 8 and 10 means 5.
TEST(AssOverrideTags, SetPlacement) {
    const struct {
        const char* text;
        std::optional<ScriptPoint> position;
        uint8_t alignment;
    } cases[] = {
        {"{\\pos(100.7,-3.2)}x", ScriptPoint{100, -3}, 2},
        {"{\\pos(100)}x", std::nullopt, 2},
        {"{\\pos(a,1)}x", std::nullopt, 2},
        {"{\\move(10,20,30,40,0,500)}x", ScriptPoint{10, 20}, 2},
        {"{\\pos(1,2)\\pos( 3 , 4 ))}x", ScriptPoint{3, 4}, 2},
        {"{\\pos(1e20,-1e20)}x", ScriptPoint{INT32_MAX, INT32_MIN}, 2},
        {"{\\pos(inf,0)}x", std::nullopt, 2},
        {"{\\an8}x", std::nullopt, 8},
        {"{\\an0}x", std::nullopt, 2},
        {"{\\an12}x", std::nullopt, 2},
        {"{\\an7\\anx}x", std::nullopt, 7},
        {"{\\a6}x", std::nullopt, 8},
        {"{\\a10}x", std::nullopt, 5},
    };
    for (const auto& c : cases) {
        const auto cue = event(c.text);
        // Stops the test here, since the lines below dereference the cue.
        ASSERT_TRUE(cue) << c.text;
        EXPECT_EQ(cue->style->position, c.position) << c.text;
        EXPECT_EQ(cue->style->alignment, c.alignment) << c.text;
    }
}

TEST(AssOverrideTags, TakeEventFieldsAndStyle) {
    const auto cue = ass::parse_override_tags(script(), 5, 9,
                                              {.layer = "-2", .style = "Alt", .margin_l = "7", .margin_r = "x",
                                               .margin_v = "-1", .text = "{\\rDefault}a"});
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->start, 5);
    EXPECT_EQ(cue->end, 9);
    const CueStyle& style = *cue->style;
    EXPECT_EQ(style.layer, -2);
    EXPECT_EQ(style.margin_l, 7);
    // "x" and "-1" are not usable margins, so the right and vertical ones come from Alt as 2 and
    // 3, while the valid 7 replaces its 1.
    EXPECT_EQ(style.margin_r, 2);
    EXPECT_EQ(style.margin_v, 3);
    // Alt's &H00FF0000 is stored as alpha, blue, green, red: full blue with zero transparency, so
    // RGBA 0000FF with opacity FF.
    EXPECT_EQ(style.outline_colour, 0x0000FFFFu);
    EXPECT_EQ(style.alignment, 7);  // a reset touches only the run style
    EXPECT_EQ(style.play_res_x, 384);
    EXPECT_EQ(style.play_res_y, 288);
    EXPECT_EQ(runs(cue), "[a|FFFFFFFF|69|0000]");
    EXPECT_FALSE(cue->bitmap);
    // An empty reset goes back to the event's style, not to the one named by the last reset.
    EXPECT_EQ(runs(event("{\\rDefault}a{\\r}b", script(), "Alt")), "[a|FFFFFFFF|69|0000] + [b|00FF00FF|139|1000]");
    EXPECT_EQ(event("x", script(), "Alt")->style->layer, 0);
}

TEST(AssOverrideTags, CutLongTextsBeforeReadingTags) {
    // Texts are limited to 4096 bytes. After 4093 letters only three bytes of the block fit, so
    // its closing brace is lost and no tag is read.
    const std::string text = std::string(4093, 'a') + "{\\b1}bold";
    const auto cue = event(text);
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->text, std::string(4093, 'a') + "{\\b");  // the block cut in half is text
}

TEST(AssOverrideTags, SizeUsesAUnitHeightForTinyScripts) {
    const AssScript tiny = AssScript::parse("[Script Info]\nPlayResY: 1\n");
    // With a script height of 1, size 2 is twice the height, or 2000 thousandths.
    EXPECT_EQ(runs(event("{\\fs2}x", tiny)), "[x|FFFFFFFF|2000|0000]");
}

}  // namespace
}  // namespace kwz::subs
