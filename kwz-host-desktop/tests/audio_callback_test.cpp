/*
 * Tests the audio output callback without a device: samples go into a ring, the callback is run by
 * hand on a plain buffer, and the buffer and the ring's counters are checked. The sample
 * conversions are tested first, since the later expectations for integer buffers build on them.
 * The other tests cover a ring that runs short, a paused ring, the smoothed latency, and buffers
 * whose layout does not match the ring's channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kwz-host-desktop/src/audio/device.h"

namespace kwz::host {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The sample type is named at each call, so the expected values are compared exactly in that type.
template <typename T>
void expect_conversions(const char* name, std::initializer_list<std::pair<float, T>> cases) {
    for (const auto& [s, want] : cases) EXPECT_EQ(convert_sample<T>(s), want) << name << " " << s;
}

TEST(OutputDataCallback, SampleConversions) {
    // The expected values fit a scale of 128: 0.5 gives 64, -0.3 gives -38.4 and ends as -38, and
    // 1.0 would give 128, so it is held at 127.
    expect_conversions<int8_t>("i8", {{1.0f, 127}, {-1.0f, -128}, {0.5f, 64}, {-0.3f, -38}, {2.0f, 127}, {kNaN, 0}});
    // Unsigned formats have their zero in the middle of the range, so NaN must give 128 here, not
    // 0, which would be full negative swing.
    expect_conversions<uint8_t>("u8", {{0.0f, 128}, {1.0f, 255}, {-1.0f, 0}, {kNaN, 128}});
    expect_conversions<int16_t>("i16", {{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {-7.0f, -32768}, {kNaN, 0}});
    expect_conversions<uint16_t>("u16", {{0.0f, 32768}, {1.0f, 65535}, {-1.0f, 0}, {kNaN, 32768}});
    // The minimum is written as a subtraction because 2147483648 does not fit an int, so negating
    // it would not give an int.
    expect_conversions<int32_t>("i32", {{1.0f, 2147483647}, {-1.0f, -2147483647 - 1}, {0.5f, 1073741824}, {kNaN, 0}});
    expect_conversions<float>("f32", {{1.5f, 1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}, {kNaN, 0.0f}});
    // The float 0.1 widened to double is not the double 0.1, hence the cast.
    expect_conversions<double>("f64", {{1.5f, 1.0}, {0.1f, double(0.1f)}, {kNaN, 0.0}});
    EXPECT_EQ(silence_value<uint8_t>(), 128);
    EXPECT_EQ(silence_value<uint16_t>(), 32768);
    EXPECT_EQ(silence_value<int16_t>(), 0);
}

// A ring and a callback state that share it, so a test can fill the ring, run the callback and
// read the counters.
struct Rig {
    std::shared_ptr<OutputRing> ring = std::make_shared<OutputRing>();
    OutputCallbackState state;

    Rig(uint64_t device_channels, uint64_t ring_channels, uint32_t rate = 1000) {
        ring->reset(rate, uint16_t(ring_channels));
        ring->paused = false;
        state = {{}, ring, device_channels, ring_channels, 0};
    }
    void put(uint64_t frames, float value) {
        std::lock_guard g(ring->lock);
        // The read and write counters count samples, not frames, and keep growing; the remainder
        // by the ring's size gives the slot.
        for (uint64_t i = 0; i < frames * state.ring_channels; ++i)
            ring->samples[(ring->write++) % ring->samples.size()] = value;
    }
};

TEST(OutputDataCallback, ShortRingGivesSilenceForTheRest) {
    Rig rig(2, 2);
    rig.put(100, 0.5f);
    // The filler 77 is neither the signal nor silence, so a sample the callback left unwritten
    // would show.
    std::vector<int16_t> buffer(480 * 2, 77);
    output_data_callback<int16_t>(rig.state, std::span(buffer), {});
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(buffer[i], 16384) << i;
    for (size_t i = 200; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
    // The 100 frames put in are 200 samples of two channels: this counter is in frames, the read
    // counter below in samples.
    EXPECT_EQ(rig.ring->frames_played, 100u);
    EXPECT_EQ(rig.ring->read, 200u);
}

TEST(OutputDataCallback, PausedTakesNothingButStillMeasuresLatency) {
    Rig rig(2, 2);
    rig.put(10, 0.5f);
    rig.ring->paused = true;
    std::vector<uint8_t> buffer(8, 1);
    // The instants are 10,000,000 ns apart, which is a new measurement of 10,000 microseconds.
    output_data_callback<uint8_t>(rig.state, std::span(buffer), {1000000, 11000000});
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 128));
    EXPECT_EQ(rig.ring->read, 0u);
    EXPECT_EQ(rig.ring->frames_played, 0u);
    EXPECT_EQ(rig.ring->latency_us, 36250);  // (10,000 + 7 x 40,000) / 8
}

TEST(OutputDataCallback, LatencyFollowsTheLatestPlaybackInstant) {
    Rig rig(1, 1);
    std::vector<float> buffer(4);
    output_data_callback<float>(rig.state, std::span(buffer), {5000000, 4000000});  // earlier: left alone
    EXPECT_EQ(rig.ring->latency_us, 40000);
    output_data_callback<float>(rig.state, std::span(buffer), {5000000, 25000000});
    EXPECT_EQ(rig.ring->latency_us, (20000 + 7 * 40000) / 8);
    // A smaller playback instant later keeps the largest one seen.
    output_data_callback<float>(rig.state, std::span(buffer), {6000000, 1000000});
    // The instant kept is 25,000,000, so the measurement is 19,000 microseconds; with the previous
    // 37,500 this gives 281,500 / 8, cut to 35,187.
    EXPECT_EQ(rig.ring->latency_us, (19000 + 7 * ((20000 + 7 * 40000) / 8)) / 8);
}

TEST(OutputDataCallback, VolumeExtraDeviceChannelsAndOddBuffers) {
    Rig rig(3, 2);
    rig.ring->volume = 0.5f;
    rig.put(4, 0.8f);
    // Two whole 3-channel frames and two stray samples after them.
    std::vector<float> buffer(3 * 2 + 2, 9.0f);
    output_data_callback<float>(rig.state, std::span(buffer), {});
    // Halving a float is exact, so 0.8 at volume 0.5 compares equal to 0.4. The third device
    // channel has no ring channel and stays silent, as do the two stray samples.
    EXPECT_EQ(buffer, (std::vector<float>{0.4f, 0.4f, 0, 0.4f, 0.4f, 0, 0, 0}));
    EXPECT_EQ(rig.ring->frames_played, 2u);
    // A buffer shorter than one frame: all silence, nothing taken.
    std::vector<uint16_t> tiny(2, 5);
    // Two of the four frames are still in the ring, so the silence comes from the buffer's length
    // and not from an empty ring.
    output_data_callback<uint16_t>(rig.state, std::span(tiny), {});
    EXPECT_EQ(tiny, (std::vector<uint16_t>{32768, 32768}));
    EXPECT_EQ(rig.ring->frames_played, 2u);
    // NaN and out-of-range samples.
    Rig f(1, 1);
    f.put(1, kNaN);
    f.put(1, 4.0f);
    std::vector<double> out(2, 9.0);
    output_data_callback<double>(f.state, std::span(out), {});
    EXPECT_EQ(out, (std::vector<double>{0.0, 1.0}));
}

}  // namespace
}  // namespace kwz::host
