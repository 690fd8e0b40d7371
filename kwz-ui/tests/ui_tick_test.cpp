// The UI record's size rules, the per-frame timers and the status toast.
#include <gtest/gtest.h>

#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

ui::ViewModel in_state(PlaybackState s) {
    ui::ViewModel v;
    v.state = s;
    return v;
}

TEST(UiRecord, NewAndResized) {
    Ui ui(false);
    EXPECT_EQ(ui.width, 1280u);
    EXPECT_EQ(ui.height, 720u);
    EXPECT_EQ(ui.scale, 1.0f);
    EXPECT_EQ(ui.chrome_visibility, 1.0f);
    EXPECT_EQ(ui.page_state, 255);
    EXPECT_EQ(ui.audio_panel, 2);
    EXPECT_TRUE(ui.tooltips_enabled);
    EXPECT_TRUE(ui.needs_redraw);

    ui.set_size(0, 0, 0.3f);
    EXPECT_EQ(ui.width, 1u);
    EXPECT_EQ(ui.height, 1u);
    EXPECT_EQ(ui.scale, 0.5f);
    ui.menus.resize(1);
    ui.set_size(0, 0, 0.3f);  // nothing changed: the menu stays
    EXPECT_TRUE(ui.menu_open());
    ui.set_size(0, 0, 1.0f);
    EXPECT_FALSE(ui.menu_open());
}

// Ticks every 16.7 ms from `from` up to `to`; gives how many asked for a frame.
int ticks(Ui& ui, const ui::ViewModel& view, int64_t from, int64_t to) {
    int frames = 0;
    for (int64_t t = from; t <= to; t += 16'700) frames += ui.tick(t, view);
    return frames;
}

TEST(UiTimers, ControlsFadeInAndOut) {
    const auto playing = in_state(PlaybackState::Playing), paused = in_state(PlaybackState::Paused);
    Ui ui(false);
    ui.tick(0, playing);  // playback starts: the countdown starts afresh
    EXPECT_EQ(ui.last_activity, 0);
    ui.tick(10'000'000, playing);  // one long pause: at most a 200 ms step
    EXPECT_FLOAT_EQ(ui.chrome_visibility, 0.5f);
    ui.tick(10'200'000, playing);
    EXPECT_EQ(ui.chrome_visibility, 0.0f);

    // From hidden, paused: 13 frames of 16.7 ms give 0.987, the 14th reaches 1.
    int64_t t = 10'200'000;
    for (int i = 0; i < 13; ++i) ui.tick(t += 16'700, paused);
    EXPECT_NEAR(ui.chrome_visibility, 0.987f, 0.001f);
    ui.tick(t += 16'700, paused);
    EXPECT_EQ(ui.chrome_visibility, 1.0f);

    // While paused the controls never hide; playing, they go 2.5 s after the last movement
    // and take 400 ms to fade.
    ticks(ui, paused, t, t + 5'000'000);
    EXPECT_EQ(ui.chrome_visibility, 1.0f);
    t += 5'000'000;
    ui.tick(t, playing);
    EXPECT_EQ(ui.last_activity, t);
    ticks(ui, playing, t, t + 2'490'000);
    EXPECT_EQ(ui.chrome_visibility, 1.0f);
    ticks(ui, playing, t + 2'500'000, t + 2'700'000);
    EXPECT_GT(ui.chrome_visibility, 0.4f);
    ticks(ui, playing, t + 2'710'000, t + 2'950'000);
    EXPECT_EQ(ui.chrome_visibility, 0.0f);

    Ui reduced(true);
    reduced.tick(0, playing);
    reduced.tick(2'600'000, playing);
    EXPECT_EQ(reduced.chrome_visibility, 0.0f);
}

TEST(UiTimers, StatusExpiresAfter1400ms) {
    const auto paused = in_state(PlaybackState::Paused);
    Ui ui(false);
    ui.tick(0, paused);
    ui.set_status("Volume 80%", 1'000'000);
    EXPECT_EQ(ui.status_deadline, 2'400'000);
    EXPECT_TRUE(ui.tick(1'016'000, paused));  // the new message asks for a frame; its time runs from it
    EXPECT_FALSE(ui.tick(2'415'000, paused));
    EXPECT_TRUE(ui.tick(2'416'000, paused));
    EXPECT_FALSE(ui.status);
}

// A status stands its reading time: 1.4 s at the least, and a second for each 15 characters
// (not bytes) a sentence has beyond "Volume 80 %"; counted from the frame that first shows it,
// as the frame it was set in may be slow to show it (a save waiting on the disk).
TEST(UiTimers, AStatusStandsItsReadingTimeFromTheFrameThatShowsIt) {
    const auto paused = in_state(PlaybackState::Paused);
    const struct {
        std::string_view text;
        int64_t stands;
    } cases[] = {
        {"Volume 80 %", 1'400'000},
        {"Made no playlist: none of the 2 entries is a library track.", 4'600'000},
        {"Made playlist Mixed Two. Left out 2 entries that aren't library tracks.", 5'400'000},
        {"Made playlist \u6e2f\u306e\u671d\u3068\u591c\u306e\u6b4c. Left out 2 entries that aren't library tracks.",
         5'266'667},
        {"Couldn't save the tags of a.flac (another program is saving this file right now). Try again once the other "
         "program has finished.",
         9'200'000},
    };
    for (const auto& c : cases) {
        Ui ui(false);
        ui.tick(0, paused);
        ui.set_status(std::string(c.text), 1'000'000);
        ui.tick(1'600'000, paused);  // the first frame to show it
        ui.tick(1'600'000 + c.stands - 1'000, paused);
        EXPECT_EQ(ui.status, c.text);
        ui.tick(1'600'000 + c.stands + 1'000, paused);
        EXPECT_FALSE(ui.status) << c.text;
    }
}

TEST(UiTimers, HoverRunsOutWithOneFrame) {
    const auto paused = in_state(PlaybackState::Paused);
    Ui ui(false);
    ui.tick(0, paused);
    ui.chrome_hover = PointerHit::on_region(3);
    ui.chrome_hover_since = 0;
    EXPECT_EQ(ticks(ui, paused, 16'700, 2'000'000), 1);
    ui.tooltips_enabled = false;
    ui.chrome_hover_since = 2'000'000;
    EXPECT_EQ(ticks(ui, paused, 2'016'700, 3'000'000), 0);

    // Panel keys: the first dialog button in keyboard mode is 100; a hovered Back button 99.
    ui::ViewModel dialog = paused;
    dialog.services_panel = ui::ServicesPanel{};
    dialog.services_panel->switches.resize(3);
    Ui keys(false);
    keys.keyboard_mode = true;
    keys.dialog_focus = 3;
    keys.tick(0, dialog);
    EXPECT_EQ(keys.panel_tooltip_key, 100u);
    keys.keyboard_mode = false;
    keys.dialog_hover = DialogTarget{2, 0};
    keys.tick(10, dialog);
    EXPECT_EQ(keys.panel_tooltip_key, 99u);
}

TEST(StatusToast, SizeAndFade) {
    // The toast's outline row at the window's middle column marks its top edge.
    auto top_edge = [](const std::string& text, int64_t now) {
        Ui ui(false);
        ui.set_status(text, 0);
        ui.now = now;
        Canvas canvas(1280, 720);
        draw_status_toast(ui, canvas, 500, 1, 1280);
        for (uint32_t y = 0; y < 720; ++y)
            if (canvas.pixel(640, y) == color(Slot::Ink500)) return std::pair{int(y), canvas};
        return std::pair{-1, canvas};
    };
    EXPECT_EQ(top_edge("Muted", 0).first, 500);  // one line: a 36 px pill ending at 536
    const std::string long_text =
        "Couldn't open that. The file is damaged or is not a media file this player knows, so nothing was played "
        "and the queue stays as it was before you picked it; try another file or check the original and pick it again.";
    EXPECT_EQ(top_edge(long_text, 0).first, 536 - 76);  // three lines: 76 px high

    // Full opacity until 300 ms before the deadline, then fading.
    EXPECT_EQ(top_edge("Muted", 1'100'000).second.pixels()[0], top_edge("Muted", 0).second.pixels()[0]);
    const Canvas full = top_edge("Muted", 0).second, half = top_edge("Muted", 1'250'000).second;
    EXPECT_NE(full.pixel(640, 518), half.pixel(640, 518));
}

}  // namespace
}  // namespace kwz::ui
