// The visualizer in the application: fed by the playing session while its page shows,
// rendered at its pace, changing its effect by itself, and the Visualizer page's commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

struct Playing {
    Fixture f;
    App app = make_app();

    Playing() {
        write_sine_wav(f.file("tone.wav"), 10);
        f.play(app, f.file("tone.wav"));
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
    }
    std::string command(UiCommand c) {
        app.run_command(*f.host, c, f.us());
        return app.ui.status.value_or("");
    }
};

TEST(AppVisualizer, FedAndRenderedWhileItsPageShows) {
    Playing p;
    p.f.run(p.app, 300ms);
    EXPECT_FALSE(p.app.session->viz_wanted);
    EXPECT_EQ(p.app.visualizer.frame_count, 0u);

    p.command(UiCommand::of(Command::ToggleVisualizerPage));
    p.f.run(p.app, 1s);
    EXPECT_TRUE(p.app.session->viz_wanted);
    // Frames of 16 ms render every second frame: at least 30 ms apart.
    EXPECT_NEAR(double(p.app.visualizer.frame_count), 1e6 / 32'000, 3);
    // The feed starts with what is written from now on, once it is heard (here about a
    // second of buffered sound later).
    p.f.run(p.app, 1500ms);
    EXPECT_EQ(p.app.viz_frames, p.app.visualizer.frame_count);
    EXPECT_GT(*std::ranges::max_element(p.app.visualizer.bands), 0.5f);  // the tone's band
    EXPECT_FALSE(p.app.viz_samples.empty());
    EXPECT_EQ(p.app.view.viz_effect, "Spectrum");

    // Leaving the page stops the feed and empties what was queued.
    p.command(UiCommand::of(Command::ToggleVisualizerPage));
    p.f.frame(p.app);
    EXPECT_FALSE(p.app.session->viz_wanted);
    EXPECT_TRUE(p.app.session->viz_features.empty());
}

TEST(AppVisualizer, LargeWindowsRenderEvery45Milliseconds) {
    Playing p;
    p.f.host->width = 1920;
    p.f.host->height = 1200;  // 2,304,000 pixels
    p.command(UiCommand::of(Command::ToggleVisualizerPage));
    p.f.frame(p.app);
    const uint64_t first = p.app.visualizer.frame_count;
    p.f.run(p.app, 960ms);
    EXPECT_NEAR(double(p.app.visualizer.frame_count - first), 960.0 / 48, 2);
}

TEST(AppVisualizer, ChangesItsEffectByItself) {
    for (const bool random : {false, true}) {
        App app = make_app();
        app.ui.set_library_open(true);
        app.ui.library_page = ui::visualizer_page;
        app.settings.viz_cycle = true;
        app.settings.viz_random = random;
        app.settings.viz_secs = 15;
        app.tick_visualizer(1'000'000);
        app.tick_visualizer(15'999'999);
        EXPECT_EQ(app.visualizer.effect, 0);
        app.tick_visualizer(16'000'000);
        EXPECT_EQ(app.visualizer.effect, random ? 3 : 1);  // xorshift32 of 0x9e3779b9 is 1359758873
        EXPECT_EQ(app.viz_changed_at, 16'000'000);
    }
    // Reduced motion holds the effect.
    App calm = make_app(true);
    calm.ui.set_library_open(true);
    calm.ui.library_page = ui::visualizer_page;
    calm.ui.visualizer = true;
    calm.settings.viz_cycle = true;
    calm.tick_visualizer(1'000'000);
    calm.tick_visualizer(900'000'000);
    EXPECT_EQ(calm.visualizer.effect, 0);
}

TEST(AppVisualizer, PageCommands) {
    Fixture f;
    App app = make_app();
    const auto run = [&](UiCommand c) {
        app.run_command(*f.host, c, f.us());
        return app.ui.status.value_or("");
    };
    const auto action = [](VisualizerAction a, uint8_t byte = 0) { return UiCommand{uint8_t(a), byte}; };
    EXPECT_EQ(run(action(VisualizerAction::StepEffect, uint8_t(int8_t(-1)))), "Sun Ship 3000");
    EXPECT_EQ(run(action(VisualizerAction::StepEffect, 1)), "Spectrum");
    for (int i = 0; i < 3; ++i) run(action(VisualizerAction::NextColorScheme));
    EXPECT_EQ(app.visualizer.scheme, 3);
    EXPECT_EQ(run(action(VisualizerAction::NextColorScheme)), "Shimmer");
    run(action(VisualizerAction::ToggleTitle));
    EXPECT_FALSE(app.ui.visualizer_title);
    run(action(VisualizerAction::ToggleAnimation));
    EXPECT_FALSE(app.ui.visualizer);

    app.settings.viz_secs = 60;
    EXPECT_EQ(run(action(VisualizerAction::ToggleEffectCycling)), "Cycling effects: in turn, every 1 min");
    EXPECT_NE(f.stored(app, "settings/app").find("viz_cycle=1"), std::string::npos);
    EXPECT_EQ(run(action(VisualizerAction::ToggleEffectCycling)), "Cycling off");
    app.ui.reduce_motion = true;
    EXPECT_EQ(run(action(VisualizerAction::ToggleEffectCycling)), "Cycling on, but motion is reduced: effects stay put");
}

}  // namespace
}  // namespace kwz::app
