// Time in a film without sound, or without pictures, runs on in the built program: a film whose
// sound stops at 10 s and comes back at 30 s plays on through `l` into that gap, a click on the
// seek bar inside it lands where it aims, and the sound comes back at its time; a film whose
// sound goes on for 6 s after its last picture plays from a seek into that tail.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/live_program.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::PlayedSound;
using test::Silence;

class SoundGapsUnsanitized : public test::LiveProgramTest, public ::testing::WithParamInterface<const char*> {
protected:
    // testsrc2 for `picture_s` and a tone whose input to ffmpeg is `sound`, in the container
    // under test.
    fs::path make_film(int picture_s, const std::string& sound) const {
        const fs::path film = file((std::string("film.") + GetParam()).c_str());
        make("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=" +
             std::to_string(picture_s) + " -f lavfi -i \"" + sound +
             "\" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" + film.string() + "'");
        return film;
    }
};

TEST_P(SoundGapsUnsanitized, TheTimeOfAGapInTheSoundRunsOn) {
    const fs::path film = make_film(34, "sine=duration=14,asetpts='PTS+gte(T,10)*20/TB'");
    if (HasFatalFailure()) return;
    start({film.string()});
    ASSERT_TRUE(await_playing_past(2'000)) << playing();
    press("l");  // to 12 s, inside the gap
    EXPECT_TRUE(await_playing_past(14'000, 15)) << "the gap's time does not run on\n" << playing();
    // From the start again, a click that aims at 20 s lands there, not at the gap's end.
    press("Home");
    ASSERT_TRUE(await([&] { return number("position_ms") < 2'000; }, 20)) << playing();
    ASSERT_TRUE(await_playing_past(1'000, 20)) << playing();
    const int64_t click = click_seek_bar(20'000);
    ASSERT_TRUE(await_playing_past(5'000, 20)) << playing();
    const double landed = number("position_ms");
    EXPECT_NEAR(landed, 20'000, 1'000) << playing();
    // Where the clock stands in the disk file's time, late in the gap.
    ASSERT_TRUE(await_playing_past(25'000, 20)) << playing();
    const double clock_ms = number("position_ms");
    const int64_t clock_frame = sound_frames();
    ASSERT_TRUE(await_state("Ended", 40)) << playing();
    stop();
    // The sound stopped at the click and came back whole when the clock reached 30 s.
    const PlayedSound played = sound();
    const std::vector<Silence> silent = played.silences(click - PlayedSound::kRate / 10, played.frames());
    ASSERT_FALSE(silent.empty()) << playing();
    EXPECT_GT(silent[0].frames, 8 * PlayedSound::kRate) << ::testing::PrintToString(silent) << "\n" << playing();
    const int64_t back = silent[0].at + silent[0].frames;
    EXPECT_NEAR(double(back - clock_frame) / PlayedSound::kRate, (30'000 - clock_ms) / 1000, 0.5) << playing();
    EXPECT_EQ(played.settled_silences(back, played.frames()), std::vector<Silence>()) << playing();
    EXPECT_GT(played.sounding(back, played.frames()), 3.8 * PlayedSound::kRate) << playing();
}

TEST_P(SoundGapsUnsanitized, ASeekIntoTheSoundAfterTheLastPicturePlays) {
    const fs::path film = make_film(8, "sine=duration=14");
    if (HasFatalFailure()) return;
    start({film.string()});
    ASSERT_TRUE(await_playing_past(1'000)) << playing();
    const int64_t click = click_seek_bar(9'000);
    EXPECT_TRUE(await_playing_past(10'000, 15)) << "still at " << field("state") << "\n" << playing();
    ASSERT_TRUE(await_state("Ended", 20)) << playing();
    stop();
    const PlayedSound played = sound();
    EXPECT_EQ(played.silences_after_press(click), std::vector<Silence>()) << playing();
    EXPECT_GT(played.sounding(click, played.frames()), 4.5 * PlayedSound::kRate) << playing();
}

INSTANTIATE_TEST_SUITE_P(Mp4, SoundGapsUnsanitized, ::testing::Values("mp4"));
INSTANTIATE_TEST_SUITE_P(Matroska, SoundGapsUnsanitized, ::testing::Values("mkv"));

}  // namespace
}  // namespace kwz::host
