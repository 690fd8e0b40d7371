/*
 * Pins the two halves of reading a style sheet. parse_stylesheet sorts custom properties into
 * base, dark and light maps and collects imports; merged_properties flattens the maps into one,
 * and resolve_var replaces var() references from such a map. The tests also fix the limits on
 * nesting, chain length and total references, beyond which a rule or value is dropped and no error
 * is raised.
 */
#include <gtest/gtest.h>

#include "kwz-ui/src/theming/css.h"

namespace kwz::ui::css {
namespace {

// Where the first property of a sheet landed and with what value: "base=...", "dark=...",
// "light=..." or "none".
std::string landed(std::string_view text, std::string_view name = "--a") {
    // The maps are searched in the order base, dark, light and the first hit is returned. A result
    // of "dark=1" therefore also shows that base lacks the name, but "base=1" says nothing about
    // the other two.
    const StyleSheet s = parse_stylesheet(text);
    for (const auto& [label, map] : {std::pair{"base", &s.base}, {"dark", &s.dark}, {"light", &s.light}}) {
        // The label is a plain character pointer, so it must become a string before "=" can be
        // appended.
        if (const auto it = map->find(name); it != map->end()) return std::string(label) + "=" + it->second;
    }
    return "none";
}

TEST(StyleSheetReader, DeclarationsAndSchemes) {
    // A scheme named by the selector beats the media query around it: .light inside a dark query
    // lands in light. Other media conditions are not evaluated, so their rules go to base. A
    // selector list lands in one map only: ":root, .dark" in base, ".dark, .light" in light. A
    // later declaration of the same name replaces the earlier one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {":root { --a: #ff00ff }", "base=#ff00ff"},
        {":root { --a: #ff00ff !important; }", "base=#ff00ff"},
        {":root { --a: #ff00ff!important!important }", "base=#ff00ff"},
        {":root { --a: x ! important }", "base=x ! important"},
        {":root { --a: }", "none"},
        {":root { a: 1 }", "none"},
        {":root { color: red; --a: 1 }", "base=1"},
        {":root { --a: url(x;y) }", "base=url(x;y)"},
        {":root { --a: 'x;y' }", "base='x;y'"},
        {":root { --a: 1 } :root { --a: 2 }", "base=2"},
        {"@media (prefers-color-scheme: dark) { :root { --a: 1 } }", "dark=1"},
        {"@media (prefers-color-scheme: light) { :root { --a: 1 } }", "light=1"},
        {"@media (min-width: 600px) { :root { --a: 1 } }", "base=1"},
        {"@MEDIA (prefers-color-scheme: dark) { :root { --a: 1 } }", "none"},
        {"@font-face { --a: 1 }", "none"},
        {"@ { :root { --a: 1 } }", "none"},
        {"@media (prefers-color-scheme: dark) { .light { --a: 1 } }", "light=1"},
        {"@supports (color: red) { @layer x { :root { --a: 1 } } }", "base=1"},
        {"[data-theme=night] { --a: 1 }", "dark=1"},
        {"[data-theme='night'] { --a: 1 }", "dark=1"},
        {"[data-theme=\"light\"] { --a: 1 }", "light=1"},
        {"[data-theme=blue] { --a: 1 }", "none"},
        {":host(.dark) { --a: 1 }", "none"},
        {":host .dark { --a: 1 }", "none"},
        {":root:not(.dark) { --a: 1 }", "dark=1"},
        {":root, .dark { --a: 1 }", "base=1"},
        {".dark, .light { --a: 1 }", "light=1"},
        {"html[data-mode=dark] { --a: 1 }", "dark=1"},
        {"body.Dark-Mode { --a: 1 }", "dark=1"},
        {"div.dark { --a: 1 }", "none"},
        {"#dark { --a: 1 }", "none"},
        {"* { --a: 1 }", "base=1"},
        {"/* x */ :root { --a: 1 }", "base=1"},
        {"/* x :root { --a: 1 }", "none"},
        {"/*/ :root { --a: 1 } */ :root { --a: 2 }", "base=2"},
        {":root { --a: '/*' } :root { --a: 1 }", "base='"},  // the quoted "/*" starts a comment
        {":root { --a: 1", "base=1"},                     // an unclosed block runs to the end
        {":root { --a: 1 } }} :root { --a: 2 }", "base=1"},  // stray braces join the next selector
        {":root { --A: 1 }", "none"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(landed(text), want) << text;
}

TEST(StyleSheetReader, NestingDepthLimit) {
    // Wraps one :root rule in the given number of media blocks. Six are still read; with a seventh
    // the rule inside is skipped.
    const auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "@media screen { ";
        s += ":root { --a: 1 }";
        for (int i = 0; i < levels; ++i) s += " }";
        return s;
    };
    EXPECT_EQ(landed(nested(6)), "base=1");
    EXPECT_EQ(landed(nested(7)), "none");
}

TEST(StyleSheetReader, Imports) {
    // Addresses are kept in sheet order, with or without quotes or url(). Media words after them
    // are dropped, imports inside a media block count too, and an import without an address adds
    // nothing.
    const StyleSheet s = parse_stylesheet(
        "@import url(\"a.css\") screen; @import 'b.css'; @import; @import url( c.css );"
        "@media print { @import d.css print; } @import \"\";");
    EXPECT_EQ(s.imports, (std::vector<std::string>{"a.css", "b.css", "c.css", "d.css"}));
}

TEST(StyleSheetReader, MergedPropertiesLayDarkOverBase) {
    const StyleSheet s = parse_stylesheet(
        ":root { --a: 1; --b: 2 } .dark { --a: 3 } .light { --b: 4; --c: 5 }");
    // Dark values replace base values of the same name, and names without a dark value keep the
    // base one.
    EXPECT_EQ(merged_properties(s, true), (PropertyMap{{"--a", "3"}, {"--b", "2"}}));
    // Asking for the other scheme gives base alone: the light values of --b and --c do not appear.
    EXPECT_EQ(merged_properties(s, false), (PropertyMap{{"--a", "1"}, {"--b", "2"}}));
}

TEST(ResolveVar, Table) {
    const PropertyMap map = {{"--a", "#123"},      {"--self", "var(--self)"}, {"--b", "var(--a)"},
                             {"--c", "var(--b)"},  {"--bad", "var(--nope)"}};
    // One reference that cannot be resolved loses the whole value, which is nullopt and differs
    // from the empty text that an empty fallback gives.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"var(--a)", "#123"},
        {"var(  --a  )", "#123"},
        {"1px solid var(--a) !x", "1px solid #123 !x"},
        {"var(--nope, red)", "red"},
        {"var(--nope)", std::nullopt},
        {"var(--nope, var(--also, 2px))", "2px"},
        {"var(--nope,)", ""},
        {"var(--a", std::nullopt},
        {"var(", std::nullopt},
        {"var(--self)", std::nullopt},
        {"var(--bad, red)", std::nullopt},  // a known name that fails never tries the fallback
        {"var(--c)", "#123"},
        {"  plain  ", "plain"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(resolve_var(text, map, 0), want) << text;
}

TEST(ResolveVar, ChainsEndAfterTenReferences) {
    PropertyMap map = {{"--v0", "end"}};
    for (int i = 1; i <= 11; ++i) map["--v" + std::to_string(i)] = "var(--v" + std::to_string(i - 1) + ")";
    // The reference in the text counts as well: it and the nine from --v9 down to --v1 make ten.
    // Starting at --v10 needs eleven.
    EXPECT_EQ(resolve_var("var(--v9)", map, 0), "end");
    EXPECT_EQ(resolve_var("var(--v10)", map, 0), std::nullopt);
}

// Each level refers to the one below a hundred times: 100^10 substitutions unbudgeted.
TEST(ResolveVar, MultiplyingReferencesStopAtTheBudget) {
    PropertyMap map = {{"--v0", ""}};
    for (int i = 1; i <= 10; ++i) {
        std::string value;
        for (int k = 0; k < 100; ++k) value += "var(--v" + std::to_string(i - 1) + ")";
        map["--v" + std::to_string(i)] = value;
    }
    EXPECT_EQ(resolve_var("var(--v1)", map, 0), "");
    EXPECT_EQ(resolve_var("var(--v10)", map, 0), std::nullopt);
    // Resolving --v1 takes 101 references, one in the text and a hundred in its value, so 50 run
    // out first. The budget is spent in place, so the caller can read what is left of it.
    VarBudget budget{.references = 50, .bytes = 1 << 20};
    EXPECT_EQ(resolve_var("var(--v1)", map, 0, budget), std::nullopt);
    EXPECT_EQ(budget.references, 0u);
}

}  // namespace
}  // namespace kwz::ui::css
