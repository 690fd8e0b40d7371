// The built program in a window of a virtual X display (Xvfb), driven by scripted runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <png.h>

#include "kwz-host-desktop/tests/program_support.h"
#include "kwz-update/src/integration/menu_entry.h"
#include "testkit/shell.h"

// Last: Xlib defines macros that clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kwz::host {
namespace {

class WindowProgram : public test::ProgramTest {};

TEST_F(WindowProgram, FirstRunScreenshotReportAndRecords) {
    // The desktop's music and video folders become the library's folders.
    std::filesystem::create_directories(file("Tunes"));
    std::filesystem::create_directories(file("Clips"));
    extra_env = "'XDG_MUSIC_DIR=" + file("Tunes").string() + "' 'XDG_VIDEOS_DIR=" + file("Clips").string() + "'";
    // The folders are stored once their first scan is done: a loaded machine gets the run again
    // on a slower schedule.
    const auto got = run_until({"--exit-after", "2", "--screenshot", file("s.png").string(), "--report", file("r.json").string()},
                               [&](const test::Outcome&) { return has(stored("settings/setup"), "folders=done"); });
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.err, "");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file("s.png").c_str())) << image.message;
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 720u);
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const uint8_t* corner = &pixels[(1279) * 4];  // the top right corner shows the dark night glow
    EXPECT_LT(std::max({corner[0], corner[1], corner[2]}), 0x30);
    EXPECT_EQ(corner[3], 0xff);

    const std::string r = report();
    EXPECT_TRUE(r.starts_with("{\n  \"version\": \"1.0.0-rc9.1\",\n  \"state\": \"Idle\",\n")) << r;
    EXPECT_TRUE(has(r, "\n  \"window\": [1280, 720, 1.00],\n")) << r;
    EXPECT_TRUE(has(r, "\n  \"mode\": \"library\",\n")) << r;
    EXPECT_TRUE(has(r, "\n  \"first_run\": true,\n")) << r;
    EXPECT_TRUE(has(r, "\n  \"level_mode\": \"track\",\n")) << r;
    EXPECT_TRUE(has(r, "\n  \"tooltip\": null,\n")) << r;
    EXPECT_TRUE(r.ends_with("  \"prompt\": null,\n  \"tag_form\": null,\n  \"menu\": [],\n  \"playlists\": []\n}\n")) << r;
    // Two seconds of an idle window show only a few frames.
    const size_t at = r.find("\"frames_presented\": ");
    ASSERT_NE(at, std::string::npos);
    const int frames = std::stoi(r.substr(at + 20));
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 10);

    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
    EXPECT_EQ(stored("settings/setup"), "kwz-setup 1\nface=library\nfolders=done\n");
    EXPECT_EQ(stored("desktop/roots"), file("Clips").string() + "\n" + file("Tunes").string());
}

TEST_F(WindowProgram, TheWindowSizeIsRemembered) {
    EXPECT_EQ(run({"--window", "800x600", "--exit-after", "0.3"}).code, 0);
    EXPECT_EQ(stored("desktop/window"), "800 600 0");
    EXPECT_EQ(run({"--exit-after", "0.3", "--report", file("r.json").string()}).code, 0);
    EXPECT_TRUE(has(report(), "\"window\": [800, 600, 1.00],")) << report();
    EXPECT_TRUE(has(report(), "\"first_run\": false,")) << report();
}

TEST_F(WindowProgram, FullScreenLeavesTheStoredSize) {
    storage::write_key(Storage(data()), "desktop/window", "900 700 0");
    EXPECT_EQ(run({"--fullscreen", "--exit-after", "0.5", "--report", file("r.json").string()}).code, 0);
    EXPECT_TRUE(has(report(), "\"fullscreen\": true,")) << report();
    EXPECT_TRUE(has(report(), "\"window\": [1920, 1080, 1.00],")) << report();
    EXPECT_EQ(stored("desktop/window"), "900 700 0");
}

TEST_F(WindowProgram, PressesArriveOnSchedule) {
    // B leaves the library for the player view, F enters full screen.
    const auto got = run_until({"--press", "0.2:b", "--press", "0.4:f", "--exit-after", "1.2", "--report", file("r.json").string()},
                               [&](const test::Outcome&) { return has(report(), "\"fullscreen\": true,"); });
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(has(report(), "\"mode\": \"player\",")) << report();
    EXPECT_TRUE(has(report(), "\"fullscreen\": true,")) << report();
}

TEST_F(WindowProgram, NoDisplayAndUnwritableReport) {
    const auto none = run({"--exit-after", "0.2"}, "");
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.starts_with("sonderquay: cannot open a window: ")) << none.err;

    const auto bad = run({"--exit-after", "0.2", "--report", "/nonexistent/r.json"});
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(bad.err, "sonderquay: could not write /nonexistent/r.json: No such file or directory\n");
}

// Its own display, whose X resources ask for 168 dots per inch (a scale of 1.75). The
// connection that set them stays open: the server resets, forgetting them, when its last
// client leaves.
class HiDpiWindowProgram : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        x_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(x_, nullptr);
        const std::string resources = "Xft.dpi:\t168\n";
        XChangeProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "RESOURCE_MANAGER", False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                        int(resources.size()));
        XSync(x_, False);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }
    Display* x_ = nullptr;
};

TEST_F(HiDpiWindowProgram, TheFirstWindowFitsTheScreen) {
    // 1280 by 720 at 1.75 would be 2240 by 1260 on a 1920 by 1080 screen.
    ASSERT_TRUE(run_ok({"--exit-after", "0.5", "--report", file("r.json").string()}));
    EXPECT_TRUE(has(report(), "\"window\": [1920, 1080, 1.75],")) << report();
}

// Docks tie the window to its menu entry and icon through the X class.
TEST_F(WindowProgram, TheWindowClassIsTheEntrysStartupWMClass) {
    const pid_t pid = spawn({SONDERQUAY_EXE, "--no-media-keys", "--data-dir=" + data().string(), "--exit-after", "60"},
                            file("err"));
    const std::string x = "DISPLAY=" + display_ + " ";
    std::string window = xdotool("search --sync --pid " + std::to_string(pid));
    window = window.substr(0, window.find('\n'));
    const std::string wm_class = testkit::run(x + "xprop -id '" + window + "' WM_CLASS");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    const std::string entry = update::desktop_entry_text("/opt/Sonderquay.AppImage");
    const std::string key = "\nStartupWMClass=";
    const size_t at = entry.find(key) + key.size();
    const std::string startup_class = entry.substr(at, entry.find('\n', at) - at);
    EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"" + startup_class + "\", \"" + startup_class + "\"\n");
}

// The title names what plays, in the desktop's UTF-8 window name and in the older WM_NAME,
// whatever the locale the program was started in.
TEST_F(WindowProgram, TheTitleReachesTheDesktopInAnyLocale) {
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=30 -metadata ";
    ASSERT_EQ(testkit::shell(ffmpeg + "title=Song -metadata artist=Band '" + file("1.mp3").string() + "'"), 0);
    ASSERT_EQ(testkit::shell(ffmpeg + "'title=Пісня 歌' -metadata 'artist=Гурт' '" + file("2.mp3").string() + "'"), 0);
    const std::string x = "DISPLAY=" + display_ + " ";
    for (const char* locale : {"LC_ALL=C", "LANG=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const pid_t pid = spawn({SONDERQUAY_EXE, "--no-media-keys", "--data-dir=" + data().string(), "--exit-after", "60",
                                 file("1.mp3").string(), file("2.mp3").string()},
                                file("err"), {"LC_ALL=", "LC_CTYPE=", "LANG=", locale});
        std::string window = xdotool("search --sync --pid " + std::to_string(pid));
        window = window.substr(0, window.find('\n'));
        // Both names as xprop reads them, once they are as wanted (a title change sets one
        // before the other) or after a generous while.
        const auto names_once = [&](const std::string& wanted) {
            std::string names;
            for (int i = 0; i < 400; ++i) {
                names = testkit::run(x + "LC_ALL=C.UTF-8 xprop -id '" + window + "' _NET_WM_NAME WM_NAME");
                if (names == wanted) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return names;
        };
        for (const std::string title : {"Band \u2013 Song \u2014 Sonderquay", "Гурт \u2013 Пісня 歌 \u2014 Sonderquay"}) {
            // WM_NAME in a form clients in any locale read (beyond Latin-1, compound text).
            const std::string wanted =
                "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\nWM_NAME(COMPOUND_TEXT) = \"" + title + "\"\n";
            EXPECT_EQ(names_once(wanted), wanted);
            xdotool("windowfocus --sync '" + window + "' key n");
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace
}  // namespace kwz::host
