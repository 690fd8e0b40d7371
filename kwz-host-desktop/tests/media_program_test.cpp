// The built program's instance lock and media controls as a desktop meets them: instances
// under Xvfb on a private session bus, driven with playerctl and dbus-send and watched with
// dbus-monitor and flock.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "kwz-host-desktop/tests/bus_support.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::playerctl;

const std::string plain = "org.sonderquay.Sonderquay";

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One running program: its process, its error output and its report.
struct Instance {
    pid_t pid = 0;
    fs::path err, report;
};

class MediaProgram : public test::ProgramTest {
protected:
    static void SetUpTestSuite() {
        ProgramTest::SetUpTestSuite();
        bus_started_ = bus_.start();
    }
    static void TearDownTestSuite() {
        bus_.stop();
        ProgramTest::TearDownTestSuite();
    }
    void SetUp() override {
        ProgramTest::SetUp();
        if (!bus_started_) GTEST_FAIL() << "no private session bus (dbus-run-session is missing or failed)";
    }
    void TearDown() override {
        for (const pid_t pid : started_) {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    // Starts the program with its media controls, in the background; `env` holds NAME=value words.
    Instance start(const fs::path& data, std::vector<std::string> args, std::vector<std::string> env = {}) {
        Instance i;
        const std::string tag = std::to_string(started_.size());
        i.err = dir_ / ("err" + tag);
        i.report = dir_ / ("report" + tag + ".json");
        args.insert(args.begin(), {SONDERQUAY_EXE, "--data-dir=" + data.string(), "--report=" + i.report.string()});
        i.pid = spawn(std::move(args), i.err, std::move(env));
        started_.push_back(i.pid);
        return i;
    }
    // Waits for the program to end; its exit code, or -1 when it ended otherwise or hung.
    int finish(const Instance& i) {
        int status = 0;
        pid_t done = 0;
        eventually([&] { return (done = ::waitpid(i.pid, &status, WNOHANG)) != 0; });
        if (done == 0) ::kill(i.pid, SIGKILL);
        return done == i.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Asks the instance to quit over the bus and waits for it; true when it ended well.
    bool quit(const Instance& i, const std::string& player) {
        EXPECT_TRUE(test::bus_call(player, "org.mpris.MediaPlayer2.Quit")) << player;
        const int code = finish(i);
        EXPECT_EQ(code, 0) << test::read_text(i.err);
        return code == 0;
    }
    static bool on_bus(const std::string& player) {
        const std::string names = "\n" + test::output_of("playerctl -l") + "\n";
        return names.find("\n" + player + "\n") != std::string::npos;
    }
    static std::string instance_name(const Instance& i) { return plain + ".instance" + std::to_string(i.pid); }
    static std::string report_field(const Instance& i, const std::string& name) {
        const std::string r = test::read_text(i.report), key = "\"" + name + "\": ";
        const size_t at = r.find(key);
        if (at == std::string::npos) return "<missing>";
        const size_t from = at + key.size();
        return r.substr(from, r.find_first_of(",\n", from) - from);
    }
    // The program has run its first frame (which writes the first-run record).
    bool first_frame_ran(const fs::path& data) const { return fs::exists(data / "settings%2fsetup.bin"); }

    std::vector<pid_t> started_;
    static inline test::PrivateBus bus_;
    static inline bool bus_started_ = false;
};

TEST_F(MediaProgram, TheLockDecidesTheBusName) {
    const fs::path other = dir_ / "other";
    const Instance first = start(data(), {});
    ASSERT_TRUE(eventually([] { return on_bus(plain); }));
    EXPECT_FALSE(test::lock_free((data() / "instance.lock").string()));

    // On the same folder: the instance name. On another: a lock of its own, and the
    // instance name because the plain one is taken.
    const Instance second = start(data(), {});
    const Instance elsewhere = start(other, {});
    EXPECT_TRUE(eventually([&] { return on_bus(instance_name(second)); }));
    EXPECT_TRUE(eventually([&] { return on_bus(instance_name(elsewhere)); }));
    EXPECT_FALSE(test::lock_free((other / "instance.lock").string()));

    EXPECT_TRUE(quit(second, instance_name(second)));
    EXPECT_TRUE(quit(elsewhere, instance_name(elsewhere)));
    EXPECT_TRUE(quit(first, plain));
    for (const Instance* i : {&first, &second, &elsewhere}) EXPECT_EQ(report_field(*i, "media_controls"), "true");
    EXPECT_TRUE(test::lock_free((data() / "instance.lock").string()));
    EXPECT_TRUE(test::lock_free((other / "instance.lock").string()));
}

TEST_F(MediaProgram, LockHeldOnlyByLivingInstances) {
    // Without media keys an instance still holds the lock of the folder it writes.
    const Instance keyless = start(data(), {"--no-media-keys"});
    ASSERT_TRUE(eventually([&] { return first_frame_ran(data()); }));
    EXPECT_FALSE(test::lock_free((data() / "instance.lock").string()));

    // A holder killed outright frees the lock for the next instance.
    ::kill(keyless.pid, SIGKILL);
    EXPECT_EQ(finish(keyless), -1);
    const Instance next = start(data(), {});
    EXPECT_TRUE(eventually([] { return on_bus(plain); }));
    EXPECT_FALSE(test::lock_free((data() / "instance.lock").string()));
    EXPECT_TRUE(quit(next, plain));
    EXPECT_EQ(report_field(next, "media_controls"), "true");
}

TEST_F(MediaProgram, UncreatableDataFolderGivesThePlainName) {
    // No lock file can exist: the plain name, and nothing said about it.
    test::write_text(file("blocker"), "x");
    const Instance unlocked = start(file("blocker") / "data", {});
    EXPECT_TRUE(eventually([] { return on_bus(plain); }));
    EXPECT_TRUE(quit(unlocked, plain));
    EXPECT_EQ(test::read_text(unlocked.err).find("media controls"), std::string::npos);
}

// Runs that play: the suite makes its media with ffmpeg.
class MediaProgramSlow : public MediaProgram {
protected:
    static void SetUpTestSuite() {
        MediaProgram::SetUpTestSuite();
        media_.emplace();
        const std::string m = media_->path().string();
        const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
        const std::string commands[] = {
            ffmpeg + "-f lavfi -i color=c=red:size=32x32 -frames:v 1 '" + m + "/cover.png'",
            ffmpeg + "-f lavfi -i color=c=blue:size=32x32 -frames:v 1 '" + m + "/cover.jpg'",
            ffmpeg + "-f lavfi -i sine=frequency=440:duration=20 -i '" + m +
                "/cover.png' -map 0 -map 1 -c:v copy -disposition:v attached_pic -metadata artist=Band "
                "-metadata album=Record '" + m + "/Concert.2021.flac'",
            ffmpeg + "-f lavfi -i sine=frequency=660:duration=20 -i '" + m +
                "/cover.jpg' -map 0 -map 1 -c:v copy -disposition:v attached_pic -metadata 'title=Second Song' '" + m +
                "/second.flac'",
        };
        for (const auto& command : commands) media_ok_ = media_ok_ && testkit::shell(command) == 0;
    }
    static void TearDownTestSuite() {
        media_.reset();
        MediaProgram::TearDownTestSuite();
    }
    void SetUp() override {
        MediaProgram::SetUp();
        if (!media_ok_) GTEST_FAIL() << "the test media could not be made (is ffmpeg missing?)";
    }
    static fs::path media(const char* name) { return media_->path() / name; }

    static inline bool media_ok_ = true;
    static inline std::optional<test::TempDir> media_;
};

TEST_F(MediaProgramSlow, WithoutABusPlaybackGoesOn) {
    const Instance busless = start(data(), {"--exit-after", "4", media("Concert.2021.flac").string()},
                                   {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + file("no-bus").string()});
    EXPECT_EQ(finish(busless), 0);
    EXPECT_NE(test::read_text(busless.err).find("sonderquay: media controls are not available: cannot connect to the "
                                                "session bus: "),
              std::string::npos)
        << test::read_text(busless.err);
    EXPECT_EQ(report_field(busless, "media_controls"), "false");
    EXPECT_EQ(report_field(busless, "saw_playing"), "true");
}

// One playing instance as a desktop sees it: quiet while it plays steadily, its metadata
// and cover files, and every request a media key or a panel sends.
TEST_F(MediaProgramSlow, PlayingItemOnTheBus) {
    const fs::path log = file("monitor.log");
    const pid_t monitor = ::fork();
    if (monitor == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::execlp("dbus-monitor", "dbus-monitor", "--session", "type='signal',path='/org/mpris/MediaPlayer2'",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    started_.push_back(monitor);
    auto count = [&](const std::string& member) {
        const std::string text = test::read_text(log);
        size_t n = 0;
        for (size_t at = 0; (at = text.find("member=" + member, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    auto position_reached = [](double seconds) {
        return eventually([&] { return std::atof(playerctl(plain, "position").c_str()) >= seconds; });
    };
    // The monitor is listening once it has said so.
    ASSERT_TRUE(eventually([&] { return !test::read_text(log).empty(); }));

    const Instance i = start(data(), {media("Concert.2021.flac").string(), media("second.flac").string()});
    ASSERT_TRUE(position_reached(1.5));
    const size_t after_start = count("PropertiesChanged");
    EXPECT_GT(after_start, 0u);
    ASSERT_TRUE(position_reached(4.5));
    EXPECT_EQ(count("PropertiesChanged"), after_start);

    const fs::path cache = data() / "cache";
    auto cover_file = [&] { return fs::path(percent_decoded(playerctl(plain, "metadata mpris:artUrl").substr(7))); };
    auto cache_files = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec)) files.push_back(e.path());
        return files;
    };
    EXPECT_EQ(playerctl(plain, "metadata --format '{{title}}|{{artist}}|{{album}}|{{mpris:length}}'"),
              "Concert.2021|Band|Record|20000000");
    EXPECT_EQ(cache_files(), std::vector{cover_file()});
    EXPECT_EQ(cover_file().extension(), ".png");
    EXPECT_EQ(test::read_text(cover_file()), test::read_text(media("cover.png")));

    // Each request, then what the controls show once it is carried out; positions to the
    // millisecond, as the clock may settle a little after a seek.
    struct Step {
        const char* command;
        const char* query;
        std::string shown;
    };
    const Step steps[] = {
        {"pause", "status", "Paused"},
        {"play", "status", "Playing"},
        {"play-pause", "status", "Paused"},
        {"position 10", "position", "10.000"},
        {"position 3-", "position", "7.000"},
        {"position 3+", "position", "10.000"},
        {"position 50", "position", "19.999"},  // 1 ms before the end
        {"volume 0.4", "volume", "0.400"},
        {"stop", "position", "0.000"},
        {"play-pause", "status", "Playing"},
        {"next", "metadata title", "Second Song"},
        {"status", "status", "Playing"},
        {"pause", "status", "Paused"},
        {"position 1", "position", "1.000"},
        {"previous", "metadata title", "Concert.2021"},
    };
    auto shown = [](const Step& step) {
        const std::string text = playerctl(plain, step.query);
        if (std::string_view(step.query) != "position" && std::string_view(step.query) != "volume") return text;
        char rounded[32];
        std::snprintf(rounded, sizeof rounded, "%.3f", std::atof(text.c_str()));
        return std::string(rounded);
    };
    for (const Step& step : steps) {
        playerctl(plain, step.command);
        EXPECT_TRUE(eventually([&] { return shown(step) == step.shown; })) << step.command << ": " << shown(step);
        if (std::string_view(step.command) == "next") {
            // The second item's cover took the first one's place.
            EXPECT_EQ(cache_files(), std::vector{cover_file()});
            EXPECT_EQ(cover_file().extension(), ".jpg");
            EXPECT_EQ(test::read_text(cover_file()), test::read_text(media("cover.jpg")));
        }
    }
    EXPECT_GT(count("Seeked"), 0u);
    EXPECT_TRUE(quit(i, plain));
    EXPECT_EQ(report_field(i, "queue_len"), "2");
    EXPECT_EQ(report_field(i, "media_controls"), "true");
}

TEST_F(MediaProgram, HelperProgramsDoNotKeepTheLock) {
    // A file dialog whose helper leaves a process behind that lives on after we end.
    const fs::path bin = dir_ / "bin", helper = dir_ / "helper.pid";
    fs::create_directories(bin);
    test::write_text(bin / "zenity", "#!/bin/sh\nsleep 300 </dev/null >/dev/null 2>&1 &\necho $! > '" + helper.string() +
                                         ".tmp'\nmv '" + helper.string() + ".tmp' '" + helper.string() + "'\nexit 1\n");
    fs::permissions(bin / "zenity", fs::perms(0755));
    const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
    const Instance i = start(data(), {"--press", "1:o"}, {path});
    ASSERT_TRUE(eventually([&] { return fs::exists(helper); }));
    EXPECT_TRUE(quit(i, plain));
    EXPECT_TRUE(test::lock_free((data() / "instance.lock").string()));
    ::kill(std::stoi(test::read_text(helper)), SIGKILL);
}

}  // namespace
}  // namespace kwz::host
