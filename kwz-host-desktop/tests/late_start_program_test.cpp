// A film whose sound begins later than its picture, or its picture later than its sound, as a
// remux with an offset makes it, in the built program: it plays from its first picture, the
// clock starting there, and silence plays until the sound begins at its own time, however far
// on in the file that sound lies; Home goes back to whichever began first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kwz-host-desktop/tests/clip_pictures.h"
#include "kwz-host-desktop/tests/live_program.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

struct Offset {
    const char* name;
    double picture_s, sound_s;  // where each stream begins
    bool audio_off;             // "--no-audio": the clock runs on the silent output
};
void PrintTo(const Offset& o, std::ostream* out) { *out << o.name; }

const Offset kOffsets[] = {
    {"SoundHalfASecondLate", 0, 0.5, false}, {"SoundHalfASecondLateNoAudio", 0, 0.5, true},
    {"SoundTwoSecondsLate", 0, 2, false},    {"SoundTwoSecondsLateNoAudio", 0, 2, true},
    {"PictureTwoSecondsLate", 2, 0, false},  {"PictureTwoSecondsLateNoAudio", 2, 0, true},
};

class OffsetClips : public test::LiveProgramTest {
protected:
    // 8 s of testsrc2 and of a 1 kHz tone in FLAC, whose timing is exact; then each stream
    // copied with its offset.
    fs::path make_clip(const Offset& o) const {
        const std::string ffmpeg = "ffmpeg -v error -nostdin -y ";
        const std::string base = file("base.mkv").string(), clip = file("clip.mkv").string();
        const std::string make = ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -f lavfi -i "
                                 "sine=frequency=1000:sample_rate=48000:duration=8 -ac 2 -c:v libx264 -pix_fmt yuv420p "
                                 "-c:a flac '" + base + "'";
        const std::string offset = ffmpeg + "-itsoffset " + std::to_string(o.picture_s) + " -i '" + base + "' -itsoffset " +
                                   std::to_string(o.sound_s) + " -i '" + base + "' -map 0:v -map 1:a -c copy '" + clip + "'";
        EXPECT_EQ(testkit::shell(make), 0) << make;
        EXPECT_EQ(testkit::shell(offset), 0) << offset;
        return clip;
    }
    // The frames of the sound device's file (stereo floats at 48 kHz) where the tone's first
    // loud sample lies and where its last one ends.
    std::pair<int64_t, int64_t> tone_span(const fs::path& raw) const {
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / 4);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        auto loud = [](float x) { return std::fabs(x) > 0.05f; };
        const auto first = std::ranges::find_if(samples, loud);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
        if (first == samples.end()) return {-1, -1};
        return {(first - samples.begin()) / 2, (samples.rend() - last + 1) / 2};
    }
};

class LateStartProgram : public OffsetClips, public ::testing::WithParamInterface<Offset> {};

TEST_P(LateStartProgram, PlaysFromTheFirstPictureWithTheSoundInItsPlace) {
    const Offset& o = GetParam();
    const fs::path clip = make_clip(o);
    ASSERT_TRUE(fs::exists(clip));
    const fs::path shot = file("shot.png");
    const double later = std::max(o.picture_s, o.sound_s), earliest = std::min(o.picture_s, o.sound_s);
    std::vector<std::string> args = {"--screenshot", shot.string(), clip.string()};
    if (o.audio_off) args.insert(args.begin(), "--no-audio");
    start(args);
    // Paused once both streams have begun; the screenshot is taken at the exit with the report.
    ASSERT_TRUE(await_playing_past((later + 0.3) * 1000)) << playing();
    press("space");
    ASSERT_TRUE(await_state("Paused")) << playing();
    ASSERT_EQ(finish(), 0) << test::read_text(file("err"));
    ASSERT_EQ(field("state"), "\"Paused\"") << report();
    const double clock_ms = std::stod(field("position_ms")), played_ms = std::stod(field("audio_frames_played")) / 48;
    ASSERT_GE(clock_ms, (later + 0.3) * 1000) << report();

    // The clock counts the sound played since it started, silence included: it started at the
    // first picture, not where the sound begins.
    EXPECT_NEAR(clock_ms - played_ms, earliest * 1000, 100) << report();
    // The window shows the picture at the clock.
    const test::ShownPicture shown = test::shown_picture(file("base.mkv"), shot);
    EXPECT_NEAR(double(shown.time) / 1000 + o.picture_s * 1000, clock_ms, 120)
        << "correlation " << shown.score << "\n" << report();
    if (o.audio_off) return;
    // The tone played until the pause; what was played before it was silence, and the tone
    // began that long after the first picture.
    const auto [on, off] = tone_span(sound_file());
    ASSERT_GE(on, 0) << "no tone was played";
    const double silence_ms = played_ms - double(off - on) / 48;
    EXPECT_NEAR(earliest * 1000 + silence_ms, o.sound_s * 1000, 40) << report();
}

INSTANTIATE_TEST_SUITE_P(Offsets, LateStartProgram, ::testing::ValuesIn(kOffsets),
                         [](const ::testing::TestParamInfo<Offset>& info) { return std::string(info.param.name); });

// Home from where the picture, 2 s late, has begun goes back to the sound before it.
using LateStartHome = OffsetClips;
TEST_F(LateStartHome, HomeReachesTheSoundBeforeALatePicture) {
    const fs::path clip = make_clip({"PictureTwoSecondsLate", 2, 0, false});
    ASSERT_TRUE(fs::exists(clip));
    start({clip.string()});
    ASSERT_TRUE(await_playing_past(2'100)) << playing();
    press("Home");
    EXPECT_TRUE(await([&] { return field("state") == "\"Playing\"" && number("position_ms") < 1'000; }, 20)) << playing();
}

// A film whose sound begins 16 s or 60 s after its picture, or stops at 0.5 s for 20 s, further
// on in the file than the player reads ahead before the picture moves (400 pictures or more,
// with libx264's B-frames), plays from its first picture; Left from 1.5 s on goes back to it,
// where the sound is as far out of reach again.
struct FarSound {
    const char* name;
    const char* container;
    const char* sound;  // the sound's input to ffmpeg
    bool audio_off;
};
void PrintTo(const FarSound& f, std::ostream* out) { *out << f.name; }

const FarSound kFarSounds[] = {
    {"SoundSixteenSecondsLate", "mp4", "-itsoffset 16 -f lavfi -i sine=duration=5", false},
    {"SoundSixtySecondsLateMatroska", "mkv", "-itsoffset 60 -f lavfi -i sine=duration=5", false},
    {"SoundSixteenSecondsLateNoAudio", "mp4", "-itsoffset 16 -f lavfi -i sine=duration=5", true},
    {"NoSoundFromHalfASecondToTwenty", "mp4",
     "-f lavfi -i \"sine=duration=2,asetpts='if(gte(T,0.5),PTS+19.5/TB,PTS)'\"", false},
};

class FarSoundProgram : public test::LiveProgramTest, public ::testing::WithParamInterface<FarSound> {};

TEST_P(FarSoundProgram, PlaysFromTheFirstPictureAndSeeks) {
    const FarSound& f = GetParam();
    const fs::path clip = file((std::string("clip.") + f.container).c_str()), shot = file("shot.png");
    make("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=22 " + std::string(f.sound) +
         " -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" + clip.string() + "'");
    if (HasFatalFailure()) return;
    std::vector<std::string> args = {"--screenshot", shot.string(), clip.string()};
    if (f.audio_off) args.insert(args.begin(), "--no-audio");
    start(args);
    // The clock runs from the first picture; Left goes back to the start, where it runs again,
    // and Space pauses it there. The screenshot is taken at the exit with the report.
    ASSERT_TRUE(await_playing_past(1'500)) << playing();
    press("Left");
    ASSERT_TRUE(await([&] {
        const double at = number("position_ms");
        return field("state") == "\"Playing\"" && at >= 800 && at < 1'500;
    })) << playing();
    press("space");
    ASSERT_TRUE(await_state("Paused")) << playing();
    ASSERT_EQ(finish(), 0) << test::read_text(file("err"));
    ASSERT_EQ(field("state"), "\"Paused\"") << report();
    const double clock_ms = number("position_ms");
    EXPECT_GE(clock_ms, 800) << report();
    EXPECT_LT(clock_ms, 2'500) << report();
    // The picture moved while the sound was out of reach: some 2.3 s of pictures were played,
    // of which a loaded machine drops the late ones.
    EXPECT_GE(number("video_frames"), 25) << report();
    const test::ShownPicture shown = test::shown_picture(clip, shot);
    EXPECT_NEAR(double(shown.time) / 1000, clock_ms, 120) << "correlation " << shown.score << "\n" << report();
}

INSTANTIATE_TEST_SUITE_P(FarSounds, FarSoundProgram, ::testing::ValuesIn(kFarSounds),
                         [](const ::testing::TestParamInfo<FarSound>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::host
