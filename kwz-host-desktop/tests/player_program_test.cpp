// The player as a user meets it: the built program under Xvfb playing files made at test
// time by ffmpeg, opened from the command line, by key presses and through a file dialog.
#include <gtest/gtest.h>

#include <map>

#include "kwz-host-desktop/tests/picture.h"
#include "kwz-player/src/audio/settings.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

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
            // Longer than the longest stretched run of the clock test, so it never ends under load.
            {"steady tone.wav", "-f lavfi -i sine=frequency=440:duration=80 -ar 22050 -ac 2"},
            {"second.wav", "-f lavfi -i sine=frequency=660:duration=3 -ar 44100 -ac 1"},
            {"clip.mp4", "-f lavfi -i color=c=0x3050a0:size=480x360:rate=25:duration=30 -c:v libx264 -pix_fmt yuv420p"},
            {"short clip.mp4", "-f lavfi -i color=c=0x3050a0:size=480x360:rate=25:duration=1 -f lavfi -i "
                               "sine=frequency=440:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        };
        if (name == "clip.srt") {
            test::write_text(path, "1\n00:00:00,300 --> 00:00:29,000\nHello from the subtitles\n");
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
            if (testkit::shell(command) != 0) return false;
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
    bool is(const char* name, const std::string& value) const { return field(name) == value; }
    // A dialog program on PATH in place of zenity: it adds its arguments to a record, then runs `body`.
    void fake_zenity(const std::string& body) {
        const fs::path bin = file("bin");
        fs::create_directories(bin);
        test::write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + file("zenity-args").string() + "'\n" + body);
        fs::permissions(bin / "zenity", fs::perms(0755));
        extra_env = "PATH=" + bin.string() + ":/usr/bin:/bin";
        before_each_run = [this] { fs::remove(file("zenity-args")); };
    }
};

TEST_F(PlayerProgram, PausedStaysAtTheStart) {
    const auto got = run_until({"--paused", "--exit-after", "1.5", "--report", report_path(), media("tone.wav")},
                               [&](const test::Outcome&) { return is("state", "\"Paused\""); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    // Held before it could start, it never showed as playing (PausedStartUnsanitized hears it).
    EXPECT_EQ(field("saw_playing"), "false") << report();
    EXPECT_LT(std::stoi(field("position_ms")), 1000) << report();
    EXPECT_EQ(field("title"), "\"tone.wav\"");
}

TEST_F(PlayerProgram, AMissingFileFailsWithItsReason) {
    ASSERT_TRUE(run_ok({"--exit-after", "1", "--report", report_path(), file("nowhere.wav").string()}));
    EXPECT_EQ(field("state"), "\"Failed\"") << report();
    EXPECT_EQ(field("queue_len"), "1");
    EXPECT_EQ(field("title"), "\"nowhere.wav\"");
    EXPECT_TRUE(has(field("failure"), "This file isn't there any more (")) << report();
}

TEST_F(PlayerProgram, AFileUriWithEscapesPlays) {
    std::string uri = "file://" + media("long tone.wav");
    uri.replace(uri.find(' '), 1, "%20");
    const auto got = run_until({"--exit-after", "1.5", "--report", report_path(), uri},
                               [&](const test::Outcome&) { return is("state", "\"Playing\""); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    EXPECT_EQ(field("title"), "\"long tone.wav\"");
}

TEST_F(PlayerProgram, NextMovesToTheSecondFile) {
    const auto got = run_until({"--press", "0.8:n", "--exit-after", "1.6", "--report", report_path(), media("tone.wav"),
                                media("second.wav")},
                               [&](const test::Outcome&) { return is("duration_ms", "3000"); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("title"), "\"second.wav\"") << report();
    EXPECT_EQ(field("queue_len"), "2");
    EXPECT_EQ(field("duration_ms"), "3000");
}

// A film handed over without a gap to a song leaves no picture of it behind: the song's face
// shows where the film was, and the report has no picture.
TEST_F(PlayerProgram, ASongAfterAFilmShowsNoPictureOfIt) {
    const fs::path shot = file("song.png");
    const auto got = run_until({"--screenshot", shot.string(), "--screenshot-after", "2.5", "--exit-after", "2.7", "--report",
                                report_path(), media("short clip.mp4"), media("tone.wav")},
                               [&](const test::Outcome&) {
                                   // The song had played a while when the picture was taken.
                                   return is("title", "\"tone.wav\"") && std::stoi(field("position_ms")) >= 400 * stretch;
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("last_status"), "\"Now playing tone.wav\"") << report();  // the gapless hand-over's
    EXPECT_EQ(field("video_size"), "[0, 0]");
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // Where the film's picture filled 960 x 720, none of its blue is left beside the song's badge,
    // between the title and the controls.
    EXPECT_EQ(pic->count_near(170, 60, 560, 540, 0x30, 0x50, 0xa0), 0);
    EXPECT_EQ(pic->count_near(720, 60, 1110, 540, 0x30, 0x50, 0xa0), 0);
}

// Without a sound device to open the item plays silently, and the window says so for as long
// as it plays: other texts show over it for their while, and it comes back.
TEST_F(PlayerProgram, NoSoundDeviceIsSaidAllAlong) {
    extra_env = "SDL_AUDIODRIVER=none-such";
    const auto got = run_until({"--press", "0.5:m", "--exit-after", "2.5", "--report", report_path(), media("tone.wav")},
                               [&](const test::Outcome&) { return std::stoi(field("max_position_ms")) >= 2000 * stretch; });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("audio_failed"), "true") << report();
    EXPECT_EQ(field("last_status"),
              "\"No sound: Sonderquay found no sound device to play through (no audio output device), so this plays "
              "silently. Connect one, then open the file again.\"")
        << report();
    EXPECT_TRUE(has(got.err, "; playing silently")) << got.err;
}

// The first open dialog starts in the home folder, the next in the folder of the file chosen.
TEST_F(PlayerProgram, OpenThroughTheFileDialog) {
    fake_zenity("echo '" + media("tone.wav") + "'\n");
    fs::create_directories(home());
    const auto shown = [&] {
        const std::string args = fs::exists(file("zenity-args")) ? test::read_text(file("zenity-args")) : "";
        const size_t second = args.find("--file-selection", args.find("--file-selection") + 1);
        return std::pair{args.substr(0, second), second == std::string::npos ? "" : args.substr(second)};
    };
    const auto got = run_until({"--press", "0.3:o", "--press", "1.3:o", "--exit-after", "2.5", "--report", report_path()},
                               [&](const test::Outcome&) { return is("state", "\"Playing\"") && !shown().second.empty(); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("title"), "\"tone.wav\"") << report();
    EXPECT_EQ(field("state"), "\"Playing\"");
    const auto [first, second] = shown();
    EXPECT_TRUE(has(first, "--file-selection\n--title=Open\n--multiple\n")) << first;
    EXPECT_TRUE(has(first, "--file-filter=All files | *\n")) << first;
    EXPECT_TRUE(has(first, "\n--filename=" + home().string() + "/\n")) << first;
    EXPECT_TRUE(has(second, "\n--filename=" + fs::path(media("tone.wav")).parent_path().string() + "/\n")) << second;
}

TEST_F(PlayerProgram, AnOpenDialogEndsWithTheProgram) {
    fake_zenity("exec sleep 600\n");
    // Each run must end long before the dialog would, whether or not its dialog had started.
    const auto got = run_until({"--press", "0.2:o", "--exit-after", "0.8"}, [&](const test::Outcome& run) {
        EXPECT_LT(run.seconds, 120.0);
        return fs::exists(file("zenity-args"));
    });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(fs::exists(file("zenity-args")));
}

class PlayerProgramSlow : public PlayerProgram {};

TEST_F(PlayerProgramSlow, AToneReportsItsClock) {
    // The dummy device paces itself by sleeping, so on a busy machine it, and the clock with
    // it, falls a little behind real time; it never runs more than a few percent ahead. A
    // process starved for a while gets a longer run, which averages the stall out.
    auto paced = [&] {
        const std::string ratio = field("clock_ratio");
        return is("state", "\"Playing\"") && ratio != "null" && std::stod(ratio) >= 0.8 && std::stod(ratio) <= 1.03;
    };
    const auto got = run_until({"--exit-after", "4", "--report", report_path(), media("steady tone.wav")},
                               [&](const test::Outcome&) { return paced(); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(paced()) << report();
    // The clock is what the sound device took, less what it still holds: SDL's dummy device
    // opens at 48 kHz and is ahead of the clock by a buffer or two, never by the ring's
    // second of decoded sound.
    const double device_ms = std::stod(field("audio_frames_played")) / 48.0;
    EXPECT_NEAR(std::stod(field("position_ms")), device_ms, 400) << report();
    EXPECT_EQ(field("duration_ms"), "80000");
    EXPECT_EQ(field("title"), "\"steady tone.wav\"");
    EXPECT_EQ(field("audio_backend"), "\"sdl:default\"");
}

TEST_F(PlayerProgramSlow, TheNextRunResumesWhereTheLastStopped) {
    // The first run must have seeked before it quit: its report says so.
    ASSERT_EQ(run_until({"--press", "0.5:l", "--exit-after", "1.2", "--report", report_path(), media("long tone.wav")},
                        [&](const test::Outcome&) { return std::stoi(field("position_ms")) >= 10'000; })
                  .code,
              0);
    ASSERT_GE(std::stoi(field("position_ms")), 10'000) << report();
    // A busy machine can report before the restore's seek has been carried out.
    const auto got = run_until({"--exit-after", "1.2", "--report", report_path(), media("long tone.wav")},
                               [&](const test::Outcome&) {
                                   return is("state", "\"Playing\"") && std::stoi(field("position_ms")) >= 10'000;
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("state"), "\"Playing\"") << report();
    EXPECT_GE(std::stoi(field("position_ms")), 10'000) << report();
}

TEST_F(PlayerProgramSlow, AVideoWithSubtitlesIsLetterboxed) {
    const fs::path shot = file("video.png");
    const auto got = run_until({"--screenshot", shot.string(), "--screenshot-after", "2", "--exit-after", "2.2", "--report",
                                report_path(), media("clip.mp4"), media("clip.srt")},
                               [&](const test::Outcome&) {
                                   // The screenshot must have come after the first picture and the
                                   // subtitle's start (a busy machine starts the clock late).
                                   const auto pic = read_picture(shot);
                                   return pic && pic->width == 1280 && pic->count_near(600, 300, 680, 340, 0x30, 0x50, 0xa0) > 0 &&
                                          pic->count_near(400, 555, 880, 700, 0xff, 0xff, 0xff) > 500;
                               });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("video_size"), "[480, 360]") << report();
    EXPECT_EQ(field("mode"), "\"player\"");
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The 4:3 picture fills 960 x 720 in the middle; the bars are the page colour.
    const uint8_t* bar = pic->at(80, 360);
    EXPECT_EQ(std::vector<uint8_t>(bar, bar + 3), (std::vector<uint8_t>{0x07, 0x06, 0x0d}));
    EXPECT_EQ(pic->count_near(170, 150, 1110, 450, 0x30, 0x50, 0xa0), 940 * 300);
    // The subtitle: white text on its dark box near the bottom, just above the control bar
    // (bottom at 600) while the bar shows, lower once it has hidden.
    EXPECT_GT(pic->count_near(400, 555, 880, 700, 0xff, 0xff, 0xff), 500);
    EXPECT_EQ(pic->count_near(170, 450, 1110, 540, 0xff, 0xff, 0xff), 0);
}

TEST_F(PlayerProgramSlow, AnAudioFileShowsItsBadgeAndTheSeekFill) {
    player_face();
    const fs::path shot = file("audio.png");
    // The screenshot is taken at the exit with the report, so both show the position after the seek.
    const auto got = run_until({"--paused", "--press", "0.6:l", "--screenshot", shot.string(), "--exit-after", "1.7",
                                "--report", report_path(), media("long tone.wav")},
                               [&](const test::Outcome&) { return std::stoi(field("position_ms")) >= 9'000; });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("state"), "\"Paused\"") << report();
    // Ten seconds on from wherever the pause caught it (a busy machine plays a little first).
    const int position = std::stoi(field("position_ms"));
    EXPECT_GE(position, 10000) << report();
    EXPECT_LT(position, 10500) << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The sound-bars icon in violet inside the badge's disc around (640, 340).
    EXPECT_GT(pic->count_near(600, 300, 680, 380, 0xbd, 0x83, 0xff), 100);
    // The played part of the seek bar (y = 720 - 74) ends at the position, about half-way.
    uint32_t last = 0;
    for (uint32_t x = 20; x < 1260; ++x)
        if (pic->at(x, 646)[0] > 150 && pic->at(x, 646)[2] > 150 && pic->at(x, 646)[1] < 200) last = x;
    EXPECT_NEAR(double(last), 20 + position / 20000.0 * 1240, 3);
}

TEST_F(PlayerProgramSlow, ADamagedFileShowsTheErrorCard) {
    player_face();
    const fs::path shot = file("error.png");
    const auto got = run_until({"--screenshot", shot.string(), "--screenshot-after", "1", "--exit-after", "1.2", "--report",
                                report_path(), media("broken.mp4")},
                               [&](const test::Outcome&) { return is("state", "\"Failed\""); });
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("state"), "\"Failed\"") << report();
    const auto pic = read_picture(shot);
    ASSERT_TRUE(pic);
    // The card's danger-coloured icon and outline.
    EXPECT_GT(pic->count_near(400, 250, 880, 470, 0xff, 0x4d, 0x6d), 100);
}

// Menus, the shortcut page and tooltips, driven by scheduled keys and by xdotool.
class MenuProgramSlow : public PlayerProgram {
protected:
    void SetUp() override {
        PlayerProgram::SetUp();
        player_face();
        extra_env = "KWZ_REDUCE_MOTION=1";
    }
    // Runs the program until `done` holds, with the scripted times stretched as needed.
    bool run_ok_until(const std::vector<std::string>& args, const std::function<bool()>& done) {
        const auto got = run_until(args, [&](const test::Outcome&) { return done(); });
        EXPECT_EQ(got.code, 0) << got.err;
        return got.code == 0;
    }
    // The same while xdotool, once the window is there, sends `actions` to it.
    bool run_with_pointer(const std::string& actions, const std::vector<std::string>& args,
                          const std::function<bool()>& done) {
        before_each_run = [actions] {
            const std::string xdo = "DISPLAY=" + display_ + " timeout 60 xdotool search --sync --name Sonderquay " +
                                    actions + " >/dev/null 2>&1 &";
            if (testkit::shell(xdo) != 0) ADD_FAILURE() << "cannot start xdotool";
        };
        return run_ok_until(args, done);
    }
    // How far the screenshot is from its reviewed reference: the pixels more than 3 apart in
    // some channel, and how many may be (0.5 %); nothing when a picture is unreadable or the
    // sizes differ.
    struct Difference {
        size_t off;
        double allowed;
    };
    static std::optional<Difference> difference(const fs::path& shot, const std::string& name) {
        const auto got = read_picture(shot), want = read_picture(reference(name));
        if (!got || !want || got->rgba.size() != want->rgba.size()) return std::nullopt;
        size_t off = 0;
        for (size_t i = 0; i < got->rgba.size(); i += 4)
            for (size_t k = 0; k < 3; ++k)
                if (std::abs(got->rgba[i + k] - want->rgba[i + k]) > 3) {
                    ++off;
                    break;
                }
        return Difference{off, 0.005 * double(got->rgba.size() / 4)};
    }
    static fs::path reference(const std::string& name) { return fs::path(KWZ_TEST_DATA) / "screens" / (name + ".png"); }
    static bool updating_references() {
        const char* update = std::getenv("KWZ_UPDATE_GOLDEN");
        return update && *update;
    }
    // The screenshot shows the reference's screen. Runs wait for this too: a busy machine can
    // take the screenshot before the screen has settled (a focus tooltip's rest not yet over).
    static bool shows(const fs::path& shot, const std::string& name) {
        if (updating_references()) return true;
        const auto d = difference(shot, name);
        return d && double(d->off) <= d->allowed;
    }
    // The screenshot against its reference. KWZ_UPDATE_GOLDEN=1 rewrites the reference instead.
    void expect_screen(const fs::path& shot, const std::string& name) {
        if (updating_references()) {
            fs::copy_file(shot, reference(name), fs::copy_options::overwrite_existing);
            return;
        }
        const auto d = difference(shot, name);
        ASSERT_TRUE(d) << name << ": a picture is unreadable or the sizes differ";
        EXPECT_LE(double(d->off), d->allowed) << name << ": " << d->off << " pixels differ";
        // A differing screen is kept beside the test program for review.
        if (double(d->off) > d->allowed) fs::copy_file(shot, name + ".differs.png", fs::copy_options::overwrite_existing);
    }
};

// Key presses are delivered in order even when the window comes up late; the screenshots
// are taken at exit, well after the last press.
TEST_F(MenuProgramSlow, ThePlaylistPopupPlaysTheSecondFile) {
    const fs::path shot = file("popup.png");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:q", "--press", "1.7:down", "--screenshot", shot.string(),
                              "--exit-after", "4", "--report", report_path(), media("tone.wav"), media("second.wav")},
                             [&] { return is("menu_levels", "1") && shows(shot, "playlist_popup"); }));
    EXPECT_EQ(field("menu_levels"), "1") << report();
    expect_screen(shot, "playlist_popup");
    ASSERT_TRUE(run_ok_until({"--press", "1.5:q", "--press", "1.7:down", "--press", "1.9:down", "--press", "2.1:enter",
                              "--exit-after", "4", "--report", report_path(), media("tone.wav"), media("second.wav")},
                             [&] { return is("title", "\"second.wav\""); }));
    EXPECT_EQ(field("title"), "\"second.wav\"") << report();
    EXPECT_EQ(field("menu_levels"), "0");
}

TEST_F(MenuProgramSlow, TheShortcutPageScrollsAndCloses) {
    const fs::path shot = file("page.png");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:h", "--press", "1.7:pagedown", "--screenshot", shot.string(),
                              "--exit-after", "4", "--report", report_path(), media("tone.wav")},
                             [&] { return is("page_scroll", "560") && shows(shot, "shortcut_page"); }));
    EXPECT_EQ(field("shortcut_page"), "true") << report();
    EXPECT_EQ(field("page_scroll"), "560");  // one page: the content height less 24
    expect_screen(shot, "shortcut_page");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:h", "--press", "1.7:end", "--exit-after", "4", "--report",
                              report_path(), media("tone.wav")},
                             [&] { return is("shortcut_page", "true") && std::stoi(field("page_scroll")) > 1000; }));
    EXPECT_GT(std::stoi(field("page_scroll")), 1000) << report();
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:h", "--press", "1.7:end", "--press", "1.9:esc", "--exit-after",
                              "4", "--report", report_path(), media("tone.wav")},
                             [&] { return is("shortcut_page", "false") && is("state", "\"Paused\""); }));
    EXPECT_EQ(field("shortcut_page"), "false") << report();
    EXPECT_EQ(field("state"), "\"Paused\"");
}

TEST_F(MenuProgramSlow, TabShowsATooltipUnlessTheyAreOff) {
    const fs::path shot = file("tooltip.png");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:tab", "--screenshot", shot.string(), "--exit-after", "4.5",
                              "--report", report_path(), media("tone.wav")},
                             [&] { return is("state", "\"Paused\"") && has(report(), "\"tooltip\": \"Start this one again.") &&
                                    shows(shot, "tab_tooltip"); }));
    EXPECT_TRUE(has(report(), "\"tooltip\": \"Start this one again.")) << report();
    expect_screen(shot, "tab_tooltip");
    storage::write_key(Storage(data()), "settings/app", "kwz-app-settings 1\ntooltips=0\n");
    ASSERT_TRUE(run_ok({"--paused", "--press", "1.5:tab", "--exit-after", "4.5", "--report", report_path(),
                        media("tone.wav")}));
    EXPECT_EQ(field("tooltip"), "null") << report();
}

TEST_F(MenuProgramSlow, TheMenuUnderThePointer) {
    // A right-click opens the player menu at the pointer; "Keyboard shortcuts" opens the page.
    // The menu (19 rows, 6 gaps: 674 high) is pushed up to end 8 above the bottom, so that
    // row's centre lies at 720 - 8 - 674 + 6 + 16 rows of 32 + 5 gaps of 9 + 16.
    ASSERT_TRUE(run_with_pointer("mousemove --window %1 --sync 400 300 click 3 mousemove --window %1 --sync 500 617 click 1",
                                 {"--paused", "--exit-after", "4", "--report", report_path(), media("tone.wav")},
                                 [&] { return is("shortcut_page", "true"); }));
    EXPECT_EQ(field("shortcut_page"), "true") << report();
    EXPECT_EQ(field("menu_levels"), "0");
    // A click outside the menu closes it; the click does nothing else.
    ASSERT_TRUE(run_with_pointer("mousemove --window %1 --sync 400 300 click 3 mousemove --window %1 --sync 100 100 click 1",
                                 {"--paused", "--exit-after", "4", "--report", report_path(), media("tone.wav")},
                                 [&] { return is("menu_levels", "0") && is("state", "\"Paused\""); }));
    EXPECT_EQ(field("menu_levels"), "0") << report();
    EXPECT_EQ(field("state"), "\"Paused\"");
    ASSERT_TRUE(run_with_pointer("mousemove --window %1 --sync 400 300 click 3",
                                 {"--paused", "--exit-after", "4", "--report", report_path(), media("tone.wav")},
                                 [&] { return is("menu_levels", "1"); }));
    EXPECT_EQ(field("menu_levels"), "1") << report();
}

// The audio panel and Settings by keys, with their screens.
TEST_F(MenuProgramSlow, TheAudioPanelSetsCrossfadeByKeys) {
    const fs::path shot = file("panel.png");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:u", "--press", "1.7:space", "--press", "1.9:down", "--press",
                              "2.1:right", "--press", "2.3:right", "--screenshot", shot.string(), "--exit-after", "4",
                              "--report", report_path(), media("tone.wav")},
                             [&] { return is("crossfade_secs", "7") && shows(shot, "audio_panel"); }));
    EXPECT_EQ(field("crossfade"), "true") << report();
    EXPECT_EQ(field("crossfade_secs"), "7");
    EXPECT_EQ(field("audio_panel"), "\"open\"");
    expect_screen(shot, "audio_panel");
    ASSERT_TRUE(run_ok({"--paused", "--exit-after", "1.5", "--report", report_path(), media("tone.wav")}));
    EXPECT_EQ(field("crossfade"), "true") << report();
    EXPECT_EQ(field("crossfade_secs"), "7");
    player::AudioSettings want;
    want.crossfade = true;
    want.crossfade_secs = 7;
    EXPECT_EQ(stored("settings/audio"), want.text());
}

TEST_F(MenuProgramSlow, SettingsOpensTheAudioPanelAndComesBack) {
    const fs::path shot = file("settings.png");
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:ctrl+,", "--screenshot", shot.string(), "--exit-after", "3",
                              "--report", report_path(), media("tone.wav")},
                             [&] { return is("dialog", "\"Settings\"") && shows(shot, "settings"); }));
    EXPECT_EQ(field("dialog_focus"), "\"Close\"") << report();
    expect_screen(shot, "settings");
    // From Close, Right wraps to the first switch row, then on to the first button.
    std::vector<std::string> keys = {"--paused", "--press", "1.5:ctrl+,"};
    for (int i = 0; i < 4; ++i) keys.insert(keys.end(), {"--press", std::to_string(1.7 + 0.1 * i) + ":right"});
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = keys;
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--exit-after", "4", "--report", report_path(), media("tone.wav")});
        return args;
    };
    ASSERT_TRUE(run_ok_until(with({"--press", "2.3:enter"}), [&] { return is("audio_panel", "\"from_settings\""); }));
    EXPECT_EQ(field("dialog"), "null") << report();
    ASSERT_TRUE(run_ok_until(with({"--press", "2.3:enter", "--press", "2.5:backspace"}),
                             [&] { return is("dialog", "\"Settings\""); }));
    EXPECT_EQ(field("audio_panel"), "\"closed\"") << report();
    EXPECT_EQ(field("dialog_focus"), "\"Audio settings\u2026\"");
}

TEST_F(MenuProgramSlow, TheTooltipsRowAndTheThemePage) {
    ASSERT_TRUE(run_ok_until({"--paused", "--press", "1.5:ctrl+,", "--press", "1.7:right", "--press", "1.9:space",
                              "--exit-after", "3", "--report", report_path(), media("tone.wav")},
                             [&] { return has(stored("settings/app"), "tooltips=0"); }));
    EXPECT_TRUE(has(stored("settings/app"), "tooltips=0")) << stored("settings/app");
    const fs::path shot = file("theme.png");
    std::vector<std::string> args = {"--paused", "--press", "1.5:ctrl+,"};
    for (int i = 0; i < 5; ++i) args.insert(args.end(), {"--press", std::to_string(1.7 + 0.1 * i) + ":right"});
    args.insert(args.end(), {"--press", "2.4:enter", "--screenshot", shot.string(), "--exit-after", "4", "--report",
                             report_path(), media("tone.wav")});
    ASSERT_TRUE(run_ok_until(args, [&] { return is("dialog", "\"Theme\"") && shows(shot, "theme_page"); }));
    expect_screen(shot, "theme_page");
}

// The library view as a user meets it: an empty library and one scanned from a folder made by
// ffmpeg, the pages a key reaches, the home screen and a narrow window.
class LibraryProgramSlow : public MenuProgramSlow {
protected:
    // A music folder: an album with an embedded cover, a two-disc album, a compilation, an
    // untagged file and two clips; made, and its songs scanned, once per test.
    fs::path music_folder() {
        const fs::path root = file("music");
        if (fs::exists(root)) return root;
        const fs::path cover = file("cover.png");
        const auto run = [](const std::string& command) {
            if (testkit::shell("ffmpeg -nostdin -loglevel error -y " + command) != 0) ADD_FAILURE() << command;
        };
        run("-f lavfi -i testsrc2=size=300x300 -frames:v 1 '" + cover.string() + "'");
        struct Song {
            const char* path;
            int hz;
            double secs;
            std::vector<std::string> tags;
            bool with_cover = false;
        };
        const std::vector<Song> songs = {
            {"The Quay/Harbour Lights/1.flac", 330, 2.0,
             {"title=Low Tide", "artist=The Quay", "album=Harbour Lights", "date=2021", "track=1", "genre=Ambient"}, true},
            {"The Quay/Harbour Lights/2.flac", 392, 3.0,
             {"title=Lanterns", "artist=The Quay", "album=Harbour Lights", "date=2021", "track=2", "genre=Ambient"}, true},
            {"Mira Sol/Night Ferry/1-1.flac", 440, 2.5,
             {"title=Departure", "artist=Mira Sol", "album=Night Ferry", "disc=1", "track=1"}},
            {"Mira Sol/Night Ferry/2-1.flac", 494, 2.0,
             {"title=Arrival", "artist=Mira Sol", "album=Night Ferry", "disc=2", "track=1"}},
            {"Mix/Summer Mix/1.flac", 523, 1.5,
             {"title=Sunlit", "artist=Ada Reed", "album_artist=Various Artists", "album=Summer Mix", "track=1"}},
            {"Mix/Summer Mix/2.flac", 587, 1.5,
             {"title=Evening", "artist=Tomas Lind", "album_artist=Various Artists", "album=Summer Mix", "track=2"}},
            {"loose tone.flac", 262, 1.0, {}},
        };
        for (const Song& song : songs) {
            const fs::path out = root / song.path;
            fs::create_directories(out.parent_path());
            std::string command = "-f lavfi -i sine=frequency=" + std::to_string(song.hz) +
                                  ":duration=" + std::to_string(song.secs) + " ";
            if (song.with_cover) command += "-i '" + cover.string() + "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic ";
            for (const std::string& tag : song.tags) command += "-metadata '" + tag + "' ";
            run(command + "-ar 44100 -ac 2 -c:a flac '" + out.string() + "'");
        }
        // The scan numbers songs and clips from one counter as their reads end, which a busy
        // machine reorders, and the numbers pick the placeholder pictures: the songs are
        // scanned on their own first, so the clips come after them as on a calm machine.
        run_ok_until({"--paused", "--exit-after", "2", "--report", report_path(), root.string()},
                     [&] { return is("library_tracks", "7") && is("library_busy", "false"); });
        fs::create_directories(root / "Clips");
        run("-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p '" +
            (root / "Clips/Test card.mp4").string() + "'");
        run("-f lavfi -i color=c=0x206080:size=640x360:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p '" +
            (root / "Clips/Blue hour.mp4").string() + "'");
        return root;
    }
    // A screen of the scanned music folder once the scan and the posters are done.
    void library_screen(std::vector<std::string> args, const std::string& name) {
        args.push_back(music_folder().string());
        const fs::path shot = file("library.png");
        args.insert(args.end(), {"--screenshot", shot.string(), "--report", report_path()});
        before_each_run = [shot] { fs::remove(shot); };
        ASSERT_TRUE(run_ok_until(args, [&] {
            return is("library_tracks", "7") && is("library_videos", "2") && is("library_busy", "false") && shows(shot, name);
        }));
        // Every run over the same data folder reports the whole tree (a tagless song is an album too).
        EXPECT_EQ(field("library_albums"), "4") << report();
        EXPECT_TRUE(has(report(), "\"library_roots\": [\"music\"],")) << report();
        expect_screen(shot, name);
    }
    void library_face() { storage::write_key(Storage(data()), "settings/setup", "kwz-setup 1\nface=library\nfolders=todo\n"); }
    // Runs until the program reports `state` with a new screenshot showing `name`.
    // With `mode` and `page`, also until the report gives that mode and library page.
    void screen(const std::vector<std::string>& args, const char* state, const std::string& name,
                const char* mode = nullptr, const char* page = nullptr) {
        const fs::path shot = file("library.png");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--screenshot", shot.string(), "--report", report_path()});
        before_each_run = [shot] { fs::remove(shot); };
        ASSERT_TRUE(run_ok_until(all, [&] { return is("state", state) && (!mode || is("mode", mode)) && (!page || is("library_page", page)) &&
                                           shows(shot, name);
                                }));
        expect_screen(shot, name);
    }
};

TEST_F(LibraryProgramSlow, EmptyLibraryPages) {
    library_face();
    screen({"--paused", "--press", "1.5:3", "--exit-after", "3"}, "\"Idle\"", "library_empty_tracks", "\"library\"", "3");
    screen({"--paused", "--window", "1920x1080", "--press", "1.5:6", "--exit-after", "3"}, "\"Idle\"",
           "library_now_playing_idle_1080p", "\"library\"", "0");
}

TEST_F(LibraryProgramSlow, HomeScreenAndNarrowWindow) {
    // The player face gives way to the library once the saved queue's restore has found
    // nothing, which a busy machine may not reach before the exit.
    screen({"--paused", "--exit-after", "2"}, "\"Idle\"", "library_home_screen", "\"library\"");
    library_face();
    screen({"--paused", "--window", "560x720", "--press", "1.5:1", "--exit-after", "3"}, "\"Idle\"",
           "library_narrow_albums");
}

TEST_F(LibraryProgramSlow, NowPlayingWithUpNext) {
    library_face();
    screen({"--paused", "--press", "1.5:6", "--exit-after", "3", media("tone.wav"), media("second.wav"), media("tone.wav")},
           "\"Paused\"", "library_now_playing_up_next");
}

TEST_F(LibraryProgramSlow, ScannedLibraryPages) {
    library_face();
    for (const auto& [key, name] : {std::pair{"1", "library_albums"}, {"2", "library_artists"}, {"3", "library_tracks"},
                                     {"8", "library_videos"}})
        library_screen({"--paused", "--press", std::string("2:") + key, "--exit-after", "4"}, name);
    library_screen({"--paused", "--window", "1920x1080", "--press", "2:3", "--exit-after", "4"}, "library_tracks_1080p");
    // The yellow bar of the cover in the rows of Lanterns and Low Tide, read back from the
    // stored thumbnail: too few pixels for the comparison to miss.
    const auto shot = read_picture(file("library.png"));
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->count_near(304, 276, 340, 408, 255, 255, 0), 300);
}

}  // namespace
}  // namespace kwz::host
