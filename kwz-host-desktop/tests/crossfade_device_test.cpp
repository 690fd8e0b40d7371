// Crossfade and automatic level as they reach the speakers: the session plays through SDL's
// disk audio driver, and the file it writes is measured.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>

#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/tests/disk_audio.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-player/src/session/session.h"
#include "testkit/shell.h"

namespace kwz::player {
namespace {

using test::file_item;
using test::read_floats;

constexpr uint32_t rate = 48000;

// A stereo FLAC tone made by ffmpeg.
std::string make_tone(const host::test::TempDir& dir, const std::string& name, int hz, double seconds,
                      const std::string& filter = "") {
    const std::string path = (dir / name).string();
    const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                                ":sample_rate=48000:duration=" + std::to_string(seconds) + " -ac 2 " +
                                (filter.empty() ? "" : "-af " + filter + " ") + "-c:a flac -sample_fmt s16 " + path;
    EXPECT_EQ(testkit::shell(command), 0) << command;
    return path;
}

// Integrated loudness of interleaved stereo, by libebur128.
double lufs(std::span<const float> stereo) {
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(ebur128_init(2, rate, EBUR128_MODE_I),
                                                                    [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(meter.get(), stereo.data(), stereo.size() / 2);
    double value = 0;
    ebur128_loudness_global(meter.get(), &value);
    return value;
}

// The stereo frames a session writes to the disk driver while it plays `first`, then `second`
// when given, to the end. A device that ran dry played whole buffers of silence: those runs
// are dropped, so the file is the played stream on its own time line.
std::vector<float> play(const host::test::TempDir& dir, const std::string& first, const std::string& second,
                        const std::function<void(Session&)>& settings) {
    const std::string played_file = (dir / "played.raw").string();
    Session s = Session::open(file_item(first), std::make_shared<DesktopDecoderFactory>());
    s.entry_id = 1;
    settings(s);
    if (!second.empty()) s.preload_next(file_item(second), 2, std::nullopt);
    test::play_through_disk(s, played_file, [](const SessionEvent&) {});
    const std::vector<float> raw = read_floats(host::test::read_text(played_file));
    const size_t frames = raw.size() / 2;
    const auto silent = [&](size_t f) { return raw[2 * f] == 0.0f && raw[2 * f + 1] == 0.0f; };
    std::vector<float> out;
    out.reserve(raw.size());
    for (size_t f = 0; f < frames;) {
        size_t end = f;
        while (end < frames && silent(end)) ++end;
        if (end - f < 64) {  // zeros of the signal itself, and the frame after them
            end = std::min(frames, end + 1);
            out.insert(out.end(), raw.begin() + long(2 * f), raw.begin() + long(2 * end));
        }
        f = end;
    }
    return out;
}

// Level of a frequency in the left channel over 100 ms Hann windows (Goertzel), as a fraction
// of the tone's full level.
std::vector<double> tone_levels(std::span<const float> stereo, double hz, double amplitude) {
    const size_t window = rate / 10;
    std::vector<double> hann(window);
    for (size_t i = 0; i < window; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(window));
    std::vector<double> levels;
    const double w = 2 * std::numbers::pi * hz / rate, coeff = 2 * std::cos(w);
    for (size_t at = 0; (at + window) * 2 <= stereo.size(); at += window) {
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < window; ++i) {
            const double s0 = stereo[(at + i) * 2] * hann[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        levels.push_back(4 * std::sqrt(std::max(power, 0.0)) / double(window) / amplitude);  // Hann sums to half
    }
    return levels;
}

TEST(CrossfadeDevice, TwoTonesOverlapByTheCrossfadeSeconds) {
    host::test::TempDir dir;
    const std::string low = make_tone(dir, "low.flac", 440, 22), high = make_tone(dir, "high.flac", 1000, 22);
    const std::vector<float> played = play(dir, low, high, [](Session& s) {
        s.crossfade_on = true;
        s.crossfade_secs = 7;
    });
    // Both tones are audible (above 2 % of their level) in the same windows for 7 s.
    const auto a = tone_levels(played, 440, 0.125), b = tone_levels(played, 1000, 0.125);
    size_t both = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) both += a[i] > 0.02 && b[i] > 0.02;
    EXPECT_NEAR(double(both) / 10, 7.0, 0.5) << "windows with both tones";
    // 22 + 22 - 7 seconds in all.
    EXPECT_NEAR(double(played.size()) / 2 / rate, 37.0, 0.5);
}

TEST(CrossfadeDevice, AutoLevelLiftsAQuietToneTowardTheTarget) {
    host::test::TempDir dir;
    const std::string quiet = make_tone(dir, "quiet.flac", 997, 12, "volume=-8.9dB");
    ASSERT_EQ(testkit::shell("ffmpeg -v error -nostdin -y -i " + quiet + " -f f32le " + (dir / "quiet.raw").string()), 0);
    const double before = lufs(read_floats(host::test::read_text(dir / "quiet.raw")));
    ASSERT_NEAR(before, -30.0, 0.5);
    const std::vector<float> played = play(dir, quiet, "", [](Session& s) {
        s.auto_level = true;
        s.target_lufs = -14;
    });
    const double after = lufs(played);
    EXPECT_GT(after, before + 6) << "played at " << after << " LUFS";
    EXPECT_LT(after, -14.0 + 1) << "past the target";
}

}  // namespace
}  // namespace kwz::player
