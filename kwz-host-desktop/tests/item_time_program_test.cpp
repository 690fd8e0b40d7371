// A film whose stored times start an hour in, as a remux with a time offset writes it, in the
// built program: its times run from its own start, so it shows 0:12 long, a click in the
// middle of the seek bar lands at 0:06 with the picture of 0:06 on screen, and where it was
// left is resumed there.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/clip_pictures.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class ItemTimeProgram : public test::ProgramTest, public ::testing::WithParamInterface<const char*> {
protected:
    // 12 s of testsrc2 and a tone from 0 in MP4, remuxed into the container under test with
    // every stored time an hour on.
    fs::path make_clip() const {
        const std::string ffmpeg = "ffmpeg -v error -nostdin -y ";
        const std::string base = base_clip().string(), clip = file(GetParam()).string();
        const std::string make = ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=25:duration=12 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000:duration=12 -c:v libx264 -g 25 -pix_fmt yuv420p "
                                 "-c:a aac '" + base + "'";
        const std::string offset = ffmpeg + "-i '" + base + "' -c copy -output_ts_offset 3600 '" + clip + "'";
        EXPECT_EQ(testkit::shell(make), 0) << make;
        EXPECT_EQ(testkit::shell(offset), 0) << offset;
        return clip;
    }
    fs::path base_clip() const { return file("base.mp4"); }
    double ms(const char* name) const {
        const std::string value = field(name);
        return value == "<missing>" ? -1 : std::stod(value);
    }
};

TEST_P(ItemTimeProgram, ShowsSeeksAndResumesFromItsOwnStart) {
    const fs::path clip = make_clip();
    ASSERT_TRUE(fs::exists(clip));
    const fs::path shot = file("shot.png");
    // Paused; once the item has opened, a click in the middle of the seek bar (x 20 to 1260
    // at y 646 in the 1280 x 720 window).
    before_each_run = [&] {
        fs::remove(shot);
        const std::string xdo = "DISPLAY=" + display_ + " timeout 60 xdotool search --sync --name Sonderquay sleep " +
                                std::to_string(stretch) + " mousemove --window %1 --sync 640 646 click 1 >/dev/null 2>&1 &";
        if (testkit::shell(xdo) != 0) ADD_FAILURE() << "cannot start xdotool";
    };
    auto got = run_until({"--paused", "--exit-after", "3", "--screenshot", shot.string(), "--report", file("r.json").string(),
                          clip.string()},
                         [&](const test::Outcome&) {
                             // The click's picture shown, beside the first: a loaded machine may
                             // exit before its decode is done.
                             return fs::exists(shot) && ms("position_ms") >= 1000 && ms("video_frames") >= 2;
                         });
    ASSERT_EQ(got.code, 0) << got.err;
    ASSERT_TRUE(fs::exists(shot)) << got.err;
    const double duration = ms("duration_ms"), position = ms("position_ms");
    // The sound starts 24 ms before the picture (the encoder's delay moved before it).
    EXPECT_NEAR(duration, 12'000, 100) << report();
    EXPECT_NEAR(position, duration / 2, 30) << report();
    EXPECT_EQ(field("state"), "\"Paused\"");
    const test::ShownPicture shown = test::shown_picture(base_clip(), shot);
    EXPECT_NEAR(double(shown.time) / 1000, position, 120) << "correlation " << shown.score << "\n"
                                                                            << report();

    // Opened again, it starts where it was left.
    before_each_run = nullptr;
    got = run_until({"--paused", "--exit-after", "2", "--report", file("r.json").string(), clip.string()},
                    [&](const test::Outcome&) { return field("last_status").starts_with("\"Resumed"); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("last_status"), "\"Resumed at 0:06\"") << report();
    EXPECT_NEAR(ms("position_ms"), position, 1) << report();
}

INSTANTIATE_TEST_SUITE_P(Containers, ItemTimeProgram, ::testing::Values("clip.mp4", "clip.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "clip.mp4" ? "Mp4" : "Matroska";
                         });

}  // namespace
}  // namespace kwz::host
