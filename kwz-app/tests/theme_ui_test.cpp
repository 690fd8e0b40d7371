/*
 * Checks the theme import from its text helpers up to the page as a user works it. Plain functions
 * tell links from CSS, collect the style sheets of a page and resolve their addresses; the app
 * tests then turn sheets into a preview, apply it, store it and reset it. ui::color and
 * ui::radius_factor are read without naming an app, so the theme shown is shared state that has to
 * be put back after each test. The page tests queue input events, run frames and compare the
 * hovered part with the layout of the moment.
 */
#include <gtest/gtest.h>

#include "kwz-app/src/theme_ui.h"
#include "kwz-app/tests/app_support.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/help.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::app {
namespace {

// Blanks around a link are tolerated, but a blank inside it (a no-break space too) or a brace
// rules it out, and the scheme has to be lower-case http or https. Text that starts with a tag is
// not CSS, even with a brace in it.
TEST(ThemeText, IsLinkAndLooksLikeCss) {
    const std::pair<std::string_view, bool> links[] = {
        {" https://example.com/a.css ", true}, {"http://x", true},      {"https://a b", false},
        {"https://a/{x}", false},              {"HTTPS://x", false},    {"ftp://x", false},
        {"https://a\u00a0b", false},
    };
    for (const auto& [text, want] : links) EXPECT_EQ(theme_ui::is_link(text), want) << text;
    const std::pair<std::string_view, bool> css[] = {
        {":root{}", true}, {"  --a: 1", true}, {"a { }", true}, {" <html>{", false}, {"plain text", false}, {"", false},
    };
    for (const auto& [text, want] : css) EXPECT_EQ(theme_ui::looks_like_css(text), want) << text;
}

TEST(ThemeText, ScanPage) {
    // Tag and attribute names match in any case, while the values keep theirs. data-href must not
    // pass for href, an empty href gives no link, and a quote left open ends at the tag's closing
    // bracket, which yields open.css. The style block that is never closed gives nothing.
    const auto scan = theme_ui::scan_page(
        "<html><STYLE type=x>:root{--A:1}</Style><style>b{}</style>"
        "<link rel=stylesheet HREF=\"Main.css?v=1\"><link rel='icon' href='i.png'>"
        "<link rel=\"stylesheet\" data-href=no href='a b.css'><link rel=stylesheet href=plain.css media=all>"
        "<link rel=stylesheet href=''><link rel=stylesheet\thref=\"open.css><style>unclosed");
    EXPECT_EQ(scan.style_blocks, (std::vector<std::string>{":root{--A:1}", "b{}"}));
    EXPECT_EQ(scan.links, (std::vector<std::string>{"Main.css?v=1", "a b.css", "plain.css", "open.css"}));
    // A link tag that the text cuts off before its closing bracket is not counted.
    EXPECT_TRUE(theme_ui::scan_page("<link rel=stylesheet href=x.css").links.empty());
}

TEST(ThemeText, ResolveLink) {
    // Relative links start from /docs/kit/, the base path without its last part, query and
    // fragment. Climbing stops at the root, so four steps up from two folders still give /up.css.
    // The dotted relative link loses its query, while the one starting with a slash keeps it.
    const std::string_view base = "https://ex.com/docs/kit/index.html?q=1#top";
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"../theme.css", "https://ex.com/docs/theme.css"},
        {"./a/./b.css?x=1#f", "https://ex.com/docs/kit/a/b.css"},
        {"../../../../up.css", "https://ex.com/up.css"},
        {"/root.css?v=2", "https://ex.com/root.css?v=2"},
        {"//cdn.net/x.css", "https://cdn.net/x.css"},
        {" http://other/x.css ", "http://other/x.css"},
        {"", std::nullopt},
        {"data:text/css,x", std::nullopt},
        {"#frag", std::nullopt},
    };
    for (const auto& [href, want] : cases) EXPECT_EQ(theme_ui::resolve_link(base, href), want) << href;
    EXPECT_EQ(theme_ui::resolve_link("https://ex.com", "a.css"), "https://ex.com/a.css");
    EXPECT_EQ(theme_ui::resolve_link("no-scheme", "a.css"), std::nullopt);
}

// TearDown puts the built-in look back even when a test stops at a failed ASSERT, so no test
// starts with the colours of the one before.
struct ThemeApp : ::testing::Test {
    void TearDown() override { theme_ui::show_theme(std::nullopt); }
    Fixture fx;
};

constexpr std::string_view sheet = ":root { --background: #101820; --foreground: #f0f0f0; --primary: #3366ff; --radius: 17.5px }";

TEST_F(ThemeApp, PreviewLines) {
    App app = make_app();
    theme_ui::preview_import(app, {std::string(sheet)}, "Pasted theme");
    ASSERT_TRUE(app.preview_theme);
    EXPECT_EQ(app.theme_notes, (std::vector<std::string>{
                                   "Previewing Pasted theme: 3 colors found, the rest worked out from them.",
                                   "Corners at 125% of the usual roundness."}));
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Rgba::from_rgb_hex(0x101820));
    EXPECT_EQ(ui::radius_factor(), 1.25f);

    // The flag is set by hand here, as no download runs in this test. Text and page differ by a
    // single step per channel (0x77 against 0x78), which forces readability adjustments.
    app.too_many_sheets = true;
    theme_ui::preview_import(app, {":root { --background: #777; --foreground: #787878; --font-sans: Inter; --primary: #777 }"},
                             "Grey");
    // This refers to the app's own list, so it has to be read before the next import replaces the
    // notes.
    const auto& lines = app.theme_notes;
    // The seven lines are the summary, the surface note, two places for single adjustments, the
    // line that counts the remaining ones, the typeface and the sheet limit. The order is part of
    // what is checked.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Previewing Grey: 3 colors found, the rest worked out from them.");
    EXPECT_EQ(lines[1], "The page and surface colors were the same, so surfaces were tinted apart.");
    EXPECT_TRUE(lines[2].starts_with("Adjusted text on the page to "));
    EXPECT_TRUE(lines[4].ends_with(" more adjustments for readability."));
    EXPECT_TRUE(lines[5].starts_with("Typeface Inter: "));
    EXPECT_EQ(lines[6], "The page names more style sheets than were read; the first ones were used.");

    // A radius alone makes no theme. The failed import also takes away the grey preview from
    // before, and with no theme applied the built-in colours and corners return.
    theme_ui::preview_import(app, {":root { --radius: 2px }"}, "x");
    EXPECT_FALSE(app.preview_theme);
    EXPECT_EQ(app.theme_notes, std::vector<std::string>{"I found tokens, but no page, text or accent colors I can use."});
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Palette::builtin()[ui::Slot::Ink900]);
    EXPECT_EQ(ui::radius_factor(), 1.0f);
}

TEST_F(ThemeApp, FinishFetchesOrdersByDepthAndNamesByHost) {
    App app = make_app();
    app.theme_base = "https://design.example.org/kit/";
    // The sources are listed out of depth order on purpose. Depth 0 has to win with #ffff00; if
    // the last one listed won, the accent would be #00ff00.
    app.theme_sources = {{0, ":root { --primary: #ffff00 }"}, {2, ":root { --primary: #ff0000; --background: #000 }"},
                         {1, ":root { --primary: #00ff00 }"}};
    theme_ui::finish_fetches(app);
    ASSERT_TRUE(app.preview_theme);
    EXPECT_EQ(app.preview_theme->name, "design.example.org");
    EXPECT_EQ(app.preview_theme->palette[ui::Slot::Magenta500], ui::Rgba::from_rgb_hex(0xffff00));
    // The sources are used up by the call, so the next import does not mix with this one.
    EXPECT_TRUE(app.theme_sources.empty());

    // A base without a host leaves nothing to name the theme after, so the general name is used.
    app.theme_base = "pasted";
    app.theme_sources = {{0, ":root { --primary: #3366ff }"}};
    theme_ui::finish_fetches(app);
    EXPECT_EQ(app.preview_theme->name, "Linked theme");

    // A page that named no sheet: every download answered and nothing came.
    theme_ui::finish_fetches(app);
    EXPECT_EQ(app.theme_notes,
              std::vector<std::string>{"That has no design tokens in it (no custom properties like --background)."});
}

TEST_F(ThemeApp, AppliedThemeOutlivesTheRunAndResetDeletesIt) {
    {
        App app = make_app();
        // A frame is run before the theme is touched; in the second app below it is the frame
        // after which the stored theme is active.
        fx.frame(app);
        theme_ui::preview_import(app, {std::string(sheet)}, "Pasted theme");
        app.apply_theme(*fx.host, fx.us());
        EXPECT_EQ(app.theme_notes, std::vector<std::string>{"Pasted theme is now your theme."});
        EXPECT_FALSE(app.preview_theme);
        ASSERT_TRUE(app.active_theme);
        EXPECT_EQ(fx.stored(app, "settings/theme"), ui::theme::to_text(*app.active_theme));
    }
    // The first app is gone but its colours would still be showing. Without this line the checks
    // below could pass on that leftover instead of on what was read from storage.
    theme_ui::show_theme(std::nullopt);
    App next = make_app();
    fx.frame(next);
    ASSERT_TRUE(next.active_theme);
    EXPECT_EQ(next.active_theme->name, "Pasted theme");
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Rgba::from_rgb_hex(0x101820));
    EXPECT_EQ(ui::radius_factor(), 1.25f);

    // Reset has to clear three places: the stored entry, the active theme and the colours on show.
    next.reset_theme(*fx.host, fx.us());
    EXPECT_EQ(fx.stored(next, "settings/theme"), "<none>");
    EXPECT_FALSE(next.active_theme);
    EXPECT_EQ(next.theme_notes, std::vector<std::string>{"Back to Glimmerfen."});
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Palette::builtin()[ui::Slot::Ink900]);
    EXPECT_EQ(ui::radius_factor(), 1.0f);
}

TEST_F(ThemeApp, UnreadableStoredThemeKeepsTheBuiltin) {
    // The text is stored before the app runs its first frame. A single bad value, the radius,
    // comes with a proper name and a colour, yet no part of the theme is taken: Ink900 does not
    // turn to #fff.
    fx.store("settings/theme", "kwz-theme 1\nname=x\nradius=abc\nink_900=#fff\n");
    App app = make_app();
    fx.frame(app);
    EXPECT_FALSE(app.active_theme);
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Palette::builtin()[ui::Slot::Ink900]);
}

TEST_F(ThemeApp, LeavingWithoutApplyRestoresTheColours) {
    App app = make_app();
    fx.frame(app);
    theme_ui::preview_import(app, {std::string(sheet)}, "First");
    app.apply_theme(*fx.host, fx.us());
    // The second theme is only previewed, so it covers the first on screen without replacing it as
    // the active one.
    theme_ui::preview_import(app, {":root { --background: #ffffff; --radius: 0 }"}, "Second");
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Rgba::from_rgb_hex(0xffffff));
    // Leaving falls back to the applied theme, not to the built-in one: #101820 and 1.25 come from
    // the first sheet.
    theme_ui::leave_theme_page(app);
    EXPECT_FALSE(app.preview_theme);
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Rgba::from_rgb_hex(0x101820));
    EXPECT_EQ(ui::radius_factor(), 1.25f);
    app.apply_theme(*fx.host, fx.us());  // nothing to apply now
    EXPECT_EQ(app.active_theme->name, "First");
}

// The Theme page as a user drives it: a light style sheet pasted, the pointer resting on the
// buttons it clicks.
struct ThemePage : ThemeApp {
    static constexpr std::string_view light =
        ":root { --background: #f7f7fb; --foreground: #15151c; --primary: #2f6fdf; --card: #ffffff; --radius: 8px }";
    // Built after the base fixture's fx and destroyed before it, so fx is there for the app's
    // whole life.
    App app = make_app();

    // Run this first in every page test: the other helpers dereference services_panel. The paste
    // is only queued, and the frame after it takes it in. A failed ASSERT here leaves this
    // function, not the test that called it.
    void open() {
        fx.frame(app);
        app.open_settings(fx.us());
        app.open_theme_page();
        fx.host->input.push(core::input::Paste{std::string(light)});
        fx.frame(app);
        ASSERT_TRUE(app.view.services_panel);
        ASSERT_EQ(app.view.services_panel->title, "Theme");
    }
    // Worked out anew on each call from the panel as it is now. A rectangle kept from before an
    // action therefore tells where a button was, which the tests use to see it move.
    ui::dialog::Layout layout() { return ui::dialog::layout(app.ui, *app.view.services_panel); }
    ui::Rect button(size_t i) { return layout().buttons.at(i); }
    // The button under the point in the page as it stands.
    std::optional<size_t> under(float x, float y) {
        const auto buttons = layout().buttons;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (ui::contains(buttons[i], x, y)) return i;
        return std::nullopt;
    }
    // A frame, checked: the part hovered is the one under the pointer, and a tooltip shown is
    // its own. Gives the tooltip's text, empty for none.
    std::string frame(float x, float y) {
        fx.frame(app);
        // Measured after the frame, so the hover is held against the page just built and not
        // against the one before the input.
        const auto part = under(x, y);
        const auto& hover = app.ui.dialog_hover;
        EXPECT_EQ(hover ? std::optional<size_t>(hover->index) : std::nullopt, part);
        if (!app.ui.tooltip_cache) return "";
        const std::string& text = app.ui.tooltip_cache->first;
        EXPECT_TRUE(part && text == ui::help::dialog_button_text(app.view.services_panel->buttons[*part].label)) << text;
        return text;
    }
    // The pointer clicks where it rests; the texts of the tooltips of the frames of the next
    // `ms` milliseconds.
    std::vector<std::string> click_and_rest(float x, float y, int ms) {
        // Press and release are both queued before the first frame, and no move is sent: whatever
        // changes under the pointer afterwards has to be noticed without one.
        fx.host->input.push(core::input::ButtonDown{core::input::Button::Left, x, y});
        fx.host->input.push(core::input::ButtonUp{core::input::Button::Left, x, y});
        std::vector<std::string> tips;
        // Steps of 16 ms, so 600 ms make 38 frames, the last one starting at 592 ms.
        for (int t = 0; t < ms; t += 16) tips.push_back(frame(x, y));
        return tips;
    }
    // The same with keys pressed, the pointer resting at (x, y).
    std::vector<std::string> keys_and_rest(std::initializer_list<core::UiKey> keys, float x, float y, int ms) {
        for (const core::UiKey& k : keys) fx.host->input.push(core::input::KeyDown{false, {}, k});
        std::vector<std::string> tips;
        for (int t = 0; t < ms; t += 16) tips.push_back(frame(x, y));
        return tips;
    }
    std::string rest_on(float x, float y) {
        fx.host->input.push(core::input::PointerMoved{x, y});
        std::string tip;
        // 500 ms make 32 frames, long enough for a tooltip to appear; only the text of the last
        // frame is given back.
        for (int t = 0; t < 500; t += 16) tip = frame(x, y);
        return tip;
    }
};

TEST_F(ThemePage, ThePartUnderARestingPointerIsTheOneHovered) {
    open();
    const ui::Rect preview = button(0);
    const float x = preview.x + 20, y = preview.y + preview.h / 2;
    EXPECT_EQ(rest_on(x, y), "Preview.");
    // The results push the buttons down: the pointer rests on the field now, hovering nothing.
    std::vector<std::string> tips = click_and_rest(x, y, 600);
    ASSERT_TRUE(app.preview_theme);
    EXPECT_GT(button(0).y, preview.y);
    EXPECT_EQ(under(x, y), std::nullopt);
    // All 38 frames have to be without a tooltip, the first included, so the one for Preview may
    // not linger after its button has moved away.
    EXPECT_EQ(std::ranges::count(tips, ""), std::ssize(tips));

    // Measured again, since the results have moved the buttons. The column x still fits, so only
    // the height changes.
    const ui::Rect apply = button(1);
    const float ay = apply.y + apply.h / 2;
    EXPECT_EQ(rest_on(x, ay), "Apply.");
    // The results go: Reset comes under the pointer, its tooltip after a rest of its own.
    tips = click_and_rest(x, ay, 600);
    ASSERT_TRUE(app.active_theme);
    ASSERT_EQ(under(x, ay), 2u);
    // 400 / 16 is 25: the first 25 frames after the click show no tooltip, and the last of the 38
    // does. This proves that the rest on Apply is not counted for Reset.
    EXPECT_EQ(std::count(tips.begin(), tips.begin() + 400 / 16, ""), 400 / 16);
    EXPECT_EQ(tips.back(), "Reset to Glimmerfen.");
}

// Preview and Apply started by key, the pointer resting on the page, leave it as a click does.
TEST_F(ThemePage, ActionsByKeyFindThePartUnderThePointer) {
    open();
    const ui::Rect preview = button(0);
    const float x = preview.x + 20, y = preview.y + preview.h / 2;
    EXPECT_EQ(rest_on(x, y), "Preview.");
    const core::UiKey enter = core::UiKey::named(core::NamedKey::Enter);
    // Enter alone starts Preview on the freshly opened page. The pointer gets no event at all, so
    // the hover can change only because the layout did.
    std::vector<std::string> tips = keys_and_rest({enter}, x, y, 600);
    ASSERT_TRUE(app.preview_theme);
    EXPECT_EQ(under(x, y), std::nullopt);
    EXPECT_EQ(std::ranges::count(tips, ""), std::ssize(tips));

    const ui::Rect apply = button(1);
    const float ay = apply.y + apply.h / 2;
    EXPECT_EQ(rest_on(x, ay), "Apply.");
    // Tab comes first here, so that Enter lands on Apply.
    tips = keys_and_rest({core::UiKey::name("Tab"), enter}, x, ay, 600);
    ASSERT_TRUE(app.active_theme);
    ASSERT_EQ(under(x, ay), 2u);
    EXPECT_EQ(std::count(tips.begin(), tips.begin() + 400 / 16, ""), 400 / 16);
    EXPECT_EQ(tips.back(), "Reset to Glimmerfen.");
}

// Between the card's top and the title the page shows the card as every dialog has it: its
// fill, its border and the accent strip along its top in the theme's shimmer, nothing more.
TEST_F(ThemePage, TheStripAboveTheTitleIsTheCardsOwn) {
    open();
    fx.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Enter)});  // Preview
    fx.frame(app);
    ASSERT_TRUE(app.preview_theme);
    // One more frame, so that the canvas compared below was drawn with the preview already in
    // place.
    fx.frame(app);
    const ui::Rect card = layout().card;
    const ui::Canvas& shot = app.frame_canvas;
    ui::Canvas bare(shot.width(), shot.height());
    // The reference card is drawn while the preview's colours are still the ones shown, with the
    // same size and scale, so equal pixels mean that the page added nothing.
    ui::draw_modal_card(bare, card, float(bare.width()), float(bare.height()), app.ui.scale);
    const float s = app.ui.scale;
    size_t differ = 0;
    // Compares the top 16 units of the card, 24 units in from either side to stay clear of its
    // corners. At scale 1 a card 400 wide gives 16 rows of 352 pixels.
    for (auto row = uint32_t(card.y); row < uint32_t(card.y + 16 * s); ++row)
        for (auto col = uint32_t(card.x + 24 * s); col < uint32_t(card.x + card.w - 24 * s); ++col)
            differ += shot.pixel(col, row) != bare.pixel(col, row);
    EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace kwz::app
