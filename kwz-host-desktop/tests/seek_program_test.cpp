// Seeking in the built program: after key presses that jump forward twice and back once and
// a pause, the window shows the clip's own picture at the clock the report gives.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/clip_pictures.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTolerance = 120'000;

struct Clip {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg arguments after the inputs
    bool sound;
};
void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

// 20 s of testsrc2 with a key frame every 4 s, so that a seek usually lands seconds before
// its target and the pictures up to it must be decoded first.
const Clip kClips[] = {
    {"H264", "h264.mp4", "-c:v libx264 -bf 3 -g 100 -keyint_min 100 -sc_threshold 0 -pix_fmt yuv420p", false},
    {"H264WithSound", "h264 sound.mp4",
     "-c:v libx264 -bf 3 -g 100 -keyint_min 100 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -shortest", true},
    {"Hevc", "hevc.mkv",
     "-c:v libx265 -x265-params log-level=none:keyint=100:min-keyint=100:scenecut=0:bframes=3 -pix_fmt yuv420p", false},
    {"Vp9", "vp9.webm", "-c:v libvpx-vp9 -g 100 -keyint_min 100 -deadline realtime -cpu-used 8 -b:v 400k", false},
};

class SeekProgram : public test::ProgramTest, public ::testing::WithParamInterface<Clip> {
protected:
    fs::path make_clip() const {
        const Clip& c = GetParam();
        const fs::path path = file(c.file);
        std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=20 ";
        if (c.sound) command += "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 ";
        command += std::string(c.encode) + " '" + path.string() + "'";
        EXPECT_EQ(testkit::shell(command), 0) << command;
        return path;
    }
};

TEST_P(SeekProgram, ThePausedPictureIsTheFrameAtTheClock) {
    const fs::path clip = make_clip();
    ASSERT_TRUE(fs::exists(clip));
    const fs::path shot = file("shot.png");
    // Forward to about 5 s and 10 s, back to about 6 s, paused; the screenshot is taken at
    // the exit, two seconds after the pause, with the report. A machine too busy to start
    // playing before the first press gets the run again on a slower schedule, from a fresh
    // data folder (else it resumes where the last run stopped) and without the last run's
    // screenshot.
    before_each_run = [shot] { fs::remove(shot); };
    const auto got = run_until({"--press", "0.6:Right", "--press", "1.4:Right", "--press", "2.2:Left", "--press", "3.0:Space",
                                "--exit-after", "5", "--screenshot", shot.string(), "--report", file("r.json").string(),
                                clip.string()},
                               [&](const test::Outcome&) {
                                   const std::string furthest = field("max_position_ms");
                                   return fs::exists(shot) && furthest != "<missing>" && std::stoll(furthest) >= 9000;
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    ASSERT_TRUE(fs::exists(shot)) << got.err;
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    EXPECT_GE(std::stoll(field("max_position_ms")), 9000) << "the second seek never played\n" << report();
    const int64_t clock = std::stoll(field("position_ms")) * 1000;

    const test::ShownPicture shown = test::shown_picture(clip, shot);
    EXPECT_NEAR(double(shown.time), double(clock), double(kTolerance))
        << "the window shows the picture at " << shown.time << " us (correlation " << shown.score << ")\n"
        << report();
}

INSTANTIATE_TEST_SUITE_P(Clips, SeekProgram, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::host
