// The player as a user meets it: the built program under Xvfb playing files made at test
// time by ffmpeg, opened from the command line, by key presses and through a file dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// The tests' media, each file made by ffmpeg the first time a test of the process asks for it.
class Media {
public:
    // The path of the file, or nothing when it cannot be made.
    static std::optional<fs::path> get(const std::string& name) {
        static Media media;
        const fs::path path = media.folder_.path() / name;
        if (fs::exists(path) || media.make(name, path)) return path;
        return std::nullopt;
    }

private:
    bool make(const std::string& name, const fs::path& path) {
        static const std::map<std::string, std::string> recipes = {
            {"tone.wav", "-f lavfi -i sine=frequency=440:duration=6 -ar 48000 -ac 2"},
            {"long tone.wav", "-f lavfi -i sine=frequency=440:duration=20 -ar 48000 -ac 2"},
            {"second.wav", "-f lavfi -i sine=frequency=660:duration=3 -ar 44100 -ac 1"},
            {"clip.mp4", "-f lavfi -i color=c=0x3050a0:size=480x360:rate=25:duration=5 -c:v libx264 -pix_fmt yuv420p"},
        };
        if (name == "clip.srt") {
            test::write_text(path, "1\n00:00:00,300 --> 00:00:04,800\nHello from the subtitles\n");
        } else if (name == "broken.mp4") {
            std::string noise(64 * 1024, '\0');
            for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
            test::write_text(path, std::string("\0\0\0\x18" "ftypisom", 12) + noise);
        } else if (const auto recipe = recipes.find(name); recipe != recipes.end()) {
            std::string command = "ffmpeg -nostdin -loglevel error -y ";
            command += recipe->second;
            command += " '";
            command += path.string();
            command += "'";
            if (std::system(command.c_str()) != 0) return false;
        }
        return fs::exists(path);
    }
    test::TempDir folder_;
};

class PlayerProgram : public test::ProgramTest {
protected:
    static std::string media(const char* name) {
        const auto path = Media::get(name);
        if (!path) ADD_FAILURE() << "ffmpeg could not make " << name;
        return path ? path->string() : std::string();
    }
    std::string report_path() const { return file("r.json").string(); }
    void player_face() { storage::write_key(Storage(data()), "settings/setup", "kwz-setup 1\nface=player\nfolders=todo\n"); }
    // A dialog program on PATH in place of zenity: it records its arguments, then runs `body`.
    void fake_zenity(const std::string& body) {
        const fs::path bin = file("bin");
        fs::create_directories(bin);
        test::write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + file("zenity-args").string() + "'\n" + body);
        fs::permissions(bin / "zenity", fs::perms(0755));
        extra_env = "PATH=" + bin.string() + ":/usr/bin:/bin";
    }
};

TEST_F(PlayerProgram, PausedStaysAtTheStart) {
    ASSERT_TRUE(run_ok({"--paused", "--exit-after", "1.5", "--report", report_path(), media("tone.wav")}));
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    EXPECT_LE(std::stoi(field("position_ms")), 100) << report();
    EXPECT_EQ(field("title"), "\"tone.wav\"");
}

TEST_F(PlayerProgram, AMissingFileOpensNothing) {
    ASSERT_TRUE(run_ok({"--exit-after", "1", "--report", report_path(), file("nowhere.wav").string()}));
    EXPECT_EQ(field("state"), "\"Idle\"") << report();
    EXPECT_EQ(field("queue_len"), "1");
    EXPECT_EQ(field("title"), "\"\"");
}

TEST_F(PlayerProgram, AFileUriWithEscapesPlays) {
    std::string uri = "file://" + media("long tone.wav");
    uri.replace(uri.find(' '), 1, "%20");
    ASSERT_TRUE(run_ok({"--exit-after", "1.5", "--report", report_path(), uri}));
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    EXPECT_EQ(field("title"), "\"long tone.wav\"");
}

TEST_F(PlayerProgram, NextMovesToTheSecondFile) {
    ASSERT_TRUE(run_ok({"--press", "0.8:n", "--exit-after", "1.6", "--report", report_path(), media("tone.wav"),
                   media("second.wav")}));
    EXPECT_EQ(field("title"), "\"second.wav\"") << report();
    EXPECT_EQ(field("queue_len"), "2");
    EXPECT_EQ(field("duration_ms"), "3000");
}

TEST_F(PlayerProgram, OpenThroughTheFileDialog) {
    fake_zenity("echo '" + media("tone.wav") + "'\n");
    ASSERT_TRUE(run_ok({"--press", "0.3:o", "--exit-after", "2.5", "--report", report_path()}));
    EXPECT_EQ(field("title"), "\"tone.wav\"") << report();
    EXPECT_EQ(field("state"), "\"Playing\"");
    const std::string args = test::read_text(file("zenity-args"));
    EXPECT_TRUE(has(args, "--file-selection\n--title=Open\n--multiple\n")) << args;
    EXPECT_TRUE(has(args, "--file-filter=All files | *\n")) << args;
}

TEST_F(PlayerProgram, AnOpenDialogEndsWithTheProgram) {
    fake_zenity("exec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_ok({"--press", "0.2:o", "--exit-after", "0.8"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(fs::exists(file("zenity-args")));
}

class PlayerProgramSlow : public PlayerProgram {};

TEST_F(PlayerProgramSlow, AToneReportsItsClock) {
    ASSERT_TRUE(run_ok({"--exit-after", "4", "--report", report_path(), media("tone.wav")}));
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    const double ratio = std::stod(field("clock_ratio"));
    EXPECT_GE(ratio, 0.97) << report();
    EXPECT_LE(ratio, 1.03) << report();
    EXPECT_EQ(field("duration_ms"), "6000");
    EXPECT_EQ(field("title"), "\"tone.wav\"");
    EXPECT_EQ(field("audio_backend"), "\"sdl:default\"");
}

TEST_F(PlayerProgramSlow, TheNextRunResumesWhereTheLastStopped) {
    ASSERT_TRUE(run_ok({"--press", "0.5:l", "--exit-after", "1.2", media("long tone.wav")}));
    ASSERT_TRUE(run_ok({"--exit-after", "1.2", "--report", report_path(), media("long tone.wav")}));
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    EXPECT_GE(std::stoi(field("position_ms")), 10'000) << report();
}

TEST_F(PlayerProgramSlow, AVideoWithSubtitlesIsLetterboxed) {
    const fs::path shot = file("video.png");
    ASSERT_TRUE(run_ok({"--screenshot", shot.string(), "--screenshot-after", "2", "--exit-after", "2.2", "--report",
                   report_path(), media("clip.mp4"), media("clip.srt")}));
    EXPECT_EQ(field("video_size"), "[480") << report();
    EXPECT_EQ(field("mode"), "\"player\"");
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The 4:3 picture fills 960 x 720 in the middle; the bars are the page colour.
    const uint8_t* bar = pic->at(80, 360);
    EXPECT_EQ(std::vector<uint8_t>(bar, bar + 3), (std::vector<uint8_t>{0x07, 0x06, 0x0d}));
    EXPECT_EQ(pic->count_near(170, 150, 1110, 450, 0x30, 0x50, 0xa0), 940 * 300);
    // The subtitle: white text on its dark box just above the control bar (bottom at 600).
    EXPECT_GT(pic->count_near(400, 555, 880, 600, 0xff, 0xff, 0xff), 500);
    EXPECT_EQ(pic->count_near(170, 450, 1110, 540, 0xff, 0xff, 0xff), 0);
}

TEST_F(PlayerProgramSlow, AnAudioFileShowsItsBadgeAndTheSeekFill) {
    player_face();
    const fs::path shot = file("audio.png");
    ASSERT_TRUE(run_ok({"--paused", "--press", "0.6:l", "--screenshot", shot.string(), "--screenshot-after", "1.5",
                   "--exit-after", "1.7", "--report", report_path(), media("long tone.wav")}));
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    EXPECT_NEAR(std::stoi(field("position_ms")), 10000, 100) << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The sound-bars icon in violet inside the badge's disc around (640, 340).
    EXPECT_GT(pic->count_near(600, 300, 680, 380, 0xbd, 0x83, 0xff), 100);
    // The played part of the seek bar (y = 720 - 74) ends half-way along the track.
    uint32_t last = 0;
    for (uint32_t x = 20; x < 1260; ++x)
        if (pic->at(x, 646)[0] > 150 && pic->at(x, 646)[2] > 150 && pic->at(x, 646)[1] < 200) last = x;
    EXPECT_NEAR(double(last), 20 + 0.5 * 1240, 3);
}

TEST_F(PlayerProgramSlow, ADamagedFileShowsTheErrorCard) {
    player_face();
    const fs::path shot = file("error.png");
    ASSERT_TRUE(run_ok({"--screenshot", shot.string(), "--screenshot-after", "1", "--exit-after", "1.2", "--report",
                   report_path(), media("broken.mp4")}));
    EXPECT_EQ(field("state"), "\"Failed\"") << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The card's danger-coloured icon and outline.
    EXPECT_GT(pic->count_near(400, 250, 880, 470, 0xff, 0x4d, 0x6d), 100);
}

}  // namespace
}  // namespace kwz::host
