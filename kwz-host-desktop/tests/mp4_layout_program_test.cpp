// MP4 films whose tracks lie far apart in the file, in the built program: one stored track by
// track (every picture, then all of its sound) and one whose movie box lists its first
// fragment, with more fragments after it, play their sound whole, also after a seek, and show
// their whole length; and so does a QuickTime film, whose AAC configuration lies deeper in its
// sound description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kwz-host-desktop/tests/disk_audio.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

struct Layout {
    const char* name;
    int seconds;                // of the film
    const char* muxing;         // the muxer's options; nullptr: interleaved, then rewritten track by track
    std::vector<std::string> presses;
    double exit_after;
    size_t sound_seconds;  // whole seconds of tone played at least
    const char* film = "film.mp4";
};
void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

const Layout kLayouts[] = {
    // 500 pictures before the sound: more than the player queues. Forward 5 s from 2 s, to
    // about 7 s, then on to the end.
    {"TrackByTrack", 10, nullptr, {"--press", "2:Right"}, 6.5, 4},
    // Fragments of 2 s, each holding its pictures and then its sound.
    {"FragmentsAfterAFilledHeader", 6, "-movflags frag_keyframe", {}, 7.2, 5},
    // ffmpeg's MOV writer: a version-1 sound description with its esds inside a "wave" box.
    {"QuickTime", 6, "-f mov", {}, 7.2, 5, "film.mov"},
};

class Mp4LayoutProgram : public test::ProgramTest, public ::testing::WithParamInterface<Layout> {
protected:
    fs::path make_film() const {
        const Layout& l = GetParam();
        const fs::path interleaved = file("interleaved.mp4"), film = file(l.film);
        const std::string seconds = std::to_string(l.seconds);
        std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=50:duration=" + seconds +
                           " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + seconds +
                           " -c:v libx264 -g 100 -pix_fmt yuv420p -c:a aac ";
        if (l.muxing) make += std::string(l.muxing) + " '" + film.string() + "'";
        else make += "'" + interleaved.string() + "' && python3 " KWZ_SOURCE_DIR "/testkit/track_by_track.py '" +
                     interleaved.string() + "' '" + film.string() + "'";
        EXPECT_EQ(testkit::shell(make), 0) << make;
        return film;
    }
    // The RMS of each whole second of the sound device's file (stereo floats at 48 kHz) from
    // its first loud sample to its last.
    static std::vector<double> rms_per_second(const fs::path& raw) {
        const std::vector<float> samples = player::test::read_floats(test::read_text(raw));
        auto loud = [](float x) { return std::fabs(x) > 0.05f; };
        const auto first = std::ranges::find_if(samples, loud);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        std::vector<double> out;
        for (auto at = first; last - at >= 96'000; at += 96'000) {
            double sum = 0;
            for (auto s = at; s != at + 96'000; ++s) sum += double(*s) * *s;
            out.push_back(std::sqrt(sum / 96'000));
        }
        return out;
    }
};

TEST_P(Mp4LayoutProgram, PlaysItsSoundWholeAndItsWholeLength) {
    const Layout& l = GetParam();
    const fs::path film = make_film(), raw = file("sound.raw");
    ASSERT_TRUE(fs::exists(film));
    extra_env = "SDL_AUDIODRIVER=disk 'SDL_DISKAUDIOFILE=" + raw.string() + "'";
    before_each_run = [&] { fs::remove(raw); };
    std::vector<std::string> args = l.presses;
    for (const std::string& a : {std::string("--exit-after"), std::to_string(l.exit_after), std::string("--report"),
                                 file("r.json").string(), film.string()})
        args.push_back(a);
    const double near_end = (l.seconds - 0.8) * 1000;
    const auto got = run_until(args, [&](const test::Outcome&) {
        const std::string reached = field("max_position_ms");
        return reached != "<missing>" && std::stod(reached) >= near_end;
    });
    ASSERT_EQ(got.code, 0) << got.err;
    ASSERT_GE(std::stod(field("max_position_ms")), near_end) << report();

    const double probed = std::stod(testkit::run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" +
                                                 film.string() + "'"));
    EXPECT_NEAR(std::stod(field("duration_ms")), probed * 1000, 1) << report();
    // The tone (RMS 0.088) in every whole second played, up to the film's end.
    const auto rms = rms_per_second(raw);
    EXPECT_GE(rms.size(), l.sound_seconds) << report();
    for (size_t i = 0; i < rms.size(); ++i) EXPECT_GT(rms[i], 0.08) << "second " << i << "\n" << report();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4LayoutProgram, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::host
