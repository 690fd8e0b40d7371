// The player chrome's layout and the player view's input handling.
#include <gtest/gtest.h>

#include <functional>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::PlaybackState;
using ui::UiCommand;
namespace in = core::input;

ui::ViewModel playing_view() {
    ui::ViewModel v;
    v.state = PlaybackState::Playing;
    v.duration = 100'000'000;
    v.has_next = true;
    v.can_quit = true;
    return v;
}

std::vector<uint8_t> kinds(const ChromeLayout& l) {
    std::vector<uint8_t> out;
    for (const auto& r : l.regions) out.push_back(r.kind);
    return out;
}

TEST(ChromeLayout, Breakpoints) {
    struct Case {
        uint32_t width;
        float scale;
        size_t regions;
        bool volume;
    };
    const Case cases[] = {
        {599, 1, 12, false}, {600, 1, 10, false}, {679, 1, 10, false}, {680, 1, 12, false}, {759, 1, 12, false},
        {760, 1, 12, true},  {879, 1, 12, true},  {880, 1, 14, true},  {1198, 2, 12, false}, {1760, 2, 14, true},
    };
    for (const Case& c : cases) {
        Ui ui(false);
        ui.set_size(c.width, 720, c.scale);
        const ChromeLayout l = player_chrome::layout(ui, playing_view());
        EXPECT_EQ(l.regions.size(), c.regions) << c.width << " at " << c.scale;
        EXPECT_EQ(l.volume_hit.has_value(), c.volume) << c.width;
    }

    Ui ui(false);
    ui.set_size(599, 720, 1);
    const ChromeLayout narrow = player_chrome::layout(ui, playing_view());
    EXPECT_EQ(kinds(narrow), (std::vector<uint8_t>{10, 1, 0, 2, 11, 3, 16, 6, 5, 4, 7, 8}));
    const Rect speed = narrow.find(region::speed)->rect;
    EXPECT_EQ(speed.w, 60);
    EXPECT_EQ(speed.h, 36);
    EXPECT_EQ(narrow.find(region::mute)->rect.w, 44);
    EXPECT_EQ(narrow.seek_track.y, 720 - 150);

    ui.set_size(1280, 720, 1);
    const ChromeLayout wide = player_chrome::layout(ui, playing_view());
    EXPECT_EQ(kinds(wide), (std::vector<uint8_t>{10, 1, 0, 2, 11, 3, 8, 7, 5, 6, 13, 12, 16, 4}));
    EXPECT_EQ(wide.find(region::speed)->rect.x, 1260 - 326);
    EXPECT_EQ(wide.find(region::mute)->rect.x, 58 + 88 + 38 + 42);
    EXPECT_EQ(wide.time_x, 226 + 136);

    // The card, and the one region of the idle state.
    ui.set_size(300, 600, 1);
    EXPECT_EQ(player_chrome::layout(ui, playing_view()).card.w, 260);
    ui.set_size(600, 300, 1);
    ui::ViewModel idle;
    const ChromeLayout l = player_chrome::layout(ui, idle);
    EXPECT_EQ(l.card.w, 560);
    EXPECT_EQ(l.card.h, 260);
    EXPECT_EQ(kinds(l), (std::vector<uint8_t>{region::choose_file}));
}

// A Ui over a 1280 x 720 window and helpers that feed it events.
struct Player {
    Player() { ui.set_size(1280, 720, 1); }
    std::vector<UiCommand> send(const UiEvent& e) { return ui.handle_event(e, now, view); }
    std::vector<UiCommand> key(core::UiKey k, core::Modifiers m = {}, bool repeat = false) {
        return send(in::KeyDown{repeat, m, std::move(k)});
    }
    std::vector<UiCommand> click(float x, float y) {
        auto out = send(in::ButtonDown{in::Button::Left, x, y});
        auto up = send(in::ButtonUp{in::Button::Left, x, y});
        out.insert(out.end(), up.begin(), up.end());
        return out;
    }
    Rect region_rect(uint8_t kind) { return player_chrome::layout(ui, view).find(kind)->rect; }

    Ui ui{false};
    ui::ViewModel view = playing_view();
    int64_t now = 1'000'000;
};

TEST(PlayerInput, KeysRepeatOnlyForSteps) {
    Player p;
    const auto space = core::UiKey::named(core::NamedKey::Space);
    EXPECT_EQ(p.key(space), (std::vector{UiCommand::of(Command::PlayPause)}));
    EXPECT_TRUE(p.key(space, {}, true).empty());
    EXPECT_EQ(p.key(core::UiKey::named(core::NamedKey::Right), {}, true),
              (std::vector{UiCommand::with_ms(Command::SeekBy, 5000)}));
    EXPECT_EQ(p.key(core::UiKey::character(U'.'), {}, true), (std::vector{UiCommand::with_step(Command::FrameStep, 1)}));

    // Escape leaves full screen only when a window is full screen and no control is focused.
    const auto escape = core::UiKey::named(core::NamedKey::Escape);
    EXPECT_TRUE(p.key(escape).empty());
    p.view.fullscreen = true;
    EXPECT_EQ(p.key(escape), (std::vector{UiCommand::of(Command::ToggleFullscreen)}));

    // A bound quit key does nothing where the host does not allow quitting.
    EXPECT_EQ(p.key(core::UiKey::character(U'q'), {.ctrl = true}), (std::vector{UiCommand::of(Command::Quit)}));
    p.view.can_quit = false;
    EXPECT_TRUE(p.key(core::UiKey::character(U'q'), {.ctrl = true}).empty());

    // Enter with nothing open and no focused control asks for a file.
    p.view = ui::ViewModel{};
    EXPECT_EQ(p.key(core::UiKey::named(core::NamedKey::Enter)), (std::vector{UiCommand::of(Command::OpenFiles)}));
}

TEST(PlayerInput, TabWalksTheControls) {
    Player p;
    const auto tab = core::UiKey::name("Tab");
    p.key(tab);
    EXPECT_EQ(p.ui.chrome_focus, region::previous);
    p.key(tab);
    EXPECT_EQ(p.ui.chrome_focus, region::back);
    EXPECT_EQ(p.key(core::UiKey::named(core::NamedKey::Enter)), (std::vector{UiCommand::with_ms(Command::SeekBy, -10000)}));
    p.ui.chrome_focus.reset();
    p.key(tab, {.shift = true});
    EXPECT_EQ(p.ui.chrome_focus, region::fullscreen);
    p.key(tab);
    EXPECT_EQ(p.ui.chrome_focus, std::nullopt);
    p.key(tab);
    EXPECT_EQ(p.ui.chrome_focus, region::previous);
}

TEST(PlayerInput, WheelStepsByNotches) {
    Player p;
    const Rect seek = player_chrome::layout(p.ui, p.view).seek_hit;
    p.send(in::PointerMoved{seek.x + 100, seek.y + 5});
    EXPECT_EQ(p.send(in::Wheel{0, -100}), (std::vector(2, UiCommand::with_ms(Command::SeekBy, 5000))));
    EXPECT_EQ(p.ui.wheel_accumulator, -20);
    EXPECT_EQ(p.send(in::Wheel{0, -20}), (std::vector{UiCommand::with_ms(Command::SeekBy, 5000)}));
    p.send(in::PointerMoved{600, 300});
    EXPECT_EQ(p.send(in::Wheel{0, 40}), (std::vector{UiCommand::with_step(Command::VolumeStep, -5)}));
    p.view.state = PlaybackState::Idle;
    EXPECT_TRUE(p.send(in::Wheel{0, 80}).empty());
}

TEST(PlayerInput, ClicksOnThePicture) {
    Player p;
    const auto pause = UiCommand::of(Command::PlayPause), full = UiCommand::of(Command::ToggleFullscreen);
    EXPECT_EQ(p.click(640, 300), (std::vector{pause}));
    p.now += 300'000;
    EXPECT_EQ(p.click(644, 302), (std::vector{pause, full}));
    p.now += 200'000;
    EXPECT_EQ(p.click(640, 300), (std::vector{pause}));  // a new pair starts
    p.now += 5'000'000;
    EXPECT_EQ(p.click(640, 300), (std::vector{pause}));

    // In a narrow window with the controls faded out, a click only brings them back.
    p.ui.set_size(500, 400, 1);
    p.ui.chrome_visibility = 0.2f;
    p.now += 1'000'000;
    EXPECT_TRUE(p.click(250, 100).empty());
    EXPECT_EQ(p.ui.last_activity, p.now);
}

TEST(PlayerInput, ButtonsActOnReleaseOverThePressedRegion) {
    Player p;
    const Rect mute = p.region_rect(region::mute), open = p.region_rect(region::open);
    EXPECT_EQ(p.click(mute.x + 5, mute.y + 5), (std::vector{UiCommand::of(Command::ToggleMute)}));
    EXPECT_TRUE(p.send(in::ButtonDown{in::Button::Left, mute.x + 5, mute.y + 5}).empty());
    EXPECT_TRUE(p.send(in::ButtonUp{in::Button::Left, open.x + 5, open.y + 5}).empty());
    EXPECT_EQ(p.click(open.x + 5, open.y + 5), (std::vector{UiCommand::of(Command::OpenFiles)}));

    const Rect next = p.region_rect(region::next);
    p.view.has_next = false;
    EXPECT_TRUE(p.click(next.x + 5, next.y + 5).empty());

    // An invisible chrome takes no hits: the click lands on the picture.
    p.ui.chrome_visibility = 0.3f;
    EXPECT_EQ(p.click(mute.x + 5, mute.y + 5), (std::vector{UiCommand::of(Command::PlayPause)}));
}

TEST(PlayerInput, SeekDragSendsAtMostOneSeekPer180ms) {
    Player p;
    const ChromeLayout l = player_chrome::layout(p.ui, p.view);
    const float y = l.seek_hit.y + 10, x0 = l.seek_track.x;
    auto at = [&](float f) { return UiCommand::with_float(Command::SeekToFraction, f); };
    EXPECT_EQ(p.send(in::ButtonDown{in::Button::Left, x0 + l.seek_track.w / 4, y}), (std::vector{at(0.25f)}));
    p.now += 100'000;
    EXPECT_TRUE(p.send(in::PointerMoved{x0 + l.seek_track.w / 2, y}).empty());
    EXPECT_EQ(p.ui.seek_drag, 0.5f);
    p.now += 80'000;
    EXPECT_EQ(p.send(in::PointerMoved{x0 - 50, y}), (std::vector{at(0.0f)}));
    p.now += 10'000;
    EXPECT_EQ(p.send(in::ButtonUp{in::Button::Left, x0 + l.seek_track.w, y}), (std::vector{at(1.0f)}));
    EXPECT_EQ(p.ui.chrome_drag, ChromeDrag::None);
    EXPECT_EQ(p.ui.seek_drag, std::nullopt);

    // Without a duration a press on the bar does nothing at all.
    p.view.duration.reset();
    EXPECT_TRUE(p.click(x0 + 40, y).empty());
}

// After a seek drag the time preview and the hover follow the pointer from where it was let
// go: on the bar the preview shows the time there, off the bar there is none, and the bar's
// tooltip shows only once the pointer rests on it again.
TEST(PlayerInput, ASeekDragLeavesNoPreviewBehind) {
    struct Case {
        const char* name;
        float release_x_fraction, release_dy;
        std::optional<float> preview;
        PointerHit::Kind hover;
    };
    const Case cases[] = {
        {"on the bar", 0.75f, 0, 0.75f, PointerHit::Kind::SeekBar},
        {"above the bar", 0.75f, -200, std::nullopt, PointerHit::Kind::Nothing},
    };
    for (const Case& c : cases) {
        Player p;
        const ChromeLayout l = player_chrome::layout(p.ui, p.view);
        const float y = l.seek_hit.y + 10, x0 = l.seek_track.x, w = l.seek_track.w;
        p.send(in::PointerMoved{x0 + w / 4, y});
        EXPECT_EQ(p.ui.seek_hover, 0.25f) << c.name;
        p.send(in::ButtonDown{in::Button::Left, x0 + w / 4, y});
        p.now += 1'000'000;
        p.send(in::PointerMoved{x0 + w * c.release_x_fraction, y + c.release_dy});
        p.send(in::ButtonUp{in::Button::Left, x0 + w * c.release_x_fraction, y + c.release_dy});
        EXPECT_EQ(p.ui.seek_hover, c.preview) << c.name;
        EXPECT_EQ(p.ui.chrome_hover.kind, c.hover) << c.name;
        // The bar's tooltip waits for the pointer to rest after the drag.
        p.ui.now = p.now + 100'000;
        EXPECT_FALSE(chrome_tooltip(p.ui, p.view, l)) << c.name;
        p.ui.now = p.now + 1'000'000;
        EXPECT_EQ(chrome_tooltip(p.ui, p.view, l).has_value(), c.hover == PointerHit::Kind::SeekBar) << c.name;
    }
}

// A dialog, the audio panel or the shortcut page over the bar hides the control's tooltip, and
// the control is not hovered any more once the pointer has moved over the overlay.
TEST(PlayerInput, OverlaysClearTheChromeTooltip) {
    struct Case {
        const char* name;
        std::function<void(Player&)> open, close;
    };
    const Case cases[] = {
        {"dialog", [](Player& p) { p.view.services_panel = ui::ServicesPanel{}; },
         [](Player& p) { p.view.services_panel.reset(); }},
        {"audio panel", [](Player& p) { p.ui.open_audio_panel(); }, [](Player& p) { p.ui.audio_panel = audio_panel::closed; }},
        {"shortcut page", [](Player& p) { p.ui.toggle_shortcuts_page(); }, [](Player& p) { p.ui.toggle_shortcuts_page(); }},
    };
    for (const Case& c : cases) {
        Player p;
        const Rect mute = p.region_rect(region::mute);
        p.send(in::PointerMoved{mute.x + 5, mute.y + 5});
        const auto tip = [&] {
            p.now += 500'000;
            p.ui.now = p.now;
            return chrome_tooltip(p.ui, p.view, player_chrome::layout(p.ui, p.view));
        };
        ASSERT_TRUE(tip()) << c.name;
        c.open(p);
        EXPECT_FALSE(tip()) << c.name;
        p.send(in::PointerMoved{640, 200});
        c.close(p);
        EXPECT_EQ(p.ui.chrome_hover.kind, PointerHit::Kind::Nothing) << c.name;
        EXPECT_FALSE(tip()) << c.name;
    }
}

// A resize moves the controls under a resting pointer: none is hovered and no tooltip shows
// until the pointer moves again.
TEST(PlayerInput, AResizeForgetsTheHoveredControl) {
    Player p;
    const auto tip = [&] {
        p.now += 500'000;
        p.ui.now = p.now;
        return chrome_tooltip(p.ui, p.view, player_chrome::layout(p.ui, p.view));
    };
    const Rect mute = p.region_rect(region::mute);
    p.send(in::PointerMoved{mute.x + 5, mute.y + 5});
    ASSERT_TRUE(tip());
    p.send(in::Resized{900, 600, 1});
    const Rect moved = p.region_rect(region::mute);
    ASSERT_NE(moved, mute);
    EXPECT_EQ(p.ui.chrome_hover.kind, PointerHit::Kind::Nothing);
    EXPECT_FALSE(tip());
    p.send(in::PointerMoved{moved.x + 5, moved.y + 5});
    EXPECT_EQ(tip()->text, "Mute the sound.");
}

// A failed item has no bar: its places take no clicks, no Tab focus and show no tooltip,
// while keys and the menu still work.
TEST(PlayerInput, AFailedItemHasNoChrome) {
    Player p;
    const Rect mute = p.region_rect(region::mute);
    p.view.state = PlaybackState::Failed;
    p.send(in::PointerMoved{mute.x + 2, mute.y + 2});
    EXPECT_EQ(p.ui.chrome_hover.kind, PointerHit::Kind::Nothing);
    for (const auto& c : p.click(mute.x + 2, mute.y + 2)) EXPECT_NE(c.command(), Command::ToggleMute);
    p.key(core::UiKey::name("Tab"));
    EXPECT_FALSE(p.ui.chrome_focus);
    p.now += 1'000'000;
    p.ui.now = p.now;
    EXPECT_FALSE(chrome_tooltip(p.ui, p.view, player_chrome::layout(p.ui, p.view)));
    EXPECT_EQ(p.key(core::UiKey::character(U'm')), (std::vector{UiCommand::of(Command::ToggleMute)}));
    p.send(in::ButtonDown{in::Button::Right, 300, 300});
    EXPECT_TRUE(p.ui.menu_open());
}

TEST(PlayerInput, ADialogTakesEveryEvent) {
    Player p;
    p.view.services_panel = ui::ServicesPanel{};
    EXPECT_TRUE(p.key(core::UiKey::named(core::NamedKey::Space)).empty());
    EXPECT_TRUE(p.send(in::Resized{800, 600, 1}).empty());
    EXPECT_EQ(p.ui.width, 800u);  // a resize still reaches the window size
    EXPECT_TRUE(p.ui.dialog_shown);
}

}  // namespace
}  // namespace kwz::ui
