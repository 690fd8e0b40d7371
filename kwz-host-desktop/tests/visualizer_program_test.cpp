// The Visualizer page as a user meets it: the built program under Xvfb plays a tone and a key
// press shows the page with the Spectrum drawn from the tone.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class VisualizerProgramSlow : public test::ProgramTest {};

// The bars of the bands around 440 Hz, violet from the first half of the Shimmer palette,
// stand left of the middle, below the top of a full bar (0.12 h) and above the title; the
// backdrop's blue stays below 63.
int violet_bars(const Picture& pic) {
    int bars = 0;
    for (uint32_t y = 90; y < 480; ++y)
        for (uint32_t x = 250; x < 640; ++x) bars += pic.at(x, y)[2] > 100 && pic.at(x, y)[1] < 150;
    return bars;
}

TEST_F(VisualizerProgramSlow, APlayingToneShowsThePage) {
    const fs::path tone = file("tone.wav");
    ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -ar 48000 "
                             "-ac 2 '" + tone.string() + "'"),
              0);
    const fs::path shot = file("viz.png");
    // The feed starts with the sound written once the page shows, heard about a second later.
    const auto got = run_until({"--press", "0.3:v", "--screenshot", shot.string(), "--screenshot-after", "3.5",
                                "--exit-after", "3.7", "--report", file("r.json").string(), tone.string()},
                               [&](const test::Outcome&) {
                                   const auto pic = read_picture(shot);
                                   return pic && pic->width == 1280 && violet_bars(*pic) > 5000;
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("mode"), "\"library\"") << report();
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 1280u);
    EXPECT_GT(violet_bars(*pic), 5000);
}

}  // namespace
}  // namespace kwz::host
