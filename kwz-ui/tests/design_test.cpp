/*
 * Pins how a style sheet's colours become a complete palette. The derive_palette tests hand it
 * chosen roles and check how the remaining slots are mixed from them or fall back to presets. The
 * import tests run the whole path from sheet text: read the properties, resolve references, match
 * names to roles, derive the palette, then adjust it for readability. Because of that last step an
 * imported slot can differ from the derived one, so compare imports with care.
 */
#include <gtest/gtest.h>

#include "kwz-ui/src/theming/color.h"
#include "kwz-ui/src/theming/design.h"

namespace kwz::ui::css {
namespace {

namespace color = theming::color;

Rgba hex(uint32_t rgb) { return Rgba::from_rgb_hex(rgb); }
std::string text_of(Rgba c) { return color::to_text(c); }

// Builds the input of derive_palette, indexed by role. Roles that are not listed stay unset, which
// is what sets off the fallbacks.
RoleColors roles(std::initializer_list<std::pair<DesignRole, uint32_t>> present) {
    RoleColors r;
    for (const auto& [role, rgb] : present) r[size_t(role)] = hex(rgb);
    return r;
}

TEST(DerivePalette, LightPageSwapsTheExtremes) {
    // With a white page and black text the mixes can be checked by hand. Ink800 goes 5% towards
    // the text: 255 * 0.95 = 242.25, so f2. TextMuted goes 30% from text to page: 76.5, so 4d.
    // Magenta700 lies 40% towards white and Magenta400 28% towards black. The White slot turns
    // near-black here, and Warning, Danger and Lime500 keep their presets because no role supplies
    // them.
    const auto d = derive_palette(
        roles({{DesignRole::Page, 0xffffff}, {DesignRole::Text, 0x000000}, {DesignRole::Accent, 0x3366ff}}));
    EXPECT_FALSE(d.light_text);
    const std::pair<Slot, std::string_view> want[] = {
        {Slot::Ink900, "#ffffff"},     {Slot::Ink850, "#f9f9f9"},     {Slot::Ink800, "#f2f2f2"},
        {Slot::Ink700, "#e8e8e8"},     {Slot::Ink600, "#dbdbdb"},     {Slot::Ink500, "#cccccc"},
        {Slot::Magenta700, "#85a3ff"}, {Slot::Magenta500, "#3366ff"}, {Slot::Magenta400, "#2549b8"},
        {Slot::TextStrong, "#000000"}, {Slot::TextBody, "#000000"},   {Slot::PinkWhite, "#000000"},
        {Slot::TextMuted, "#4d4d4d"},  {Slot::TextDim, "#737373"},    {Slot::TextDisabled, "#9e9e9e"},
        {Slot::White, "#0c0c10"},      {Slot::BorderSubtle, "#0c0c1014"}, {Slot::Warning, "#ffc24d"},
        {Slot::Danger, "#ff4d6d"},     {Slot::Lime500, "#4dff5a"},    {Slot::BgPage, "#ffffff"},
        {Slot::Night1, "#f2f2f2"},     {Slot::Night2, "#ffffff"},
    };
    // The slot is an enum and is cast to a number so that a failure can print it.
    for (const auto& [slot, value] : want) EXPECT_EQ(text_of(d.palette[slot]), value) << int(slot);
    const Palette& p = d.palette;
    EXPECT_EQ(p[Slot::Cyan500], color::mix(hex(0x3366ff), hex(0), 0.35f));
    EXPECT_EQ(p[Slot::Violet500], color::mix(hex(0x3366ff), hex(0xffffff), 0.25f));
    // Without a Focus role the ring takes the accent-derived Cyan500.
    EXPECT_EQ(p[Slot::FocusRing], p[Slot::Cyan500]);
    // The V slots hold the same three colours in reverse order, so a change to one set has to be
    // mirrored in the other.
    EXPECT_EQ((std::array{p[Slot::Shimmer0], p[Slot::Shimmer1], p[Slot::Shimmer2]}),
              (std::array{p[Slot::Magenta500], p[Slot::Violet500], p[Slot::Cyan500]}));
    EXPECT_EQ((std::array{p[Slot::ShimmerV0], p[Slot::ShimmerV1], p[Slot::ShimmerV2]}),
              (std::array{p[Slot::Cyan500], p[Slot::Violet500], p[Slot::Magenta500]}));
    EXPECT_EQ(p[Slot::Night0], color::mix(hex(0xffffff), p[Slot::Violet500], 0.22f));
}

TEST(DerivePalette, FallbacksFromWhatIsPresent) {
    // With neither page nor text given, the page is near-black and the text white, and the other
    // slots are mixed from those two as if the sheet had named them.
    const auto accent_only = derive_palette(roles({{DesignRole::Accent, 0x3366ff}}));
    EXPECT_TRUE(accent_only.light_text);
    EXPECT_EQ(accent_only.palette[Slot::Ink900], hex(0x07060d));
    EXPECT_EQ(accent_only.palette[Slot::TextStrong], hex(0xffffff));
    EXPECT_EQ(accent_only.palette[Slot::Ink800], color::mix(hex(0x07060d), hex(0xffffff), 0.05f));
    EXPECT_EQ(accent_only.palette[Slot::White], hex(0xffffff));
    EXPECT_EQ(accent_only.palette[Slot::BorderSubtle], hex(0xffffff).with_alpha(20));

    // Text without a page decides the page: dark text brings a near-white one and light text the
    // near-black one. The accent falls back to its preset.
    const auto dark_text = derive_palette(roles({{DesignRole::Text, 0x111111}}));
    EXPECT_EQ(dark_text.palette[Slot::Ink900], hex(0xfafafc));
    EXPECT_FALSE(dark_text.light_text);
    EXPECT_EQ(dark_text.palette[Slot::Magenta500], hex(0xff2bd6));

    const auto light_text = derive_palette(roles({{DesignRole::Text, 0xeeeeee}}));
    EXPECT_EQ(light_text.palette[Slot::Ink900], hex(0x07060d));
    EXPECT_TRUE(light_text.light_text);

    // Pure red counts as a light page. Black reads on it at about 5.25:1, white at only 4:1.
    const auto red_page = derive_palette(roles({{DesignRole::Page, 0xff0000}}));
    EXPECT_FALSE(red_page.light_text);
    EXPECT_EQ(red_page.palette[Slot::TextStrong], hex(0x000000));

    // Given roles take the place of mixed values: Night1 is the surface itself, Ink850 lies
    // halfway between page and surface, and the ring is the Focus colour instead of Cyan500.
    const auto surface = derive_palette(roles({{DesignRole::Page, 0xffffff}, {DesignRole::Surface, 0xf2f2f2},
                                               {DesignRole::Focus, 0x123456}}));
    EXPECT_EQ(surface.palette[Slot::Ink850], hex(0xf9f9f9));  // 248.5 rounds away from zero
    EXPECT_EQ(surface.palette[Slot::Night1], hex(0xf2f2f2));
    EXPECT_EQ(surface.palette[Slot::FocusRing], hex(0x123456));
}

std::expected<ImportedTheme, DesignImportError> import(std::string_view sheet) {
    const std::vector<std::string> sheets{std::string(sheet)};
    return import_design_system(sheets, "Test");
}

constexpr std::string_view basic = ":root { --background: #ffffff; --foreground: #000000; --primary: #3366ff; --radius: 0.5rem }";

TEST(DesignImport, BasicSheet) {
    const auto t = import(basic);
    ASSERT_TRUE(t);
    // Four properties are set but three are counted: found covers colour roles, not the radius.
    EXPECT_EQ(t->found, 3u);
    EXPECT_EQ(t->theme.name, "Test");
    // 0.5rem is 8 pixels, and the theme stores the radius as a factor of 14 pixels.
    EXPECT_NEAR(t->theme.radius, 8.0f / 14.0f, 1e-6);
    EXPECT_EQ(t->theme.note, "");
    auto derived = derive_palette(
        roles({{DesignRole::Page, 0xffffff}, {DesignRole::Text, 0x000000}, {DesignRole::Accent, 0x3366ff}}));
    std::vector<std::string> notes;
    // Repeats the import's last step. The pass changes the palette in place and appends its notes,
    // and it needs the light_text flag that belongs to this same palette; without this call the
    // comparison below would be against unadjusted colours.
    Theme::ensure_readable(derived.palette, derived.light_text, notes);
    EXPECT_EQ(t->theme.palette.colors, derived.palette.colors);
    EXPECT_EQ(t->theme.notes, notes);

    // The name decides, not the position: --bg-page outranks --background whether its sheet comes
    // first or last, and whether it sits in the base or the dark map.
    for (std::string_view extra : {":root { --bg-page: #101010 }", ".dark { --bg-page: #101010 }"}) {
        const std::vector<std::string> before{std::string(extra), std::string(basic)};
        const std::vector<std::string> after{std::string(basic), std::string(extra)};
        for (const auto& sheets : {before, after}) {
            const auto page = import_design_system(sheets, "x");
            ASSERT_TRUE(page);
            EXPECT_EQ(page->theme.palette[Slot::Ink900], hex(0x101010));
        }
    }
}

TEST(DesignImport, TokenNamesAndForms) {
    // Names match in either case and with a color-, clr- or c- prefix. Values may be a bare HSL
    // triplet or a reference with a fallback. The unresolvable --danger is not counted and leaves
    // the preset in place.
    const auto t = import(":root { --Color-BG-Page: #102030; --clr-text: 0 0% 100%; --c-brand: rgb(255 255 255 / 50%);"
                          " --color-c-x: red; --warning: var(--nope, #ff0000); --danger: var(--nope) }");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->theme.palette[Slot::Ink900], hex(0x102030));
    EXPECT_EQ(t->theme.palette[Slot::TextStrong], hex(0xffffff));
    EXPECT_EQ(t->found, 4u);  // page, text, accent (flattened), warning
    EXPECT_EQ(t->theme.palette[Slot::Warning], hex(0xff0000));
    EXPECT_EQ(t->theme.palette[Slot::Danger], hex(0xff4d6d));
    // White at alpha 128 over black; the readability pass may then move it, so look it up.
    const std::map<std::string, Rgba, std::less<>> colors = {{"brand", hex(0xffffff).with_alpha(128)}};
    constexpr std::string_view aliases[] = {"primary", "brand"};
    // No "primary" is present, so the next alias is used. Blended over black, 255 * 128 / 255 =
    // 128, which is 80 in each channel.
    EXPECT_EQ(lookup_role(colors, aliases), hex(0x808080));
    EXPECT_EQ(lookup_role({}, aliases), std::nullopt);
}

TEST(DesignImport, Radius) {
    // Factors are pixels divided by 14 and held between 0 and 2: 7 gives 0.5, while 40 would give
    // 2.86 and stops at 2. A value that cannot be read leaves the factor at 1 and does not fail
    // the import.
    const std::pair<std::string_view, float> cases[] = {
        {"40px", 2.0f}, {"0", 0.0f}, {"-4px", 0.0f}, {"2em", 2.0f}, {" 7 px", 0.5f},
        {"4PX", 1.0f},  {"#fff", 1.0f}, {"nanpx", 1.0f}, {"infpx", 1.0f}, {"0x10px", 1.0f},
    };
    for (const auto& [value, factor] : cases) {
        const auto t = import(":root { --primary: #3366ff; --radius: " + std::string(value) + " }");
        ASSERT_TRUE(t) << value;
        EXPECT_EQ(t->theme.radius, factor) << value;
    }
    // Were --border-radius chosen instead, the factor would be 7 / 14 = 0.5.
    const auto later = import(":root { --primary: #3366ff; --radius-lg: 28px; --border-radius: 7px }");
    EXPECT_EQ(later->theme.radius, 2.0f);  // "radius-lg" comes first in the alias list
}

TEST(DesignImport, TypefaceNote) {
    // Only the first family in the list counts, without its quotes, and a generic family or one of
    // the app's own faces gives no note. The first matching property settles it: system-ui in
    // --font-sans keeps Inter in --font-body from being mentioned. Font sizes and weights are not
    // taken for families.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"--font-sans: 'Inter', system-ui, sans-serif",
         "Typeface Inter: Sonderquay keeps its own faces (Space Grotesk and JetBrains Mono); a link cannot bring a font."},
        {"--font-sans: \"Space Grotesk\", serif", ""},
        {"--font-sans: system-ui", ""},
        {"--font-sans: system-ui; --font-body: Inter", ""},
        {"--font-size-base: 1rem; --font-weight-bold: 700", ""},
        {"--font-display: \"'Georgia'\"",
         "Typeface Georgia: Sonderquay keeps its own faces (Space Grotesk and JetBrains Mono); a link cannot bring a font."},
    };
    for (const auto& [decls, note] : cases) {
        const auto t = import(":root { --primary: #3366ff; " + std::string(decls) + " }");
        ASSERT_TRUE(t) << decls;
        EXPECT_EQ(t->theme.note, note) << decls;
    }
}

TEST(DesignImport, Failures) {
    // NoTokens means that no custom property was found at all. NoBaseColors means that some were,
    // but none gave a usable base colour: light-scheme rules are left out of the merge, a radius,
    // typeface or chart colour is not enough, and an unresolvable reference counts as absent.
    const std::pair<std::vector<std::string>, DesignImportError> cases[] = {
        {{}, DesignImportError::NoTokens},
        {{"body { color: red }"}, DesignImportError::NoTokens},
        {{"@media (prefers-color-scheme: light) { :root { --background: #fff } }"}, DesignImportError::NoBaseColors},
        {{":root { --radius: 4px; --font-sans: Inter; --chart-1: #123456 }"}, DesignImportError::NoBaseColors},
        {{":root { --background: var(--missing) }"}, DesignImportError::NoBaseColors},
    };
    for (const auto& [sheets, error] : cases) {
        const auto t = import_design_system(sheets, "x");
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), error);
    }
}

TEST(DesignImport, DarkSchemeWinsAndOnlyAccentIsEnough) {
    const auto t = import(":root { --primary: #3366ff } @media (prefers-color-scheme: dark) { :root { --primary: #ff0000 } }");
    ASSERT_TRUE(t);
    // The dark value replaces the base one before roles are counted, so the accent counts once.
    EXPECT_EQ(t->found, 1u);
    EXPECT_EQ(t->theme.palette[Slot::Magenta500], hex(0xff0000));
    EXPECT_EQ(t->theme.palette[Slot::Ink900], hex(0x07060d));
}

// Ten levels of a hundred references each (100^10 substitutions unbudgeted), asked for by
// many properties and by one 2 MiB value.
TEST(DesignImport, HostileReferencesEndWithinTheBudget) {
    std::string sheet = ":root { --background: #101010; --v0: x;";
    for (int i = 1; i <= 10; ++i) {
        sheet += " --v" + std::to_string(i) + ":";
        for (int k = 0; k < 100; ++k) sheet += "var(--v" + std::to_string(i - 1) + ")";
        sheet += ";";
    }
    // These properties and --x ask for the same costly value again and again, so a limit on each
    // single reference chain would not bound the work for the sheet.
    for (int i = 0; i < 64; ++i) sheet += " --w" + std::to_string(i) + ": var(--v10);";
    std::string many;
    for (int i = 0; i < 200'000; ++i) many += "var(--v10)";
    sheet += " --x:" + many + " }";
    const auto t = import(sheet);
    ASSERT_TRUE(t);
    // Only --background matches a role. The costly properties must not cost the sheet that colour
    // or turn the import into an error.
    EXPECT_EQ(t->found, 1u);
}

}  // namespace
}  // namespace kwz::ui::css
