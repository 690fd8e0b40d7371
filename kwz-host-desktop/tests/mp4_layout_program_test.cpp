// MP4 films whose tracks lie far apart in the file, in the built program: one stored track by
// track (every picture, then all of its sound) and one whose movie box lists its first
// fragment, with more fragments after it, play their sound whole, also after a seek, and show
// their whole length; and so does a QuickTime film, whose AAC configuration lies deeper in its
// sound description. What the disk driver played is the witness: no silence longer than 5 ms
// inside the sound but the one a seek makes.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/live_program.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::PlayedSound;
using test::Silence;

struct Layout {
    const char* name;
    int seconds;         // of the film
    const char* muxing;  // the muxer's options; nullptr: interleaved, then rewritten track by track
    bool seek;           // forward 5 s from 2 s, then on to the end
    const char* film = "film.mp4";
};
void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

const Layout kLayouts[] = {
    // 500 pictures before the sound: more than the player queues.
    {"TrackByTrack", 10, nullptr, true},
    // Fragments of 2 s, each holding its pictures and then its sound.
    {"FragmentsAfterAFilledHeader", 6, "-movflags frag_keyframe", false},
    // ffmpeg's MOV writer: a version-1 sound description with its esds inside a "wave" box.
    {"QuickTime", 6, "-f mov", false, "film.mov"},
};

class Mp4LayoutUnsanitized : public test::LiveProgramTest, public ::testing::WithParamInterface<Layout> {
protected:
    fs::path make_film() const {
        const Layout& l = GetParam();
        const fs::path interleaved = file("interleaved.mp4"), film = file(l.film);
        const std::string seconds = std::to_string(l.seconds);
        std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=50:duration=" + seconds +
                              " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + seconds +
                              " -c:v libx264 -g 100 -pix_fmt yuv420p -c:a aac ";
        if (l.muxing) command += std::string(l.muxing) + " '" + film.string() + "'";
        else command += "'" + interleaved.string() + "' && python3 " KWZ_SOURCE_DIR "/testkit/track_by_track.py '" +
                        interleaved.string() + "' '" + film.string() + "'";
        make(command);
        return film;
    }
};

TEST_P(Mp4LayoutUnsanitized, PlaysItsSoundWholeAndItsWholeLength) {
    const Layout& l = GetParam();
    const fs::path film = make_film();
    if (HasFatalFailure()) return;
    start({film.string()});
    int64_t seek = 0;
    double seek_from_ms = 0;
    if (l.seek) {
        ASSERT_TRUE(await_playing_past(2'000)) << playing();
        seek_from_ms = number("position_ms");
        seek = press("Right");
    }
    ASSERT_TRUE(await_state("Ended")) << playing();
    stop();

    const double probed = std::stod(testkit::run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" +
                                                 film.string() + "'"));
    EXPECT_NEAR(number("duration_ms"), probed * 1000, 1) << playing();
    EXPECT_GE(number("max_position_ms"), (l.seconds - 0.8) * 1000) << playing();
    const PlayedSound played = sound();
    EXPECT_EQ(played.settled_silences(0, l.seek ? seek : played.frames()), std::vector<Silence>()) << playing();
    if (!l.seek) {
        EXPECT_GT(played.sounding(0, played.frames()), (l.seconds - 0.2) * PlayedSound::kRate) << playing();
        return;
    }
    EXPECT_EQ(played.silences_after_press(seek), std::vector<Silence>())
        << "after the seek pressed at " << seek / 48 << " ms\n" << playing();
    // The rest of the film after the seek's target, but for half a second the press may take.
    const double left_ms = l.seconds * 1000 - seek_from_ms - 5'500;
    EXPECT_GT(played.sounding(seek, played.frames()), left_ms * PlayedSound::kRate / 1000) << playing();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4LayoutUnsanitized, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::host
