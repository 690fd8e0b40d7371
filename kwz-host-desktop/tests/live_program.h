#pragma once
// The built program driven as it plays: started in the background with a live report, it gets
// keys and clicks from xdotool only once the report shows what they wait for (the first
// picture, a state, a position), so that a slow start or a loaded machine makes a run longer
// rather than wrong. Its sound goes through SDL's disk driver to a file, on the device's time
// line: interleaved stereo floats at 48 kHz, silence wherever nothing was given to play.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "kwz-host-desktop/tests/disk_audio.h"
#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host::test {

// A stretch of silence in the played sound, in frames of the disk file.
struct Silence {
    int64_t at, frames;
    bool operator==(const Silence&) const = default;
};
inline void PrintTo(const Silence& s, std::ostream* out) {
    *out << "{" << double(s.at) / 48 << " ms, " << double(s.frames) / 48 << " ms long}";
}

// The disk driver's file as samples.
class PlayedSound {
public:
    static constexpr int64_t kRate = 48'000;
    explicit PlayedSound(const fs::path& raw) : samples_(player::test::read_floats(read_text(raw))) {}
    int64_t frames() const { return int64_t(samples_.size() / 2); }
    // Silences longer than 5 ms between the first and the last sounding frame of [from, to).
    std::vector<Silence> silences(int64_t from, int64_t to) const {
        to = std::min(to, frames());
        while (from < to && quiet(from)) ++from;
        while (to > from && quiet(to - 1)) --to;
        std::vector<Silence> found;
        for (int64_t f = from; f < to;) {
            int64_t end = f;
            while (end < to && quiet(end)) ++end;
            if (end - f > kRate / 200) found.push_back({f, end - f});
            f = std::max(end, f + 1);
        }
        return found;
    }
    // The silences of [from, to) but those that begin within a second of its first sound: a
    // start or a seek settles there (a press's own silence, and on a loaded machine the first
    // blocks may run late).
    std::vector<Silence> settled_silences(int64_t from, int64_t to) const {
        int64_t start = from;
        while (start < frames() && quiet(start)) ++start;
        std::vector<Silence> found = silences(from, to);
        std::erase_if(found, [&](const Silence& s) { return s.at < start + kRate; });
        return found;
    }
    // The settled silences from a press at frame `at` on, and the tenth of a second before it,
    // so that the sound before the press bounds its own silence.
    std::vector<Silence> silences_after_press(int64_t at) const { return settled_silences(at - kRate / 10, frames()); }
    // The frames of [from, to) that sound.
    int64_t sounding(int64_t from, int64_t to) const {
        int64_t n = 0;
        for (int64_t f = std::max<int64_t>(from, 0); f < std::min(to, frames()); ++f) n += !quiet(f);
        return n;
    }

private:
    bool quiet(int64_t f) const { return std::fabs(samples_[2 * f]) < 1e-4f && std::fabs(samples_[2 * f + 1]) < 1e-4f; }
    std::vector<float> samples_;
};

class LiveProgramTest : public ProgramTest {
protected:
    void TearDown() override { stop(); }

    // Starts the program on `args` with the live report, its sound to the disk file.
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program, "--no-media-keys", "--data-dir=" + data().string(),
                                         "--report=" + file("r.json").string(), "--exit-after", "300"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = spawn(std::move(argv), file("err"),
                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound_file().string()});
        const std::string window = xdotool("search --sync --pid " + std::to_string(pid_));
        window_ = window.substr(0, window.find('\n'));
        xdotool("windowfocus --sync " + window_);
    }
    // Ends the program as a desktop does (SIGTERM closes the window), so that it writes its last
    // report and its screenshot; gives its exit code, or -1.
    int finish() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = await([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (ended) pid_ = 0;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits, for up to `seconds`, until the live report satisfies `done`.
    bool await(const std::function<bool()>& done, double seconds = 60) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits until the report's state is `state` ("Playing", "Paused", "Ended" ...).
    bool await_state(const std::string& state, double seconds = 60) const {
        return await([&] { return field("state") == "\"" + state + "\""; }, seconds);
    }
    // Waits until the item plays at or past `ms`.
    bool await_playing_past(double ms, double seconds = 60) const {
        return await([&] { return field("state") == "\"Playing\"" && number("position_ms") >= ms; }, seconds);
    }
    // Presses `keys` (xdotool's names) and gives the disk file's frame count just before.
    int64_t press(const std::string& keys) const {
        const int64_t at = sound_frames();
        xdotool("key " + keys);
        return at;
    }
    // Clicks at the point of the seek bar (x 20 to 1260 at y 646 in the 1280 x 720 window) that
    // stands for `ms` of the item's duration, once the pointer rests there and the bar shows
    // (its tooltip is up); gives the disk file's frame count just before the click.
    int64_t click_seek_bar(double ms) const {
        const int x = int(20 + 1240 * ms / number("duration_ms") + 0.5);
        // From elsewhere, so that the pointer moves even when it was left at the same point.
        xdotool("mousemove --window " + window_ + " --sync 640 300 mousemove --window " + window_ + " --sync " +
                std::to_string(x) + " 646");
        EXPECT_TRUE(await([&] { return field("tooltip") != "null"; }, 20)) << playing();
        const int64_t at = sound_frames();
        xdotool("click 1");
        return at;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // A report field as a number; -1 when it is missing.
    double number(const char* name) const {
        const std::string value = field(name);
        return value == "<missing>" || value.empty() ? -1 : std::stod(value);
    }
    // What the report says of the playing: enough to read a failure by.
    std::string playing() const {
        std::string out;
        for (const char* name : {"state", "position_ms", "max_position_ms", "duration_ms", "video_frames", "last_status"})
            out += std::string(name) + " " + field(name) + ", ";
        return out + "sound frames " + std::to_string(sound_frames());
    }
    fs::path sound_file() const { return file("sound.raw"); }
    int64_t sound_frames() const {
        std::error_code ec;
        const auto size = fs::file_size(sound_file(), ec);
        return ec ? 0 : int64_t(size / 8);
    }
    PlayedSound sound() const { return PlayedSound(sound_file()); }
    // Makes a fixture with a shell command (ffmpeg, mkvmerge).
    static void make(const std::string& command) { ASSERT_EQ(testkit::shell(command), 0) << command; }

    pid_t pid_ = 0;
    std::string window_;
};

}  // namespace kwz::host::test
