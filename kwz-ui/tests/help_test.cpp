// The help texts, the keyboard-shortcut page (geometry, scrolling, dragging, closing) and
// the tooltip bubble with its text tables.
#include <gtest/gtest.h>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/help.h"
#include "kwz-ui/src/shortcut_page.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

namespace in = core::input;
using core::NamedKey;
using help::HelpRow;

// The name must be one that the list contains, because the result of the search is dereferenced
// without a check for the end. The returned reference points into the vector passed in, so a
// temporary vector can only be used within the same statement, as the App and Library checks below
// do.
const help::HelpSection& section(const std::vector<help::HelpSection>& all, std::string_view name) {
    return *std::ranges::find(all, name, &help::HelpSection::name);
}

// Key text and description must both match exactly, but the row may stand anywhere in the section.
// Where the order matters, the tests index rows directly instead.
bool lists(const help::HelpSection& s, const HelpRow& row) { return std::ranges::find(s.rows, row) != s.rows.end(); }

TEST(HelpTexts, SectionsFromTheShortcutTable) {
    // The first flag adds the tag editing row under Library, and the second adds the Ctrl+Q row
    // under App. With both off, neither row may appear.
    const auto all = help::sections(false, false);
    std::vector<std::string> names;
    for (const auto& s : all) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Playback", "Library", "Visualizer", "App", "Mouse and touch"}));

    const auto& playback = section(all, "Playback");
    ASSERT_GE(playback.rows.size(), 5u);
    // Keys that share one action are merged into a single row joined by " / ", so Space and K give
    // one entry rather than two.
    EXPECT_EQ(playback.rows[0], (HelpRow{"Space / K", "Play or pause"}));
    EXPECT_EQ(playback.rows[1], (HelpRow{"Left / Ctrl+Left", "Back 5 seconds"}));
    EXPECT_EQ(playback.rows[2], (HelpRow{"Right / Ctrl+Right", "Forward 5 seconds"}));
    EXPECT_EQ(playback.rows[3], (HelpRow{"Shift+Left", "Back 30 seconds"}));
    EXPECT_TRUE(lists(playback, {"J", "Back 10 seconds"}));
    EXPECT_TRUE(lists(playback, {"Up / Ctrl+Up", "Volume up (5 points)"}));
    EXPECT_TRUE(lists(playback, {"Page Down", "Next chapter"}));

    const auto& app = section(all, "App");
    EXPECT_TRUE(lists(app, {"O / Ctrl+O", "Open a file"}));
    EXPECT_TRUE(lists(app, {"H / ?", "This page"}));
    EXPECT_FALSE(lists(app, {"Ctrl+Q", "Quit"}));
    EXPECT_TRUE(lists(section(help::sections(false, true), "App"), {"Ctrl+Q", "Quit"}));

    // Library: the generated rows first, then the fixed ones; E only with tag editing.
    const auto& library = section(all, "Library");
    EXPECT_EQ(library.rows[0], (HelpRow{"Q", "Show the queue"}));
    EXPECT_EQ(library.rows[1].keys, "B");
    EXPECT_EQ(library.rows[2].keys, "Ctrl+F");
    EXPECT_EQ(library.rows[3].keys, "1 - 9");
    EXPECT_FALSE(lists(library, {"E", "Edit the tags of the selected song or album"}));
    EXPECT_TRUE(lists(section(help::sections(true, false), "Library"), {"E", "Edit the tags of the selected song or album"}));
    // Enter twice: the merge looks only inside one section.
    EXPECT_TRUE(lists(library, {"Enter", "Play the selected item"}));
    EXPECT_TRUE(lists(section(all, "Visualizer"), {"Enter", "Start or stop the animation"}));
    EXPECT_EQ(section(all, "Mouse and touch").rows.size(), 7u);

    EXPECT_EQ(help::tips(false).size(), 5u);
    EXPECT_EQ(help::tips(true).back(), "Ctrl+Q quits (Cmd+Q on a Mac).");
}

TEST(HelpTexts, TooltipTables) {
    ui::ViewModel v;
    EXPECT_EQ(help::chrome_tooltip(0, v, false, 1).first, "Play. Carries on from where it stopped.");
    v.state = ui::PlaybackState::Playing;
    v.repeat = 2;
    // A tip is a pair of text and key hint. Control 0 is the same button as in the check above;
    // only the playback state has changed its wording.
    EXPECT_EQ(help::chrome_tooltip(0, v, false, 1), (help::Tip{"Pause. The track or video stops where it is.", "Space"}));
    EXPECT_EQ(help::chrome_tooltip(200, v, false, 1).second, "Space");  // past the table: as play / pause
    EXPECT_EQ(help::chrome_tooltip(13, v, false, 1).first, "Repeat one: this item plays again. Click to turn repeat off.");
    EXPECT_EQ(help::chrome_tooltip(15, v, true, 10).first, "Leave the visualizer and go back.");
    EXPECT_EQ(help::chrome_tooltip(17, v, false, 1).first, "Add what is playing to your favorites.");
    v.favorite = true;
    EXPECT_EQ(help::chrome_tooltip(17, v, false, 1).first, "Remove what is playing from your favorites.");
    EXPECT_EQ(help::rail_tooltip(11).second, "F1");
    // A rail index past the end falls back to entry 0, while the audio panel below returns no tip
    // at all for index 7.
    EXPECT_EQ(help::rail_tooltip(12), help::rail_tooltip(0));
    EXPECT_EQ(help::audio_panel_tooltip(6), (help::Tip{"Back to Settings.", "Esc / Backspace"}));
    EXPECT_EQ(help::audio_panel_tooltip(7), std::nullopt);

    const std::pair<std::string_view, std::string_view> buttons[] = {
        {"Done", "Close this dialog."},          {"Close", "Close this dialog."},
        {"Cancel", "Not now: nothing changes."}, {"Later", "Not now: nothing changes."},
        {"No thanks", "No, and do not ask again."}, {"Update now", "Update now."},
        {"Choose a theme…", "Choose a theme."},  {"Done and dusted", "Done and dusted."},
    };
    // Known labels are matched whole, so "Done and dusted" does not get the text for "Done". A
    // label with no text of its own becomes its own tip: a trailing ellipsis is dropped and a full
    // stop added.
    for (const auto& [label, text] : buttons) EXPECT_EQ(help::dialog_button_text(label), text) << label;
    // With no detail the title stands alone, without a full stop; otherwise ". " joins the two.
    EXPECT_EQ(help::dialog_row_text("Tooltips", ""), "Tooltips");
    EXPECT_EQ(help::dialog_row_text("Tooltips", "Explain the controls"), "Tooltips. Explain the controls");

    std::string compact;
    // The text arrives as separate words. A space goes before each one except the first and those
    // marked joined, which attach directly to the word before.
    for (const auto& w : help::about_text(true)) compact += (compact.empty() || w.joined ? "" : " ") + w.text;
    EXPECT_EQ(compact, "Please provide suggestions, requests & bug reports via X or GitHub!");
    EXPECT_EQ(help::about_text(false).size(), help::about_text(true).size() + 2);
}

// Each test starts with a fresh Ui in a 1280 x 720 window at scale 1, and the coordinates used in
// the tests depend on that size.
struct Page : ::testing::Test {
    Page() { ui.set_size(1280, 720, 1); }
    // Every event carries the same time, so nothing in these tests depends on time passing between
    // events.
    void send(const UiEvent& e) { ui.handle_event(e, 1'000'000, view); }
    void key(core::UiKey k, core::Modifiers m = {}) { send(in::KeyDown{false, m, std::move(k)}); }
    // The largest scroll offset: the height of all rows less the visible content height. It is
    // worked out anew on each call, so it follows a resize, and it is negative when the whole page
    // fits.
    float room() { return shortcut_page_rows(ui, {}).total - shortcut_page_geometry(ui).content.h; }
    Ui ui{true};
    ui::ViewModel view;
};

TEST_F(Page, Geometry) {
    PageGeometry g = shortcut_page_geometry(ui);
    // The card is 760 wide and centred, (1280 - 760) / 2 = 260, with 16 left above and below: 720
    // - 32 = 688. The content is inset by 28 on each side, 260 + 28 = 288 and 760 - 56 = 704.
    EXPECT_EQ((std::array{g.card.x, g.card.y, g.card.w, g.card.h}), (std::array{260.f, 16.f, 760.f, 688.f}));
    EXPECT_EQ((std::array{g.content.x, g.content.y, g.content.w, g.content.h}), (std::array{288.f, 80.f, 704.f, 584.f}));
    const PageRows rows = shortcut_page_rows(ui, {});
    EXPECT_EQ(rows.key_width, 230);
    EXPECT_EQ(rows.rows.back().kind, HelpPageRow::Kind::End);
    // The closing End row sits exactly at the total height, so the scroll range and the row
    // positions agree.
    EXPECT_EQ(rows.rows.back().y, rows.total);
    ui.set_size(500, 700, 1);
    g = shortcut_page_geometry(ui);
    EXPECT_EQ(g.margin, 16);
    // In a window narrower than the full card, the width follows the window: 500 - 24 = 476.
    EXPECT_EQ(g.card.w, 476);
    ui.set_size(800, 200, 1);
    g = shortcut_page_geometry(ui);
    // In a very low window the card takes the full height from y 0, giving up the 16 gaps.
    EXPECT_EQ(g.card.h, 200);
    EXPECT_EQ(g.card.y, 0);
}

TEST_F(Page, KeysScrollAndClose) {
    // A menu is opened first to show that opening the page closes it.
    ui.open_menu(std::vector<MenuItem>(1), 10, 10, std::nullopt);
    ui.toggle_shortcuts_page();
    // The values of page_state seen in these tests are 2 for open and at rest, 0 for pressed, 1
    // for dragging and 255 for closed.
    EXPECT_EQ(ui.page_state, 2);
    EXPECT_TRUE(ui.menus.empty());
    // The steps below need a page much longer than its visible part; on a short one, clamping
    // would cut them off early.
    ASSERT_GT(room(), 600);
    // A page step is the content height less 24, which keeps a little of the old view: 584 - 24 =
    // 560. Page Down from 48 therefore reaches 608, and Shift+Space comes back to 48.
    const float page = 584 - 24;
    struct Step {
        core::UiKey key;
        core::Modifiers mods;
        float scroll;
    };
    // The steps build on each other: scroll is the position after the key, starting from where the
    // previous step ended, so the order matters.
    const Step steps[] = {
        {core::UiKey::named(NamedKey::Down), {}, 48},
        {core::UiKey::name("PageDown"), {}, 48 + page},
        {core::UiKey::named(NamedKey::Space), {.shift = true}, 48},
        {core::UiKey::named(NamedKey::Up), {}, 0},
        {core::UiKey::named(NamedKey::Up), {}, 0},  // clamped at the top
        {core::UiKey::named(NamedKey::End), {}, room()},
        {core::UiKey::named(NamedKey::Space), {}, room()},  // clamped at the end
        {core::UiKey::named(NamedKey::Enter), {}, room()},  // does nothing
        {core::UiKey::character(U'h'), {.ctrl = true}, room()},  // Ctrl+H does not close
        {core::UiKey::named(NamedKey::Home), {}, 0},
    };
    for (const Step& s : steps) {
        key(s.key, s.mods);
        EXPECT_FLOAT_EQ(ui.page_scroll, s.scroll);
        EXPECT_EQ(ui.page_state, 2);
    }
    // The last step, Home, left the scroll at 0, so a wheel movement of 100 lands on exactly 100.
    send(in::Wheel{0, 100});
    EXPECT_EQ(ui.page_scroll, 100);
    key(core::UiKey::character(U'?'));
    EXPECT_EQ(ui.page_state, 255);
}

TEST_F(Page, DragsAndPresses) {
    ui.toggle_shortcuts_page();
    send(in::ButtonDown{in::Button::Left, 600, 400});
    EXPECT_EQ(ui.page_state, 0);
    send(in::PointerMoved{600, 394});  // 6 or less does not scroll
    EXPECT_EQ(ui.page_state, 0);
    EXPECT_EQ(ui.page_scroll, 0);
    send(in::PointerMoved{600, 300});
    EXPECT_EQ(ui.page_state, 1);
    // The scroll covers the whole way from the press, 400 - 300 = 100, without taking off the 6 of
    // slack. Moving the pointer up scrolls the page down.
    EXPECT_EQ(ui.page_scroll, 100);
    send(in::ButtonUp{in::Button::Left, 10, 10});  // a release anywhere ends the drag
    EXPECT_EQ(ui.page_state, 2);
    send(in::PointerMoved{600, 200});
    EXPECT_EQ(ui.page_scroll, 100);

    // The title band does nothing; the close button and presses outside the card close.
    send(in::ButtonDown{in::Button::Left, 400, 40});
    // At y 40 the press is inside the card, which starts at 16, but above the content, which
    // starts at 80.
    EXPECT_EQ(ui.page_state, 2);
    const Rect close = shortcut_page_geometry(ui).close;
    send(in::ButtonDown{in::Button::Left, close.x + 5, close.y + 5});
    EXPECT_EQ(ui.page_state, 255);
    ui.toggle_shortcuts_page();
    // Reopening starts at the top again, although the page was closed at 100.
    EXPECT_EQ(ui.page_scroll, 0);
    // x 100 is left of the card, whose edge is at 260.
    send(in::ButtonDown{in::Button::Left, 100, 300});
    EXPECT_EQ(ui.page_state, 255);

    // A resize re-clamps the scroll; a page that fits never scrolls.
    ui.toggle_shortcuts_page();
    key(core::UiKey::named(NamedKey::End));
    send(in::Resized{1280, 4000, 1});
    // At a height of 4000 room() may be negative, and the limit is then 0.
    EXPECT_EQ(ui.page_scroll, std::max(room(), 0.0f));
}

TEST(Tooltips, BubbleSizeAndPlace) {
    Ui ui(true);
    ui.set_size(1280, 720, 1);
    const Rect low{600, 690, 40, 20}, mid{600, 300, 40, 20};
    TooltipLayout one = layout_tooltip(ui, {"Mute the sound.", "M", mid}, 1280, 720);
    // One line is 16 + 18 = 34 high, with the hint adding no height. The bubble starts 10 below
    // its anchor: 300 + 20 + 10 = 330.
    EXPECT_EQ(one.bubble.h, 34);
    EXPECT_EQ(one.bubble.y, 330);
    // Two lines with a hint: the hint box goes under the text.
    const TooltipLayout two =
        layout_tooltip(ui, {"Choose the audio track and the subtitles. A switches audio.", "A / S", mid}, 300, 720);
    ASSERT_EQ(two.lines.size(), 2u);
    // Two lines take 16 + 2 * 18 = 52, and the hint row underneath adds 24.
    EXPECT_EQ(two.bubble.h, 76);
    EXPECT_LE(two.bubble.w, 300 - 24);
    // At the bottom of the window it opens above its anchor; too low for either, 8 from the top.
    one = layout_tooltip(ui, {"Mute the sound.", "M", low}, 1280, 720);
    // Below the anchor it would span 720 to 754, past the window's end at 720, so it goes above,
    // at 646.
    EXPECT_EQ(one.bubble.y, 690 - 10 - 34);
    one = layout_tooltip(ui, {"Mute the sound.", "M", {600, 10, 40, 20}}, 1280, 40);
    // Below would end at 74 in a window 40 high, and above would start at -34, so neither place
    // fits.
    EXPECT_EQ(one.bubble.y, 8);

    // A 300-character word run is cut into 140-character pieces before wrapping.
    const TooltipLayout cut = layout_tooltip(ui, {std::string(300, 'a'), "", mid}, 4000, 720);
    // 300 splits into 140 + 140 + 20. The empty hint adds no row, so the height is just 16 + 54 =
    // 70.
    EXPECT_EQ(cut.lines.size(), 3u);
    EXPECT_EQ(cut.lines[0], std::string(140, 'a'));
    EXPECT_EQ(cut.bubble.h, 16 + 18 * 3);
}

// True only when the two share some area. The comparisons are strict, so rectangles that merely
// touch along an edge do not count.
bool covers(const Rect& a, const Rect& b) {
    return std::min(a.x + a.w, b.x + b.w) > std::max(a.x, b.x) && std::min(a.y + a.h, b.y + b.h) > std::max(a.y, b.y);
}

// A bubble stays off the controls beside the one it describes: the audio panel's crossfade
// switch keeps the Length slider and value clear, a dialog's last row keeps its buttons
// clear; with nothing beside the anchor it stays where it always was.
TEST(Tooltips, BubblesKeepOffTheNeighbouringControls) {
    Ui ui(true);
    ui.set_size(1280, 720, 1);
    ui.open_audio_panel();
    ui.audio_panel = audio_panel::open;
    ui::ViewModel v;
    v.audio_settings = {true, true, player::LevelMode::Track, 6, -14};
    ui.panel_tooltip_key = 1000;
    ui.now = 450'000;
    const audio_panel::Layout panel = audio_panel::layout(ui);
    for (uint8_t row = 0; row < 6; ++row) {
        ui.audio_panel_hover = row;
        const auto tip = overlay_tooltip(ui, v);
        ASSERT_TRUE(tip) << int(row);
        const Rect bubble = layout_tooltip(ui, *tip, 1280, 720).bubble;
        for (const audio_panel::Control& c : panel.controls) {
            // The hovered row's own controls are skipped, since only the other rows have to stay
            // clear.
            if (c.kind == row) continue;
            EXPECT_FALSE(covers(bubble, c.control)) << "row " << int(row) << " covers row " << int(c.kind);
        }
    }

    ui::ServicesPanel theme;
    theme.title = "Theme";
    for (const char* name : {"Night", "Dawn", "Paper", "High contrast"}) theme.switches.push_back({name, "A theme.", false});
    theme.buttons = {{"Cancel", false, true}, {"Apply", true, true}};
    v.services_panel = theme;
    // The audio panel is closed so that the overlay tip now comes from the dialog.
    ui.audio_panel = audio_panel::closed;
    // This layout is made from the same panel that the view model holds, so its rectangles match
    // the dialog the tips describe.
    const dialog::Layout d = dialog::layout(ui, theme);
    for (size_t row = 0; row < theme.switches.size(); ++row) {
        ui.dialog_hover = DialogTarget{0, uint8_t(row)};
        const auto tip = overlay_tooltip(ui, v);
        ASSERT_TRUE(tip);
        const Rect bubble = layout_tooltip(ui, *tip, 1280, 720).bubble;
        for (const Rect& b : d.buttons) EXPECT_FALSE(covers(bubble, b)) << "row " << row;
        for (size_t other = 0; other < d.rows.size(); ++other) {
            if (other == row) continue;
            EXPECT_FALSE(covers(bubble, d.rows[other])) << "row " << row << " covers row " << other;
        }
    }

    const Rect mid{600, 300, 40, 20};
    // The neighbours are above and to the left of the anchor. The usual place below is free, so
    // the bubble stays at 330.
    const Tooltip alone{"Mute the sound.", "M", mid, {{600, 260, 40, 20}, {500, 300, 40, 20}}};
    EXPECT_EQ(layout_tooltip(ui, alone, 1280, 720).bubble.y, 330);
}

TEST(Tooltips, ChromeTooltipWaitsAndStaysOff) {
    Ui ui(true);
    ui.set_size(1280, 720, 1);
    ui::ViewModel v;
    v.state = ui::PlaybackState::Paused;
    v.volume = 0.5f;
    const ChromeLayout layout = player_chrome::layout(ui, v);
    ui.keyboard_mode = true;
    ui.chrome_focus = region::mute;
    ui.chrome_focus_since = 0;
    // Focus began at 0 and the tip is due after 450'000, so this is the last moment without one.
    ui.now = 449'999;
    EXPECT_EQ(chrome_tooltip(ui, v, layout), std::nullopt);
    ui.now = 450'000;
    const auto tip = chrome_tooltip(ui, v, layout);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Mute the sound.");
    EXPECT_EQ(tip->anchor.x, layout.find(region::mute)->rect.x);
    ui.chrome_visibility = 0.49f;
    EXPECT_EQ(chrome_tooltip(ui, v, layout), std::nullopt);
    // Each condition is put back before the next is changed, so every missing tip has a single
    // cause.
    ui.chrome_visibility = 1;
    ui.tooltips_enabled = false;
    EXPECT_EQ(chrome_tooltip(ui, v, layout), std::nullopt);
    ui.tooltips_enabled = true;
    // Out of keyboard mode the hovered control decides the tip instead of the focused one. The 50%
    // comes from the volume of 0.5 set above.
    ui.keyboard_mode = false;
    ui.chrome_hover = PointerHit::of(PointerHit::Kind::VolumeSlider);
    EXPECT_EQ(chrome_tooltip(ui, v, layout)->text, "Volume 50%. Drag it, scroll over it, or use Up and Down.");
    // An open menu holds back the tip even though the hover has not changed.
    ui.open_menu(std::vector<MenuItem>(1), 10, 10, std::nullopt);
    EXPECT_EQ(chrome_tooltip(ui, v, layout), std::nullopt);
}

}  // namespace
}  // namespace kwz::ui
