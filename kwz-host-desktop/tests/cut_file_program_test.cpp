// A film cut short, as a download that stopped leaves it (its first bytes whole, the rest
// missing), in the built program: it plays to where its data stops, on its last whole picture
// and sound, shows that time and not the length the file states as its position and length,
// and says that the file ends early; a seek past the data lands at that end. ffprobe's packets
// of the whole film, those that lie wholly within the cut, tell where its data stops.
#include <gtest/gtest.h>

#include <sstream>

#include "kwz-host-desktop/tests/clip_pictures.h"
#include "kwz-host-desktop/tests/live_program.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

struct Cut {
    const char* name;
    const char* container;
    bool seek_past;  // a click on the bar past where the data stops
};
void PrintTo(const Cut& c, std::ostream* out) { *out << c.name; }

// Where the packets of one stream that lie wholly within the first `bytes` bytes end, where
// the last of them begins (the last picture shown) and where the first begins, in milliseconds.
struct DataEnd {
    double end_ms = -1, last_ms = -1, first_ms = 1e18;
};
DataEnd data_end(const fs::path& film, const char* stream, uint64_t bytes) {
    std::istringstream lines(testkit::run("ffprobe -v error -select_streams " + std::string(stream) +
                                          " -show_entries packet=pts_time,duration_time,size,pos -of compact=p=0 '" +
                                          film.string() + "'"));
    DataEnd out;
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0, size = 0, pos = 0;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (value == "N/A") continue;
            if (key == "pts_time") pts = std::stod(value) * 1000;
            else if (key == "duration_time") duration = std::stod(value) * 1000;
            else if (key == "size") size = std::stod(value);
            else if (key == "pos") pos = std::stod(value);
        }
        out.first_ms = std::min(out.first_ms, pts);
        if (pos + size > double(bytes)) continue;
        out.end_ms = std::max(out.end_ms, pts + duration);
        out.last_ms = std::max(out.last_ms, pts);
    }
    return out;
}

class CutFileUnsanitized : public test::LiveProgramTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutFileUnsanitized, PlaysToWhereItsDataStops) {
    const Cut& c = GetParam();
    // 12 s with its header first, a key picture every 2 s, cut after 60% of its bytes: inside
    // the sixth or seventh second, inside a cluster of the Matroska file.
    const bool matroska = std::string(c.container) == "mkv";
    const fs::path mp4 = file("film.mp4"), whole = matroska ? file("film.mkv") : mp4;
    const fs::path cut = file((std::string("cut.") + c.container).c_str()), shot = file("shot.png");
    make("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=12 -f lavfi -i sine=duration=12 "
         "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -movflags +faststart '" + mp4.string() + "'");
    if (matroska) make("ffmpeg -v error -nostdin -y -i '" + mp4.string() + "' -c copy '" + whole.string() + "'");
    if (HasFatalFailure()) return;
    const uint64_t bytes = fs::file_size(whole) * 6 / 10;
    make("head -c " + std::to_string(bytes) + " '" + whole.string() + "' > '" + cut.string() + "'");
    if (HasFatalFailure()) return;
    const DataEnd picture = data_end(whole, "v", bytes), heard = data_end(whole, "a", bytes);
    const double end_ms = std::max(picture.end_ms, heard.end_ms);
    ASSERT_GT(end_ms, 5'000);
    ASSERT_LT(end_ms, 9'000);

    start({"--screenshot", shot.string(), cut.string()});
    ASSERT_TRUE(await_playing_past(300)) << playing();
    if (c.seek_past) {
        ASSERT_NEAR(number("duration_ms"), 12'000, 100) << playing();  // the length the file states
        click_seek_bar(10'800);
    }
    ASSERT_TRUE(await_state("Ended")) << playing();
    EXPECT_EQ(field("last_status"), "\"The file ends early: playing what is there.\"") << playing();
    ASSERT_EQ(finish(), 0) << test::read_text(file("err"));
    // Matroska gives the sound's packets no length of their own: its end is where its last one
    // begins, a packet (23 ms) before ffprobe's.
    EXPECT_NEAR(number("duration_ms"), end_ms, 30) << report();
    EXPECT_EQ(number("position_ms"), number("duration_ms")) << report();
    // The pictures are the MP4's, whose first one is at 0; the copy in Matroska has them 23 ms
    // later, behind the sound's encoder delay.
    const test::ShownPicture shown = test::shown_picture(mp4, shot);
    EXPECT_NEAR(double(shown.time) / 1000, picture.last_ms - picture.first_ms, 1)
        << "correlation " << shown.score << "\n" << report();
    if (c.seek_past) return;
    // The sound played whole, to where its data stops.
    const test::PlayedSound played = sound();
    EXPECT_NEAR(double(played.sounding(0, played.frames())) / 48, heard.end_ms, 50) << report();
}

const Cut kCuts[] = {{"Mp4", "mp4", false}, {"Mp4SeekPastTheData", "mp4", true},
                     {"Matroska", "mkv", false}, {"MatroskaSeekPastTheData", "mkv", true}};

INSTANTIATE_TEST_SUITE_P(Cuts, CutFileUnsanitized, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::host
