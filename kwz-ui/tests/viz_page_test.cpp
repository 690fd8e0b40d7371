// The Visualizer page: its overlay at several chrome visibilities and with the card of a
// resting animation, the visualizer's picture as the backdrop, the way in and out, its keys.
#include <gtest/gtest.h>

#include "kwz-ui/src/player.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/src/viz_page.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

// A stand-in for the visualizer's picture: diagonal colour bands, 64 x 36.
std::vector<uint8_t> bands_picture() {
    // Four bytes for each pixel, red first: 64 * 36 * 4 = 9216 bytes.
    std::vector<uint8_t> px(64 * 36 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Dividing by 4 turns the byte offset into a pixel index, whose remainder and quotient by
        // 64 are the column and row.
        const size_t x = i / 4 % 64, y = i / 4 / 64;
        // Red runs from 40 to 236 and starts over where x + y reaches 50, so it never overflows a
        // byte. At (10, 10) it is 20 * 4 + 40 = 120, the value the backdrop test reads back.
        px[i] = uint8_t((x + y) * 4 % 200 + 40);
        px[i + 1] = uint8_t(y * 5);
        px[i + 2] = 180;
        px[i + 3] = 255;
    }
    return px;
}

// Draws one 640 x 360 panel with a fresh Ui, so no hover or fade state carries over from one panel
// to the next. The view's texts and times are fixed to keep the picture repeatable.
Canvas page(float visibility, bool running, bool reduce_motion, bool hover_next = false) {
    Ui ui(reduce_motion);
    ui.set_size(640, 360, 1);
    ui.set_library_open(true);
    ui.library_page = visualizer_page;
    ui.chrome_visibility = visibility;
    ui.visualizer = running;
    if (hover_next) ui.hover = {23, 1, 0};
    ui::ViewModel view;
    view.state = PlaybackState::Playing;
    view.title = "Glimmerfen Nights";
    view.artist = "The Lantern Choir";
    view.position = 83'000'000;
    view.duration = 240'000'000;
    view.viz_effect = "Spectrum";
    view.viz_scheme = "Shimmer";
    Canvas c(640, 360);
    const auto px = bands_picture();
    const BackdropPicture picture{px, 64, 36};
    // The backdrop is painted first because draw_frame works on the same canvas and lays the
    // overlay over it.
    ui.update_backdrop(c, view, &picture);
    ui.draw_frame(c, view, FrameInputs{});
    return c;
}

TEST(VisualizerPage, Overlay) {
    Palette::builtin().apply_globals();
    // Room for six panels of 640 x 360, in two columns and three rows.
    Canvas sheet(1280, 1080);
    const auto paste = [&](const Canvas& panel, uint32_t x0, uint32_t y0) {
        // Copies row by row, since a panel row is 640 pixels and a sheet row 1280. The target
        // offset counts in sheet pixels, so the panel at (640, 360) starts at pixel 360 * 1280 +
        // 640.
        for (uint32_t y = 0; y < panel.height(); ++y)
            std::copy_n(panel.pixels().begin() + ptrdiff_t(size_t(y) * panel.width() * 4), panel.width() * 4,
                        sheet.pixels().begin() + ptrdiff_t((size_t(y0 + y) * 1280 + x0) * 4));
    };
    paste(page(0, true, false), 0, 0);
    paste(page(0.5f, true, false), 640, 0);
    paste(page(1, true, false, true), 0, 360);
    paste(page(1, false, false), 640, 360);
    // The last row has the animation at rest with reduced motion, once with the chrome hidden and
    // once with it fully shown.
    paste(page(0, false, true), 0, 720);
    paste(page(1, false, true), 640, 720);
    EXPECT_EQ(compare_golden(sheet, "sheet_visualizer", 2), "");
}

TEST(VisualizerPage, DrawingItAsksForNoPageAnimation) {
    Palette::builtin().apply_globals();
    Ui ui(false);
    ui.set_size(320, 200, 1);
    ui.set_library_open(true);
    ui.page_animating = true;  // left by a list page's playing bars
    ui.library_page = visualizer_page;
    Canvas c(320, 200);
    ui.draw_frame(c, ui::ViewModel{}, FrameInputs{});
    // The flag was set to true beforehand, so this holds only if drawing the page clears it.
    EXPECT_FALSE(ui.page_animating);
}

TEST(VisualizerPage, Backdrop) {
    Palette::builtin().apply_globals();
    Ui ui(false);
    ui::ViewModel view;
    auto px = bands_picture();
    const BackdropPicture picture{px, 64, 36};
    Canvas night(64, 36), shown(64, 36);
    // The reference for the night glow, the same size as the canvases below so that whole pixel
    // buffers can be compared.
    draw_night_glow(night);
    // The Visualizer page shows the picture unchanged; Now playing a copy at 0.42.
    ui.library_page = visualizer_page;
    ui.update_backdrop(shown, view, &picture);
    EXPECT_EQ(shown.pixel(10, 10).r(), px[(10 * 64 + 10) * 4]);
    ui.library_page = now_playing_page;
    ui.update_backdrop(shown, view, &picture);
    // The copy is darkened in fixed point: 220206 / 2^19 is about 0.42. Red 120 gives 26424720 >>
    // 19 = 50, rounded down, so the code under test has to round the same way.
    EXPECT_EQ(shown.pixel(10, 10).r(), px[(10 * 64 + 10) * 4] * 220206 >> 19);
    // Another page, a resting animation, an open detail or a short picture: the night glow.
    const auto glow_when = [&](auto change) {
        // Each case starts from a state that shows the picture and changes one thing, so a glow
        // can only come from that change. The final call changes nothing and proves that the
        // starting state itself is not the glow.
        Ui u(false);
        u.library_page = visualizer_page;
        // A copy, so that the case which cuts the pixels down to 100 bytes leaves the shared
        // picture whole for the next one.
        BackdropPicture p = picture;
        change(u, p);
        Canvas c(64, 36);
        u.update_backdrop(c, view, &p);
        return std::ranges::equal(c.pixels(), night.pixels());
    };
    EXPECT_TRUE(glow_when([](Ui& u, BackdropPicture&) { u.library_page = 1; }));
    EXPECT_TRUE(glow_when([](Ui& u, BackdropPicture&) { u.visualizer = false; }));
    EXPECT_TRUE(glow_when([](Ui& u, BackdropPicture&) { u.detail = DetailRef::of(DetailKind::Album, 1); }));
    EXPECT_TRUE(glow_when([](Ui&, BackdropPicture& p) { p.pixels = p.pixels.first(100); }));
    EXPECT_FALSE(glow_when([](Ui&, BackdropPicture&) {}));
}

// The library view's frame starts from the layer: the glow from its cache, the visualizer's
// picture from the layer itself.
TEST(VisualizerPage, FrameStartsFromTheLayer) {
    Palette::builtin().apply_globals();
    Ui ui(false);
    ui::ViewModel view;
    auto px = bands_picture();
    const BackdropPicture picture{px, 64, 36};
    Canvas layer(64, 36), frame(64, 36), night(64, 36);
    draw_night_glow(night);
    ui.copy_backdrop(layer, frame);  // nothing painted yet: the layer as it is
    EXPECT_TRUE(std::ranges::equal(frame.pixels(), layer.pixels()));
    // Page 1 comes first and last: the glow is checked when first painted and again after the
    // picture has replaced it in the layer. One Ui serves all rounds, so anything it caches is
    // carried along.
    for (const uint8_t page : {uint8_t(1), visualizer_page, now_playing_page, uint8_t(1)}) {
        ui.library_page = page;
        ui.update_backdrop(layer, view, &picture);
        // Blanked so that pixels left from the round before cannot pass for a fresh copy.
        std::ranges::fill(frame.pixels(), 0);
        ui.copy_backdrop(layer, frame);
        EXPECT_TRUE(std::ranges::equal(frame.pixels(), layer.pixels())) << int(page);
        EXPECT_EQ(std::ranges::equal(layer.pixels(), night.pixels()), page == 1) << int(page);
    }
}

TEST(VisualizerPage, InAndOut) {
    ui::ViewModel playing;
    playing.state = PlaybackState::Playing;
    playing.has_video = true;
    struct Case {
        bool open;
        uint8_t page;
        PlaybackState state;
        bool back_open;
        uint8_t back_page;
    };
    // Each row gives the library state and playback state before the page is opened, then the
    // library state expected after leaving it. Leaving restores the earlier place unless playback
    // is idle or, for page 8, there is nothing there to go back to.
    for (const Case& c : std::vector<Case>{{false, 1, PlaybackState::Playing, false, 1},  // back to the video
                                           {false, 1, PlaybackState::Idle, true, 1},
                                           {true, now_playing_page, PlaybackState::Playing, true, now_playing_page},
                                           {true, now_playing_page, PlaybackState::Idle, true, 1},
                                           {true, 8, PlaybackState::Playing, false, 1},  // empty queue, a video
                                           {true, 4, PlaybackState::Playing, true, 4}}) {
        Ui ui(false);
        ui.set_library_open(c.open);
        ui.library_page = c.page;
        ui::ViewModel view = playing;
        // has_video stays true in the Idle rows too, so they differ from the Playing ones by state
        // alone.
        view.state = c.state;
        ui.toggle_visualizer_page(view, LibraryContext{empty_library()});
        EXPECT_TRUE(ui.library_open);
        EXPECT_EQ(ui.library_page, visualizer_page);
        ui.toggle_visualizer_page(view, LibraryContext{empty_library()});
        EXPECT_EQ(ui.library_open, c.back_open) << int(c.page);
        EXPECT_EQ(ui.library_page, c.back_page) << int(c.page);
    }
}

TEST(VisualizerPage, Keys) {
    using core::UiKey;
    using core::NamedKey;
    struct Case {
        UiKey key;
        bool shift;
        std::optional<ui::UiCommand> command;
    };
    // The second byte carries the step for StepEffect: 1 for Right, and for Left 0xFF, which is -1
    // when read as a signed byte.
    const auto action = [](ui::VisualizerAction a, uint8_t b = 0) { return ui::UiCommand{uint8_t(a), b}; };
    for (const Case& c : std::vector<Case>{
             {UiKey::character('c'), false, action(ui::VisualizerAction::NextColorScheme)},
             {UiKey::character('t'), false, action(ui::VisualizerAction::ToggleTitle)},
             {UiKey::named(NamedKey::Enter), false, action(ui::VisualizerAction::ToggleAnimation)},
             {UiKey::named(NamedKey::Left), false, action(ui::VisualizerAction::StepEffect, 0xFF)},
             {UiKey::named(NamedKey::Right), false, action(ui::VisualizerAction::StepEffect, 1)},
             {UiKey::character('V'), true, action(ui::VisualizerAction::ToggleEffectCycling)},
             {UiKey::named(NamedKey::Escape), false, ui::UiCommand::of(ui::Command::ToggleVisualizerPage)},
             {UiKey::character('m'), false, std::nullopt},
             {UiKey::character('c'), true, std::nullopt}}) {
        core::input::KeyDown key;
        key.key = c.key;
        key.mods.shift = c.shift;
        std::vector<ui::UiCommand> out;
        // The return value and the output list must agree: a key the page does not take, such as
        // 'm' or 'c' with shift, returns false and adds no command.
        EXPECT_EQ(visualizer_key(key, out), c.command.has_value());
        EXPECT_EQ(out.empty() ? std::nullopt : std::optional(out[0]), c.command);
    }
}

TEST(VisualizerPage, Toolbar) {
    Ui ui(false);
    ui.set_size(1280, 720, 1);
    const auto buttons = visualizer_toolbar(ui);
    ASSERT_EQ(buttons.size(), 6u);
    // 414 wide in all, centred, 70 above the 96-high bar.
    EXPECT_FLOAT_EQ(buttons[0].rect.x, 433);
    // The right edge lies at 847, leaving 1280 - 847 = 433, the same margin as on the left.
    EXPECT_FLOAT_EQ(buttons[5].rect.x + buttons[5].rect.w, 433 + 414);
    // The first button and the gap after it take 162 of the 414.
    EXPECT_FLOAT_EQ(buttons[1].rect.x, 433 + 162);
    EXPECT_FLOAT_EQ(buttons[0].rect.y, 720 - 96 - 70);
}

}  // namespace
}  // namespace kwz::ui
