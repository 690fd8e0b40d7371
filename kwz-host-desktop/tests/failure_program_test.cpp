// Files the program can't play, or can't show the picture of, as a user meets them: the built
// program under Xvfb, each file made at test time, opened from the command line on a first
// run. What went wrong stays in view, and the report's failure field holds the text shown.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// A file and a part of what the window says about it.
struct Case {
    const char* file;
    const char* says;
};

class FailureProgram : public test::ProgramTest {
protected:
    // The file, made once per process; an empty path when the tools could not make it.
    static std::string media(const std::string& name) {
        static test::TempDir folder;
        const fs::path path = folder.path() / name;
        if (!fs::exists(path) && !make(name, path)) ADD_FAILURE() << "could not make " << name;
        return fs::exists(path) ? path.string() : std::string();
    }

    // Runs the program on `file` until the report's failure holds `part`; the picture is taken
    // `at` seconds in, well after a passing status message has faded.
    bool run_on(const std::string& file, const std::string& part, const std::string& at = "3") {
        const std::string exit_after = std::to_string(std::stod(at) + 0.2);
        const auto got = run_until({"--screenshot", shot().string(), "--screenshot-after", at, "--exit-after", exit_after,
                                    "--report", file_path("r.json"), file},
                                   [&](const test::Outcome&) { return has(field("failure"), part); });
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_TRUE(has(field("failure"), part)) << report();
        return got.code == 0;
    }
    fs::path shot() const { return file("shot.png"); }
    std::string file_path(const char* name) const { return file(name).string(); }

private:
    static bool make(const std::string& name, const fs::path& path) {
        // The MPEG-2 clip in Matroska still plays once the controls have faded; the 10-bit one has
        // ended by then: a missing picture's card stays in both states.
        static const std::map<std::string, std::string> recipes = {
            {"program.mpg",
             "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:d=2 -c:v mpeg2video -c:a mp2 -f mpeg"},
            {"mpeg2.mkv", "-f lavfi -i testsrc2=s=160x120:r=25:d=8 -f lavfi -i sine=f=440:d=8 -c:v mpeg2video -c:a libopus"},
            {"ten.mp4",
             "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -pix_fmt yuv420p10le -c:a aac"},
            {"whole.mp4", "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -c:v libx264 -pix_fmt yuv420p"},
            {"ac3.mkv", "-f lavfi -i color=c=0x206040:s=160x120:r=25:d=8 -f lavfi -i sine=f=440:d=8 -c:v libx264 "
                        "-pix_fmt yuv420p -c:a ac3"},
            {"song.wav", "-f lavfi -i sine=f=440:d=4"},
            {"good.flac", "-f lavfi -i sine=f=440:d=90"},
        };
        if (name == "random.dat") {
            std::string noise(64 * 1024, '\0');
            for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
            test::write_text(path, noise);
            return true;
        }
        if (name == "cut.mp4") {
            // ffmpeg writes the index last: half the file holds none of it.
            const std::string whole = media("whole.mp4");
            if (whole.empty()) return false;
            const std::string bytes = test::read_text(whole);
            test::write_text(path, bytes.substr(0, bytes.size() / 2));
            return true;
        }
        const auto recipe = recipes.find(name);
        if (recipe == recipes.end()) return false;
        const std::string command = "ffmpeg -nostdin -loglevel error -y " + recipe->second + " -shortest '" + path.string() + "'";
        return testkit::shell(command) == 0 && fs::exists(path);
    }
};

TEST_F(FailureProgram, AFileThatCannotOpenSaysWhyOnTheLibraryPage) {
    // A first run shows the library; the failure stays on its page with the danger outline.
    const Case cases[] = {
        {"random.dat", "Sonderquay doesn't recognise this file."},
        {"program.mpg", "Sonderquay doesn't recognise this file."},
        {"cut.mp4", "This file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!run_on(media(c.file), c.says)) continue;
        EXPECT_EQ(field("state"), "\"Failed\"");
        EXPECT_EQ(field("mode"), "\"library\"");
        const auto pic = read_picture(shot());
        ASSERT_TRUE(pic);
        EXPECT_GT(pic->count_near(0, 0, pic->width, pic->height, 0xff, 0x4d, 0x6d), 40);
    }
}

TEST_F(FailureProgram, AMissingPictureIsNamedForAsLongAsItIsMissing) {
    const Case cases[] = {
        {"ten.mp4", "No picture: this video is 10-bit H.264, which this build of Sonderquay doesn't play."},
        {"mpeg2.mkv", "No picture: this video is MPEG-2, which this build of Sonderquay doesn't play."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!run_on(media(c.file), c.says, "5")) continue;
        EXPECT_EQ(field("mode"), "\"player\"");
        EXPECT_FALSE(has(field("failure"), "Media Foundation")) << report();
        EXPECT_TRUE(has(field("failure"), "The sound plays on.")) << report();
        const auto pic = read_picture(shot());
        ASSERT_TRUE(pic);
        // The card's violet icon in the middle of the black picture area, 5 s in.
        EXPECT_GT(pic->count_near(400, 200, 880, 520, 0xbd, 0x83, 0xff), 40);
    }
}

// A film whose sound is refused says so for as long as it plays without it, on a line over the
// picture that outlasts the controls.
TEST_F(FailureProgram, AMissingSoundIsNamedForAsLongAsItIsMissing) {
    const std::string says = "No sound: this file's audio is AC-3 (Dolby Digital), which isn't supported yet.";
    if (!run_on(media("ac3.mkv"), says, "5")) return;
    EXPECT_EQ(field("state"), "\"Playing\"");
    EXPECT_TRUE(has(field("failure"), "The picture plays on.")) << report();
    const auto pic = read_picture(shot());
    ASSERT_TRUE(pic);
    // The line's violet outline and icon, above where the controls were.
    EXPECT_GT(pic->count_near(300, 450, 980, 640, 0xbd, 0x83, 0xff), 40);
}

// A file that fails at the head of the queue gives way to the next, its reason on the status
// line, as one failing further on does.
TEST_F(FailureProgram, AFailingFirstFileGivesWayToTheNext) {
    const auto got = run_until({"--exit-after", "1.5", "--report", file_path("r.json"), media("random.dat"), media("song.wav")},
                               [&](const test::Outcome&) { return has(field("title"), "song.wav"); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("title"), "\"song.wav\"") << report();
    EXPECT_EQ(field("queue_len"), "1");
    EXPECT_EQ(field("failure"), "null");
    EXPECT_TRUE(has(field("last_status"), "Skipped random.dat. Sonderquay doesn't recognise this file.")) << report();
}

// On a first start whose library folder is scanned at once, a path that is no file to read, or
// not there, is said in the window past the scan's own message, as the failed item it becomes.
TEST_F(FailureProgram, APathThatCannotBeOpenedOutlastsTheFirstScan) {
    const fs::path music = file("Music");
    fs::create_directories(music);
    fs::copy_file(media("song.wav"), music / "song.wav");
    extra_env = "'XDG_MUSIC_DIR=" + music.string() + "'";
    const fs::path pipe = file("pipe.mp4");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* field;
        std::string says;
    } cases[] = {
        {pipe, "failure", "This isn't a file Sonderquay can read (" + pipe.string() + ": it is a named pipe, not a file)."},
        {file("gone.mp4"), "failure", "This file isn't there any more (" + file("gone.mp4").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = run_until({"--exit-after", "1.5", "--report", file_path("r.json"), c.path.string()},
                                   [&](const test::Outcome&) { return field("library_tracks") == "1"; });
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(field("library_tracks"), "1") << report();  // the scan has told its news
        EXPECT_TRUE(has(field(c.field), c.says)) << report();
    }
}

// A start with a file that is not there, a pipe, a broken file and one that plays: the last one
// plays, and each of the others is named on the status line with its reason, in its turn, long
// enough to read. The live report is read as the window runs.
TEST_F(FailureProgram, EverySkippedEntryIsSaidInItsTurn) {
    const fs::path pipe = file("fifo"), broken = file("broken.mp3");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::copy_file(media("random.dat"), broken);
    const std::string good = media("good.flac");
    const pid_t pid = spawn({program, "--no-media-keys", "--data-dir=" + data().string(), "--report=" + file_path("r.json"),
                             "--exit-after", "120", file("missing.mp3").string(), pipe.string(), broken.string(), good},
                            file("err"));
    ASSERT_GT(pid, 0);
    const std::string says[] = {
        "\"Skipped missing.mp3. This file isn't there any more (" + file("missing.mp3").string() + ": ",
        "\"Skipped fifo. This isn't a file Sonderquay can read (" + pipe.string() + ": it is a named pipe, not a file).",
        "\"Skipped broken.mp3. Sonderquay doesn't recognise this file.",
    };
    // Each status text in the order shown, and how long it stood.
    std::vector<std::pair<std::string, double>> shown;
    const auto start = std::chrono::steady_clock::now();
    auto seen = [&](const std::string& text) {
        return std::ranges::any_of(shown, [&](const auto& s) { return s.first.starts_with(text); });
    };
    double last_change = 0;
    for (double t = 0; t < 90; t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) {
        const std::string status = field("last_status");
        if (shown.empty() || shown.back().first != status) {
            last_change = t;
            shown.emplace_back(status, 0);
        }
        shown.back().second = t - last_change;
        // Past the third skip's first seconds: each one before it has stood its whole time.
        if (std::ranges::all_of(says, seen) && shown.back().second > 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(field("title"), "\"good.flac\"") << report();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::vector<double> stood;
    auto after = shown.begin();  // each is said after the one before it in the queue
    for (const auto& said : says) {
        const auto it = std::find_if(after, shown.end(), [&](const auto& s) { return s.first.starts_with(said); });
        EXPECT_NE(it, shown.end()) << said << "\n" << ::testing::PrintToString(shown);
        if (it == shown.end()) continue;
        if (it + 1 != shown.end()) stood.push_back(it->second);
        after = it + 1;
    }
    ASSERT_EQ(stood.size(), 2u) << ::testing::PrintToString(shown);
    for (const double s : stood) EXPECT_GT(s, 10) << ::testing::PrintToString(shown);
}

}  // namespace
}  // namespace kwz::host
