// A film keeps its sound in the built program however many pictures a second it has and however
// its file stores them: plain and fragmented MP4 (each fragment its pictures, then its sound, as
// recorders write them) and Matroska, played with a seek back to the start, and a switch to a
// second sound track stored in 10 s chunks. What the disk driver played is the witness: no
// silence longer than 5 ms inside the sound but the one a seek or a switch makes.
#include <gtest/gtest.h>

#include "kwz-host-desktop/tests/live_program.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::Silence;

struct FilmShape {
    const char* name;
    int fps;
    const char* movflags;  // for the MP4 muxer; empty for none
    bool matroska;         // the MP4 remuxed by mkvmerge
};
void PrintTo(const FilmShape& f, std::ostream* out) { *out << f.name; }

class FilmSoundUnsanitized : public test::LiveProgramTest, public ::testing::WithParamInterface<FilmShape> {
protected:
    // 6 s of testsrc2 and a tone, a key picture (and so a fragment) every 2 s.
    fs::path make_film() const {
        const FilmShape& f = GetParam();
        const fs::path mp4 = file("film.mp4"), mkv = file("film.mkv");
        const std::string rate = std::to_string(f.fps);
        std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=" + rate +
                              ":duration=6 -f lavfi -i sine=duration=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " +
                              std::to_string(2 * f.fps) + " -c:a aac ";
        if (*f.movflags) command += "-movflags " + std::string(f.movflags) + " ";
        make(command + "'" + mp4.string() + "'");
        if (!f.matroska) return mp4;
        make("mkvmerge -q -o '" + mkv.string() + "' '" + mp4.string() + "'");
        return mkv;
    }
};

TEST_P(FilmSoundUnsanitized, PlaysItsSoundWholeAlsoAfterASeek) {
    const fs::path film = make_film();
    if (HasFatalFailure()) return;
    start({film.string()});
    ASSERT_TRUE(await_playing_past(2'500)) << playing();
    const int64_t seek = press("Left");  // back to the start
    ASSERT_TRUE(await_state("Ended")) << playing();
    stop();
    const test::PlayedSound played = sound();
    EXPECT_EQ(played.settled_silences(0, seek), std::vector<Silence>()) << "before the seek\n" << playing();
    EXPECT_EQ(played.silences_after_press(seek), std::vector<Silence>())
        << "after the seek pressed at " << seek / 48 << " ms\n" << playing();
    // The whole film played again after the seek.
    EXPECT_GT(played.sounding(seek, played.frames()), 5.8 * test::PlayedSound::kRate) << playing();
}

const FilmShape kPlain[] = {
    {"Fps25", 25, "", false}, {"Fps60", 60, "", false}, {"Fps120", 120, "", false}, {"Fps144", 144, "", false}};
const FilmShape kFragmented[] = {
    {"Fps25", 25, "frag_keyframe+empty_moov", false},
    {"Fps60", 60, "frag_keyframe+empty_moov", false},
    {"Fps60DefaultBaseMoof", 60, "frag_keyframe+empty_moov+default_base_moof", false},
    {"Fps120", 120, "frag_keyframe+empty_moov", false},
    {"Fps144", 144, "frag_keyframe+empty_moov", false},
};
const FilmShape kMatroska[] = {
    {"Fps25", 25, "", true}, {"Fps60", 60, "", true}, {"Fps120", 120, "", true}, {"Fps144", 144, "", true}};

std::string shape_name(const ::testing::TestParamInfo<FilmShape>& info) { return info.param.name; }
// One suite per file kind, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Mp4, FilmSoundUnsanitized, ::testing::ValuesIn(kPlain), shape_name);
INSTANTIATE_TEST_SUITE_P(FragmentedMp4, FilmSoundUnsanitized, ::testing::ValuesIn(kFragmented), shape_name);
INSTANTIATE_TEST_SUITE_P(Matroska, FilmSoundUnsanitized, ::testing::ValuesIn(kMatroska), shape_name);

// A film whose picture and first sound track are stored in chunks of half a second and whose
// second sound track in chunks of 10 s (chunks of the same size in bytes at a twentieth of the
// rate): `a` mid-chunk switches to it with no hang and no silence after the switch's own.
using TrackSwitchUnsanitized = test::LiveProgramTest;
TEST_F(TrackSwitchUnsanitized, ASoundTrackStoredInTenSecondChunksPlaysFromTheSwitch) {
    const fs::path film = file("film.mp4");
    make("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -f lavfi -i "
         "sine=frequency=440:duration=12 -f lavfi -i sine=frequency=880:sample_rate=8000:duration=12 -map 0:v -map 1:a "
         "-map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 160k -maxrate 160k -bufsize 80k -g 25 -c:a aac "
         "-b:a:0 160k -ac:a:1 1 -b:a:1 8k -chunk_size 10000 '" + film.string() + "'");
    if (HasFatalFailure()) return;
    start({film.string()});
    ASSERT_TRUE(await_playing_past(5'000)) << playing();
    const int64_t change = press("a");
    ASSERT_TRUE(await([&] { return field("last_status") == "\"Audio: Audio 2 (aac, mono)\""; })) << playing();
    ASSERT_TRUE(await_playing_past(8'000, 20)) << playing();
    ASSERT_TRUE(await_state("Ended")) << playing();
    stop();
    const test::PlayedSound played = sound();
    EXPECT_EQ(played.silences_after_press(change), std::vector<Silence>()) << playing();
    EXPECT_GT(played.sounding(change, played.frames()), 5.5 * test::PlayedSound::kRate) << playing();
}

}  // namespace
}  // namespace kwz::host
