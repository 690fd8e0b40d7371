// The real device path through SDL's disk audio driver, which records exactly what the
// data callback delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

TEST(AudioOutputSdl, DiskDriverReceivesTheRingTimesTheVolume) {
    test::TempDir dir;
    const std::string file = (dir / "played.raw").string();
    test::EnvVar driver("SDL_AUDIODRIVER", "disk");
    test::EnvVar path("SDL_DISKAUDIOFILE", file.c_str());
    test::EnvVar delay("SDL_DISKAUDIODELAY", "1");  // ms between buffers: faster than real time

    // Random non-zero samples, some beyond full scale, so the start is unambiguous.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0.01f, 1.6f);
    std::vector<float> x(2 * 12000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 3 ? 1 : -1) * d(rng);
    {
        AudioOutput out(false);
        const AudioFormat format = out.open(48000, 2);
        ASSERT_EQ(out.state(), AudioOutput::State::Device);
        ASSERT_EQ(format, (AudioFormat{48000, 2}));
        out.flush();
        out.ring().volume = 0.75f;
        ASSERT_EQ(out.write(x), 12000u);
        out.set_paused(false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The device thread counts what it played just after it drains the ring.
        while ((out.buffered_frames() > 0 || out.ring().frames_played.load() < 12000) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(out.buffered_frames(), 0u);
        EXPECT_EQ(out.ring().frames_played, 12000u);
    }  // closing the device ends SDL's thread and the file
    const std::string bytes = test::read_text(file);
    std::vector<float> played(bytes.size() / 4);
    std::memcpy(played.data(), bytes.data(), played.size() * 4);
    size_t start = 0;
    while (start < played.size() && played[start] == 0) ++start;
    ASSERT_GE(played.size(), start + x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(played[start + i], std::clamp(x[i] * 0.75f, -1.0f, 1.0f)) << i;
    for (size_t i = start + x.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;
}

}  // namespace
}  // namespace kwz::host
