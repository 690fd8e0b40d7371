// The built program in a window of a virtual X display (Xvfb), driven by scripted runs.
#include <gtest/gtest.h>

#include <algorithm>

#include <png.h>
#include <signal.h>

#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string err;
};

class WindowProgram : public ::testing::Test {
protected:
    // One display for the suite: Xvfb picks a free number and writes it to a pipe.
    static void SetUpTestSuite() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        xvfb_ = pid;
        display_ = ":" + number;
    }
    static void TearDownTestSuite() {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
        xvfb_ = 0;
    }
    void SetUp() override {
        if (display_.empty()) GTEST_SKIP() << "Xvfb is not available";
    }

    // Runs the program on the display with sound off and a data folder of the test's own.
    Outcome run(const std::vector<std::string>& args, const std::string& display = display_) {
        std::string command = "env -u WAYLAND_DISPLAY ";
        command += display.empty() ? "-u DISPLAY" : "DISPLAY=" + display;
        command += " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LSAN_OPTIONS=print_suppressions=0:suppressions=" KWZ_TEST_DATA "/lsan.supp";
        command += std::string(" '") + SONDERQUAY_EXE + "' --no-media-keys '--data-dir=" + data().string() + "'";
        for (const auto& a : args) command += " '" + a + "'";
        command += " 2>'" + (dir_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(dir_ / "err")};
    }
    fs::path data() const { return dir_ / "data"; }
    fs::path file(const char* name) const { return dir_ / name; }
    std::string stored(std::string_view key) const {
        auto bytes = storage::read_key(Storage(data()), key);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }
    std::string report() const { return test::read_text(dir_ / "r.json"); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    test::TempDir dir_;
    static inline pid_t xvfb_ = 0;
    static inline std::string display_;
};

TEST_F(WindowProgram, FirstRunScreenshotReportAndRecords) {
    const auto got = run({"--exit-after", "2", "--screenshot", file("s.png").string(), "--report", file("r.json").string()});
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
    EXPECT_TRUE(r.ends_with("  \"level_mode\": \"track\"\n}\n")) << r;
    // Two seconds of an idle window show only a few frames.
    const size_t at = r.find("\"frames_presented\": ");
    ASSERT_NE(at, std::string::npos);
    const int frames = std::stoi(r.substr(at + 20));
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 10);

    EXPECT_EQ(stored("desktop/window"), "1280 720 0");
    EXPECT_EQ(stored("settings/setup"), "kwz-setup 1\nface=library\nfolders=todo\n");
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
    EXPECT_EQ(run({"--press", "0.2:b", "--press", "0.4:f", "--exit-after", "1.2", "--report", file("r.json").string()})
                  .code,
              0);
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

}  // namespace
}  // namespace kwz::host
