/*
 * Checks the palette, the text form of a theme and the pass that repairs unreadable colours. A
 * theme goes through to_text and parse, and parse runs the readability pass on what it read, so
 * reading can change colours and add notes. The Readability tests call that pass directly on
 * copies of the built-in palette and compare its notes word for word. Only the apply_globals test
 * touches shared state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/theming/color.h"

namespace kwz::ui {
namespace {

TEST(Palette, EntriesAreInSlotOrderWithFileKeys) {
    // Fixed positions pin the order: a slot inserted or removed in the middle shifts the later
    // keys and fails here.
    const auto entries = theme::palette_entries(Palette::builtin());
    EXPECT_EQ(entries[0].first, "ink_900");
    EXPECT_EQ(entries[23].first, "border_subtle");
    EXPECT_EQ(entries[23].second, Rgba::from_rgba(0xff, 0xff, 0xff, 0x14));
    EXPECT_EQ(entries[28].first, "shimmer0");
    EXPECT_EQ(entries[33].first, "shimmer_v2");
    EXPECT_EQ(entries[36].first, "night2");
    EXPECT_EQ(entries[36].second, Rgba::from_rgb_hex(0x07060d));
    EXPECT_EQ(entries[size_t(Slot::Magenta500)].second, Rgba::from_rgb_hex(0xff2bd6));
}

TEST(Palette, ApplyGlobalsReplacesEverySlot) {
    Palette p = Palette::builtin();
    for (Rgba& c : p.colors) c = Rgba::from_rgb_hex(0x123456);
    p[Slot::Night2] = Rgba::from_rgb_hex(0xabcdef);
    p.apply_globals();
    EXPECT_EQ(color(Slot::Ink900), Rgba::from_rgb_hex(0x123456));
    EXPECT_EQ(gradient(Gradient::Night, 0, 0.45f, 1).stops[2].color, Rgba::from_rgb_hex(0xabcdef));
    // apply_globals writes state that color(), gradient() and shimmer_accent() read across the
    // whole process. Without putting the built-in palette back, later tests in the same run would
    // see the test colours.
    Palette::builtin().apply_globals();
    EXPECT_EQ(color(Slot::TextMuted), Rgba::from_rgb_hex(0xc9bdda));
    const Paint accent = shimmer_accent();
    EXPECT_EQ(accent.kind, Paint::Kind::AngledAlpha);
    EXPECT_EQ(accent.stops.stops[1].color, color(Slot::Shimmer1));
    EXPECT_EQ(accent.angle, 120);
}

TEST(Theme, BuiltinIsGlimmerfen) {
    const Theme t = Theme::builtin();
    EXPECT_EQ(t.name, "Glimmerfen");
    // note is the theme's own remark, which is saved with it; notes lists what the readability
    // pass changed.
    EXPECT_TRUE(t.note.empty() && t.notes.empty());
    EXPECT_EQ(t.radius, 1.0f);
    EXPECT_EQ(t.palette.colors, Palette::builtin().colors);
}

namespace colors = theming::color;

Rgba hex(uint32_t rgb) { return Rgba::from_rgb_hex(rgb); }
Rgba grey(uint8_t v) { return Rgba::from_rgba(v, v, v); }

TEST(ThemeFile, BuiltinWritesTheCommittedText) {
    // Opened as binary so that no line ending is translated before the exact comparison.
    std::ifstream in(KWZ_TEST_DATA "/glimmerfen.theme", std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(theme::to_text(Theme::builtin()), want.str());
}

TEST(ThemeFile, WritesAndReadsBack) {
    Theme t = Theme::builtin();
    // Each line break character becomes one space, so CR LF leaves two. Written as it is, the line
    // feed would end the line and cut the name short.
    t.name = "Dusk\r\nat sea";
    t.note = "made\nby hand";
    t.radius = 1.23456f;
    t.palette[Slot::Cyan500] = Rgba::from_rgba(1, 2, 3, 4);
    const std::string text = theme::to_text(t);
    EXPECT_NE(text.find("\nname=Dusk  at sea\nradius=1.235\nnote=made by hand\n"), std::string::npos);
    const auto back = theme::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Dusk  at sea");
    EXPECT_EQ(back->note, "made by hand");
    EXPECT_EQ(back->radius, 1.235f);
    EXPECT_EQ(back->palette[Slot::Ink900], t.palette[Slot::Ink900]);
    // The dim second accent fails its contrast and is the only colour the pass changes.
    ASSERT_EQ(back->notes.size(), 1u);
    EXPECT_NE(back->notes[0].find("the second accent"), std::string::npos);
    Palette expected = t.palette;
    expected[Slot::Cyan500] = back->palette[Slot::Cyan500];
    EXPECT_EQ(back->palette.colors, expected.colors);

    // 0.0625 lies exactly between two three-digit values and goes to the even one, 0.062. A radius
    // of 7 is written as the upper bound 2, and NaN as 1.
    const std::pair<float, std::string_view> radii[] = {{0.0625f, "0.062"}, {2.0f, "2.000"}, {7.0f, "2.000"},
                                                        {std::nanf(""), "1.000"}};
    for (const auto& [radius, written] : radii) {
        t.radius = radius;
        EXPECT_NE(theme::to_text(t).find("\nradius=" + std::string(written) + "\n"), std::string::npos) << radius;
    }
}

// Whatever a theme file holds, the theme read from it is written and read again unchanged:
// the readability pass leaves what it repaired as it is.
TEST(ThemeFile, ReadsBackWhatItWrote) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of the first text, which holds NUL bytes; as a plain
    // literal it would end at the first of them.
    const std::string texts[] = {
        // A light page over the built-in dark surfaces: the surfaces remade from the page at
        // first equal it, and the text colour moved after them.
        "kwz-theme 1\nname=\0t0=#fff\nink_900=#fff\nte\0\0At%\0x_ron\nnight0=#fff\n\n"s,
        "kwz-theme 1\nname=Paper\nink_900=#fff\ntext_strong=#fff\n",
        "kwz-theme 1\nname=a\rb\nnote= x\ry \nink_900=#777777\nink_800=#777777\n",
    };
    for (const std::string& text : texts) {
        const auto first = theme::parse(text);
        ASSERT_TRUE(first) << text;
        const std::string written = theme::to_text(*first);
        const auto again = theme::parse(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(again->name, first->name);
        EXPECT_EQ(again->note, first->note);
        EXPECT_EQ(again->palette.colors, first->palette.colors) << written;
        // The second reading must find nothing left to repair. front() is evaluated only when the
        // check fails, so it doesn't run on an empty list.
        EXPECT_TRUE(again->notes.empty()) << again->notes.front();
    }
}

std::optional<Theme> parse(std::string_view body) { return theme::parse("kwz-theme 1\n" + std::string(body)); }

TEST(ThemeFile, Grammar) {
    const auto dusk = theme::parse("kwz-theme 1\r\nname=Dusk\r\nink_900=#000\r\n");
    ASSERT_TRUE(dusk);
    EXPECT_EQ(dusk->name, "Dusk");
    Palette want = Palette::builtin();
    want[Slot::Ink900] = hex(0);
    EXPECT_EQ(dusk->palette.colors, want.colors);

    EXPECT_TRUE(theme::parse("  kwz-theme 1 \nname=a\nwhite=#fff"));  // no final line feed either
    // The header has to be the very first line and name version 1; even a blank line before it
    // gets the file refused.
    const std::string_view refused[] = {
        "kwz-theme 2\nname=a\nwhite=#fff", "\nkwz-theme 1\nname=a\nwhite=#fff", "", "x\nkwz-theme 1\nname=a\nwhite=#fff",
    };
    for (std::string_view text : refused) EXPECT_FALSE(theme::parse(text)) << text;
    // A theme needs a name that isn't empty and at least one known slot with a colour that can be
    // read. A radius that isn't a number refuses the whole file, even if the rest is right.
    const std::string_view no_theme[] = {
        "name=a\nfoo=#fff\nInk_900=#000", "name=a\nwhite=bogus", "name=\nwhite=#fff", "white=#fff",
        "name=a\nwhite=#fff\nradius=abc", "name=a\nradius=\nwhite=#fff",
    };
    for (std::string_view body : no_theme) EXPECT_FALSE(parse(body)) << body;

    // A line splits at its first equals sign, so a value may contain more of them. When a key is
    // repeated, the last line wins.
    EXPECT_EQ(parse(" name = Dusk = Night\nwhite=#fff")->name, "Dusk = Night");
    EXPECT_EQ(parse("name=a\nname=b\nwhite=#fff")->name, "b");
    EXPECT_EQ(parse("name=a\nwarning=red\nwarning=hsl(60 100% 50%)")->palette[Slot::Warning], hex(0xffff00));
    EXPECT_EQ(parse("name=a\nwarning=rgb(0 255 0)\nno equals sign")->palette[Slot::Warning], hex(0x00ff00));
}

TEST(ThemeFile, Radius) {
    // Numbers outside 0 to 2 are clamped, infinities included, and NaN falls back to 1. Unlike
    // abc, these all parse as numbers.
    const std::pair<std::string_view, float> cases[] = {
        {"5", 2.0f}, {"-1", 0.0f}, {" 0.5 ", 0.5f}, {"1e0", 1.0f}, {"inf", 2.0f}, {"-inf", 0.0f}, {"nan", 1.0f}, {"NaN", 1.0f},
    };
    for (const auto& [value, factor] : cases)
        EXPECT_EQ(parse("name=a\nwhite=#fff\nradius=" + std::string(value))->radius, factor) << value;
}

TEST(ThemeFile, SlotKeys) {
    // The suffix is read as a number, which is why a plus sign and leading zeros pass: shimmer_v02
    // is shimmer_v2. Numbers out of range and trailing letters are refused.
    const std::pair<std::string_view, std::optional<Slot>> cases[] = {
        {"ink_900", Slot::Ink900},     {"bg_page", Slot::BgPage},     {"shimmer0", Slot::Shimmer0},
        {"shimmer2", Slot::Shimmer2},  {"shimmer_v1", Slot::ShimmerV1}, {"shimmer_v02", Slot::ShimmerV2},
        {"night+1", Slot::Night1},     {"night0000000000000000000002", Slot::Night2},
        {"night3", std::nullopt},      {"Ink_900", std::nullopt},     {"shimmer", std::nullopt},
        {"night-1", std::nullopt},     {"night+", std::nullopt},      {"night1x", std::nullopt},
        {"shimmer_v", std::nullopt},   {"night10", std::nullopt},     {"name", std::nullopt},
    };
    for (const auto& [key, slot] : cases) {
        Palette p = Palette::builtin();
        EXPECT_EQ(theme::key_index(p, key, hex(0x010203)), slot.has_value()) << key;
        // key_index both looks up and stores: on a match it changes that slot alone, otherwise the
        // palette stays as it was.
        Palette want = Palette::builtin();
        if (slot) want[*slot] = hex(0x010203);
        EXPECT_EQ(p.colors, want.colors) << key;
    }
}

// Repairs p in place and returns the notes in the order they were made. light_text sets the
// direction of the steps: towards white when true, towards black when false.
std::vector<std::string> repair(Palette& p, bool light_text) {
    std::vector<std::string> notes;
    Theme::ensure_readable(p, light_text, notes);
    return notes;
}

TEST(Readability, BuiltinNeedsNothing) {
    Palette p = Palette::builtin();
    EXPECT_TRUE(repair(p, true).empty());
    EXPECT_EQ(p.colors, Palette::builtin().colors);
}

TEST(Readability, SurfacesEqualToThePageAreTinted) {
    Palette p = Palette::builtin();
    p[Slot::Ink900] = p[Slot::Ink800] = Rgba::from_rgba(0, 0, 0, 200);
    p[Slot::TextStrong] = hex(0xffffff);
    const auto notes = repair(p, true);
    // Ink700 wasn't set here, yet it is remade along with Ink800: they rise from the black page to
    // 13 and 23 and have its alpha of 200.
    EXPECT_EQ(p[Slot::Ink800], Rgba::from_rgba(13, 13, 13, 200));
    EXPECT_EQ(p[Slot::Ink700], Rgba::from_rgba(23, 23, 23, 200));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0], "The page and surface colors were the same, so surfaces were tinted apart.");

    Palette alpha_only = Palette::builtin();
    // Alpha counts in the comparison: a surface that differs from the page in alpha alone is not
    // the same colour, so Ink700 is left alone.
    alpha_only[Slot::Ink800] = alpha_only[Slot::Ink900].with_alpha(254);
    const Rgba raised = alpha_only[Slot::Ink700];
    repair(alpha_only, true);
    EXPECT_EQ(alpha_only[Slot::Ink700], raised);
}

TEST(Readability, RowsStepTowardTheTarget) {
    // Text on the page is read on the backdrop glow too: grey 121 (t = 0.3) is enough on
    // black, the built-in glow's violet needs grey 140 (t = 0.4).
    Palette p = Palette::builtin();
    p[Slot::Ink900] = hex(0x000000);
    p[Slot::TextStrong] = grey(64);
    // Each step mixes the original colour with white: 64 + 0.3 x 191 = 121, then 64 + 0.4 x 191 =
    // 140, which is 8c in hex.
    EXPECT_EQ(repair(p, true), std::vector<std::string>{"Adjusted text on the page to #8c8c8c so it stays readable."});
    EXPECT_EQ(p[Slot::TextStrong], grey(140));

    // A white page over the built-in dark surfaces and glow: those are made from the page
    // first, then the text is measured on them.
    Palette light = Palette::builtin();
    light[Slot::Ink900] = hex(0xffffff);
    light[Slot::TextStrong] = grey(128);
    const auto light_notes = repair(light, false);
    ASSERT_GE(light_notes.size(), 2u);
    EXPECT_EQ(light_notes[0], "Surfaces and the background glow were made from the page color so text stays readable on them.");
    EXPECT_EQ(light[Slot::Ink800], grey(249));
    EXPECT_EQ(light[Slot::Night2], hex(0xffffff));
    // Here the steps go towards black: 128 x 0.7 = 90, which is 5a in hex.
    EXPECT_EQ(light_notes[1], "Adjusted text on the page to #5a5a5a so it stays readable.");

    Palette translucent = Palette::builtin();
    translucent[Slot::TextDim] = Rgba::from_rgba(0x30, 0x30, 0x30, 0x80);
    const auto notes = repair(translucent, true);
    ASSERT_EQ(notes.size(), 1u);
    // Only the colour moves; the alpha stays and shows as the last two digits in the note.
    EXPECT_EQ(translucent[Slot::TextDim].a(), 0x80);
    EXPECT_EQ(notes[0], "Adjusted dim text to " + colors::to_text(translucent[Slot::TextDim]) + " so it stays readable.");
    EXPECT_TRUE(notes[0].ends_with("80 so it stays readable."));
}

TEST(Readability, MinimumsDifferByRow) {
    // Grey 80 on black is about 2.6: enough for disabled text (2.0), not for dim text (3.0).
    Palette p = Palette::builtin();
    p[Slot::Ink800] = hex(0);
    p[Slot::TextDisabled] = p[Slot::TextDim] = grey(80);
    const auto notes = repair(p, true);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("Adjusted dim text to "));
    EXPECT_EQ(p[Slot::TextDisabled], grey(80));
}

TEST(Readability, TextOnSurfacesReadsOnTheRaisedOnesToo) {
    // A light page whose amber second accent and disabled grey reach their floors on the
    // cards' colour, not on the raised surface of selected rows and fields.
    Palette p = Palette::builtin();
    for (const Slot slot : {Slot::Ink900, Slot::Ink850, Slot::BgPage, Slot::Night2}) p[slot] = hex(0xffffff);
    p[Slot::Ink800] = p[Slot::Night1] = hex(0xf4f4f3);
    p[Slot::Ink700] = hex(0xebeaea);
    p[Slot::Ink600] = hex(0xdfdfdf);
    p[Slot::Ink500] = hex(0xd2d1d1);
    p[Slot::Night0] = hex(0xfef4db);
    p[Slot::Cyan500] = hex(0xad851f);
    p[Slot::TextDisabled] = hex(0xa9a8a7);
    // On the cards' f4f4f3 the accent has a ratio of about 3.1 and the disabled grey 2.2. On the
    // raised ebeaea they have only 2.8 and just under 2.0, so both must be darkened.
    repair(p, false);
    EXPECT_GE(colors::contrast_ratio(p[Slot::Cyan500], p[Slot::Ink700]), 3.0f);
    EXPECT_GE(colors::contrast_ratio(p[Slot::TextDisabled], p[Slot::Ink700]), 2.0f);
}

TEST(Readability, UnreachableMinimumFallsBack) {
    // Black on grey 110 is about 4.1: no step reaches 4.5, the default white (5.1) does.
    Palette p = Palette::builtin();
    p[Slot::Ink900] = p[Slot::TextStrong] = grey(110);
    // The text starts equal to the page and steps towards black, as light_text is false. The
    // fallback isn't bound to that direction, so the result can be white.
    const auto notes = repair(p, false);
    EXPECT_EQ(p[Slot::TextStrong], hex(0xffffff));
    EXPECT_EQ(notes.at(0), "Adjusted text on the page to #ffffff so it stays readable.");
    // Neither black nor the default secondary text (about 2.9) reach it: black it is.
    Palette q = Palette::builtin();
    q[Slot::Ink800] = q[Slot::TextMuted] = grey(110);
    const auto muted = repair(q, false);
    EXPECT_EQ(q[Slot::TextMuted], hex(0));
    EXPECT_NE(std::ranges::find(muted, "Adjusted secondary text to #000000 so it stays readable."), muted.end());
}

TEST(Readability, ButtonLabels) {
    Palette p = Palette::builtin();
    p[Slot::Magenta500] = hex(0xffe0f0);  // a light main accent under white labels
    const auto notes = repair(p, true);
    // The White slot holds the labels' colour, so despite its name it turns nearly black here.
    EXPECT_EQ(p[Slot::White], Rgba::from_rgba(12, 12, 16));
    EXPECT_EQ(notes.back(), "Button labels switched to the opposite shade for contrast on the main accent.");

    Palette light = Palette::builtin();
    light[Slot::Magenta500] = hex(0xffe0f0);
    repair(light, false);
    EXPECT_EQ(light[Slot::White], hex(0xffffff));

    // The accent the sixth row moved is the one the labels are measured on.
    Palette moved = Palette::builtin();
    moved[Slot::Magenta500] = hex(0x101010);
    moved[Slot::White] = hex(0x202020);
    const auto moved_notes = repair(moved, true);
    // The accent steps to 16 + 0.4 x 239 = 112, or 70 in hex. The last note being the accent's
    // shows that the labels weren't switched.
    EXPECT_EQ(moved_notes.back(), "Adjusted the main accent to #707070 so it stays readable.");
    EXPECT_EQ(moved[Slot::White], hex(0x202020));  // 3.3 on the moved accent, 1.2 on the old one
}

}  // namespace
}  // namespace kwz::ui
