// The Visualizer page as a user meets it: the built program under Xvfb plays a tone and a key
// press shows the page with the Spectrum drawn from the tone.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class VisualizerProgram : public test::ProgramTest {};

TEST_F(VisualizerProgram, APlayingToneShowsThePage) {
    const fs::path tone = file("tone.wav");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 -ar 48000 "
                           "-ac 2 '" + tone.string() + "'").c_str()),
              0);
    const fs::path shot = file("viz.png");
    ASSERT_TRUE(run_ok({"--press", "0.5:v", "--screenshot", shot.string(), "--screenshot-after", "2", "--exit-after",
                        "2.2", "--report", file("r.json").string(), tone.string()}));
    EXPECT_EQ(field("mode"), "\"library\"") << report();
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 1280u);
    // The bars of the bands around 440 Hz, in the first half of the Shimmer palette, stand
    // between the baseline (0.74 h) and the top of a full bar (0.12 h).
    int bright = 0;
    for (uint32_t y = 90; y < 530; ++y)
        for (uint32_t x = 0; x < 640; ++x) bright += pic->at(x, y)[0] > 120 && pic->at(x, y)[2] > 120;
    EXPECT_GT(bright, 2000);
    // The effect label "Spectrum · Shimmer" in cyan at the top right.
    int cyan = 0;
    for (uint32_t y = 25; y < 45; ++y)
        for (uint32_t x = 1000; x < 1260; ++x) cyan += pic->at(x, y)[0] < 160 && pic->at(x, y)[1] > 170 && pic->at(x, y)[2] > 200;
    EXPECT_GT(cyan, 20);
}

}  // namespace
}  // namespace kwz::host
