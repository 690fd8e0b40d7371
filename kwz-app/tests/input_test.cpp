// Keys and pointer presses through the application's input step into the playing item.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "kwz-ui/src/chrome.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;
namespace in = core::input;

// A player already playing a 20-second tone, so each test has an item to pause and seek. The
// fixture is declared before the app and so outlives it.
struct Driven {
    Fixture f;
    App app = make_app();

    Driven() {
        // Stored before the first frame, since that frame reads it; without it the app starts as
        // on a first run, with the library open over the player.
        f.store("settings/setup", "kwz-setup 1\nface=player\nfolders=todo\n");
        write_sine_wav(f.file("tone.wav"), 20);
        f.frame(app);
        f.play(app, f.file("tone.wav"));
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
        EXPECT_FALSE(app.ui.library_open);
    }
    // Queues one key and runs one frame, so its effect on the app shows on return. A change of
    // playback state can take more frames, hence run_until in the tests.
    void key(core::UiKey k, core::Modifiers mods = {}) {
        f.host->input.push(in::KeyDown{false, mods, std::move(k)});
        f.frame(app);
    }
    void click(float x, float y) {
        f.host->input.push(in::PointerMoved{x, y});
        f.host->input.push(in::ButtonDown{in::Button::Left, x, y});
        f.host->input.push(in::ButtonUp{in::Button::Left, x, y});
        f.frame(app);
    }
    // Laid out anew from the present ui and view at each call. The kind must be in that layout, as
    // the result of find is dereferenced unchecked.
    ui::Rect region(uint8_t kind) { return ui::player_chrome::layout(app.ui, app.view).find(kind)->rect; }
    void click_region(uint8_t kind) {
        const ui::Rect r = region(kind);
        click(r.x + r.w / 2, r.y + r.h / 2);
    }
    // In microseconds; an item must be open.
    int64_t seek_target() { return app.session->item()->borrow()->seek_target; }
};

TEST(AppInput, KeysDriveThePlayer) {
    Driven d;
    d.key(core::UiKey::character(U'm'));
    EXPECT_TRUE(d.app.muted);
    d.key(core::UiKey::named(core::NamedKey::Up));
    // Up at full volume stays at 1.0 and lifts the mute, so one step Down gives 1.0 - 0.05 = 0.95.
    EXPECT_FALSE(d.app.muted);
    d.key(core::UiKey::named(core::NamedKey::Down));
    EXPECT_FLOAT_EQ(d.app.volume, 0.95f);
    d.key(core::UiKey::character(U']'));
    EXPECT_EQ(d.app.speed, 1.25);
    d.key(core::UiKey::character(U'\\'));
    EXPECT_EQ(d.app.speed, 1.0);
    d.key(core::UiKey::character(U'l'));
    // A lower bound, as the ten-second jump starts from a position that playback has already
    // moved.
    EXPECT_GE(d.seek_target(), 10'000'000);
    d.key(core::UiKey::named(core::NamedKey::Home));
    EXPECT_EQ(d.seek_target(), 0);
    d.key(core::UiKey::character(U'f'));
    EXPECT_EQ(d.f.host->fullscreen_request, true);
    d.key(core::UiKey::character(U'o'));
    ASSERT_EQ(d.app.host_requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<host::request::OpenFiles>(d.app.host_requests[0]));
    d.key(core::UiKey::named(core::NamedKey::Space));
    EXPECT_TRUE(d.f.run_until(d.app, PlaybackState::Paused, 3));
    d.key(core::UiKey::character(U'k'));
    EXPECT_TRUE(d.f.run_until(d.app, PlaybackState::Playing));
}

// A video picture is drawn by the library on its Now playing page only: elsewhere a new one
// alone sends no frame.
TEST(AppInput, LibraryPagesRedrawForAPictureOnlyWhereTheyShowIt) {
    Driven d;
    // Paused, so that playback itself causes no frames and the count can settle.
    d.key(core::UiKey::named(core::NamedKey::Space));
    ASSERT_TRUE(d.f.run_until(d.app, PlaybackState::Paused, 3));
    d.app.ui.set_library_open(true);
    for (const uint8_t page : {ui::page::albums, ui::page::now_playing}) {
        d.app.ui.show_page(page);
        d.f.run(d.app, 2s);
        const uint64_t settled = d.f.host->frames_presented;
        d.f.run(d.app, 200ms);
        ASSERT_EQ(d.f.host->frames_presented, settled);
        d.f.host->picture = core::RgbaImage{std::vector<uint8_t>(4 * 4 * 4, 0xff), 0, d.app.drawn_serial + 1, 4, 4, {}};
        d.f.frame(d.app);
        // The comparison adds 0 on the albums page and 1 on the now playing page.
        EXPECT_EQ(d.f.host->frames_presented, settled + (page == ui::page::now_playing)) << int(page);
    }
}

TEST(AppInput, PointerDrivesThePlayer) {
    Driven d;
    d.click_region(ui::region::mute);
    EXPECT_TRUE(d.app.muted);
    d.click_region(ui::region::forward);
    EXPECT_GE(d.seek_target(), 10'000'000);
    const ui::ChromeLayout l = ui::player_chrome::layout(d.app.ui, d.app.view);
    d.click(l.seek_track.x + l.seek_track.w / 4, l.seek_hit.y + 10);
    // A quarter of the 20-second tone.
    EXPECT_EQ(d.seek_target(), 5'000'000);
    d.click(l.volume_track.x + l.volume_track.w / 2, l.volume_hit->y + 10);
    EXPECT_FLOAT_EQ(d.app.volume, 0.5f);
    // The first click muted the player; setting a volume lifts that.
    EXPECT_FALSE(d.app.muted);
    d.click_region(ui::region::previous);  // one entry: back to the start
    EXPECT_EQ(d.seek_target(), 0);
    d.click_region(ui::region::fullscreen);
    EXPECT_EQ(d.f.host->fullscreen_request, true);
    d.click_region(ui::region::library);
    EXPECT_TRUE(d.app.ui.library_open);
    // Closed again so that the next click meets the player's controls.
    d.app.ui.set_library_open(false);
    d.click_region(ui::region::play_pause);
    EXPECT_TRUE(d.f.run_until(d.app, PlaybackState::Paused, 3));
}

}  // namespace
}  // namespace kwz::app
