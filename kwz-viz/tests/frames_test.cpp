// Whole frames of every effect through a scripted song, in each colour scheme at both
// window sizes, against committed PNG sheets.
#include <gtest/gtest.h>

#include "kwz-viz/tests/frames.h"

namespace kwz::viz {
namespace {

class EffectFramesSlow : public testing::TestWithParam<uint8_t> {};

std::string file_name(std::string_view name) {
    std::string out;
    for (const char c : name) out += c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Every scheme at 1280 x 720; at 1920 x 1080 one scheme per effect, taking turns, which keeps
// the committed sheets to a few megabytes.
TEST_P(EffectFramesSlow, ScriptedSong) {
    const uint8_t effect = GetParam();
    for (uint8_t scheme = 0; scheme < scheme_count; ++scheme) {
        Visualizer v;
        v.scheme = scheme;
        scripted_run(v, effect, [&](const std::string& size) {
            if (size == "1080" && scheme != effect % scheme_count) return;
            const std::string name = file_name(effect_name(effect)) + "_" + file_name(scheme_name(scheme)) + "_" + size;
            EXPECT_EQ(golden(v, name), "");
        });
    }
}

// The boombox and the turntable come round only after 23 s each; start the scene state there,
// and catch the wall fading out.
TEST(BassMachineFramesSlow, SubScenesAndFade) {
    for (const uint8_t scene : {1, 2, 0}) {
        Visualizer v;
        v.scenes.scene_index = scene;
        v.scenes.scene_fade = 1;
        if (scene == 0) v.scenes.scene_clock = 22.5f;  // half way out
        v.scheme = scene;
        scripted_run(v, 5, [&](const std::string& size) {
            if (size == "720") {
                EXPECT_EQ(golden(v, "bass_machine_scene" + std::to_string(scene)), "");
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectFramesSlow, testing::Values(2, 3, 4, 5, 6, 7, 8, 9),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return file_name(effect_name(info.param));
                         });

}  // namespace
}  // namespace kwz::viz
