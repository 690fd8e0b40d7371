/*
 * Drives AudioOutput and open_output_device against a fake audio library instead of a real device.
 * A test fills in a FakeWorld, opens an output, then reads back what was asked for or calls the
 * recorded callbacks itself. The backend, its devices and its streams share that one world by
 * reference, so it must be declared before the output and outlive it. On the silent clock, time
 * moves only when a test changes FakeClock, so the frame counts can be checked exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-host-desktop/src/audio/device.h"
#include "kwz-host-desktop/src/audio/output.h"

namespace kwz::host {
namespace {

// A device world the tests set up, and what the fake library was asked to do in it.
struct FakeWorld {
    bool has_device = true;
    DeviceConfig config{48000, 2, SampleFormat::F32};
    // The one range has 2 channels and holds 48000, so an untouched world opens with just the
    // 48000 x 2 that the tests ask for.
    std::vector<ConfigRange> ranges = std::vector<ConfigRange>(1, ConfigRange{2, 8000, 192000, SampleFormat::I16});
    // A text set here makes the matching call fail with it; left empty, the call succeeds.
    std::optional<std::string> config_error, build_error, start_error;
    // Recorded:
    DataCallback data;
    // Like data, kept only when a build succeeds. The test calls both itself, in place of the
    // device.
    ErrorCallback error;
    uint32_t rate = 0;
    uint16_t channels = 0;
    // Empty until a stream is asked for, so it also tells whether a build was attempted.
    std::optional<SampleFormat> format;
    // Counted up and down by the stream's constructor and destructor, so a stream that is leaked
    // or kept too long shows up here.
    int live_streams = 0;
};

class FakeStream final : public OutputStream {
public:
    explicit FakeStream(FakeWorld& w) : w_(w) { ++w_.live_streams; }
    ~FakeStream() override { --w_.live_streams; }
    std::expected<void, std::string> start() override {
        if (w_.start_error) return std::unexpected(*w_.start_error);
        return {};
    }

private:
    FakeWorld& w_;
};

class FakeDevice final : public OutputDevice {
public:
    explicit FakeDevice(FakeWorld& w) : w_(w) {}
    std::expected<std::string, std::string> name() override { return "Fake Speakers"; }
    std::expected<DeviceConfig, std::string> default_config() override {
        if (w_.config_error) return std::unexpected(*w_.config_error);
        return w_.config;
    }
    std::expected<std::vector<ConfigRange>, std::string> supported_configs() override { return w_.ranges; }
    // Records the request before it can fail, so the rate, channels and format of a refused build
    // are still visible; the callbacks are taken only on success.
    std::expected<std::unique_ptr<OutputStream>, std::string> build_stream(uint32_t rate, uint16_t channels,
                                                                           SampleFormat format, DataCallback data,
                                                                           ErrorCallback error) override {
        w_.rate = rate;
        w_.channels = channels;
        w_.format = format;
        if (w_.build_error) return std::unexpected(*w_.build_error);
        w_.data = std::move(data);
        w_.error = std::move(error);
        return std::make_unique<FakeStream>(w_);
    }

private:
    FakeWorld& w_;
};

class FakeBackend final : public AudioBackend {
public:
    explicit FakeBackend(FakeWorld& w) : w_(w) {}
    // Reads has_device on each call, so a test can plug in a device between two opens of the same
    // output.
    std::unique_ptr<OutputDevice> default_device() override {
        return w_.has_device ? std::make_unique<FakeDevice>(w_) : nullptr;
    }

private:
    FakeWorld& w_;
};

// Time in nanoseconds, moved by hand: adding 250000000 is a quarter of a second.
struct FakeClock {
    uint64_t now = 1000000000;
    AudioOutput::Clock fn() {
        // Holds a pointer to this clock, so the clock must stay in place for as long as the output
        // uses it.
        return [this] { return now; };
    }
};

TEST(AudioOutput, DeviceChoice) {
    // With a 2-channel range that holds 48000, ring and stream both get 48000 x 2. Otherwise the
    // stream keeps the device's default rate and channels: a 44100 x 6 default gives a 44100 x 2
    // ring feeding a 6-channel stream. A 1-channel range does not count as a match, so the mono
    // default stays mono in both.
    const struct {
        const char* name;
        DeviceConfig config;
        std::vector<ConfigRange> ranges;
        AudioFormat want;  // of the ring
        uint32_t stream_rate;
        uint16_t stream_channels;
    } cases[] = {
        {"matching range", {44100, 6, SampleFormat::F32}, {{6, 1, 96000, SampleFormat::F32}, {2, 44100, 48000, SampleFormat::I16}},
         {48000, 2}, 48000, 2},
        {"no matching range", {44100, 6, SampleFormat::I16}, {{2, 8000, 44100, SampleFormat::F32}}, {44100, 2}, 44100, 6},
        {"2-channel range without 48 kHz", {48000, 8, SampleFormat::F32}, {{2, 44100, 44100, SampleFormat::F32}},
         {48000, 2}, 48000, 8},
        {"mono default", {32000, 1, SampleFormat::U8}, {{1, 8000, 96000, SampleFormat::U8}}, {32000, 1}, 32000, 1},
    };
    for (const auto& c : cases) {
        FakeWorld w;
        w.config = c.config;
        w.ranges = c.ranges;
        AudioOutput out(false, std::make_unique<FakeBackend>(w));
        EXPECT_EQ(out.open(48000, 2), c.want) << c.name;
        EXPECT_EQ(out.state(), AudioOutput::State::Device) << c.name;
        EXPECT_EQ(w.rate, c.stream_rate) << c.name;
        EXPECT_EQ(w.channels, c.stream_channels) << c.name;
        EXPECT_EQ(w.format, c.config.format) << c.name;  // always the default's format
        // The ring holds one second: 44100 x 2 is 88200 samples.
        EXPECT_EQ(out.ring().samples.size(), size_t(c.want.rate) * c.want.channels) << c.name;
        EXPECT_EQ(out.device_name(), "Fake Speakers");
        EXPECT_FALSE(out.open_failure()) << c.name;
    }
}

TEST(AudioOutput, DeviceFailuresFallBackToTheSilentClock) {
    const struct {
        const char* name;
        std::function<void(FakeWorld&)> setup;
        const char* line;
        bool ring_reset_for_device;  // the ring was sized for the device before the failure
    } cases[] = {
        {"no device", [](FakeWorld& w) { w.has_device = false; }, "no audio output device", false},
        {"no output", [](FakeWorld& w) { w.config_error = "Device does not support output"; },
         "Device does not support output", false},
        {"u32", [](FakeWorld& w) { w.config = {44100, 2, SampleFormat::U32}; w.ranges = {}; },
         "unsupported sample format u32", true},
        {"build fails", [](FakeWorld& w) { w.build_error = "stream build failed"; }, "stream build failed", true},
        {"start fails", [](FakeWorld& w) { w.start_error = "stream start failed"; }, "stream start failed", true},
    };
    for (const auto& c : cases) {
        FakeWorld w;
        c.setup(w);
        AudioOutput out(false, std::make_unique<FakeBackend>(w));
        // Set beforehand, so that the check below proves that open clears it.
        out.ring().device_lost = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(out.open(48000, 2), (AudioFormat{48000, 2})) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("sonderquay: no sound (") + c.line + "); playing silently\n");
        EXPECT_EQ(out.state(), AudioOutput::State::Silent) << c.name;
        EXPECT_EQ(out.open_failure(), c.line) << c.name;
        // One second of the format asked for, 48000 x 2, even in the u32 row, whose device default
        // is 44100.
        EXPECT_EQ(out.ring().samples.size(), 96000u) << c.name;
        EXPECT_FALSE(out.ring().device_lost) << c.name;  // cleared whether or not the device opened
        // In the "start fails" row a stream was already built, and it must be gone again.
        EXPECT_EQ(w.live_streams, 0) << c.name;
        EXPECT_EQ(out.output_latency_us(), 0);
    }
    // The failure lasts until an open finds a device.
    FakeWorld later;
    later.has_device = false;
    AudioOutput out(false, std::make_unique<FakeBackend>(later));
    testing::internal::CaptureStderr();
    out.open(48000, 2);
    // Ends the capture and drops the message; gtest allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    later.has_device = true;
    out.open(48000, 2);
    EXPECT_EQ(out.state(), AudioOutput::State::Device);
    EXPECT_FALSE(out.open_failure());
    // The refused format still reset the ring for the chosen format first.
    FakeWorld w;
    w.config = {44100, 2, SampleFormat::U32};
    w.ranges = {};
    auto ring = std::make_shared<OutputRing>();
    FakeBackend backend(w);
    // Calls the device path directly, because AudioOutput's fallback would size the ring again to
    // 96000 and hide the 88200 (44100 x 2) set before the refusal.
    EXPECT_EQ(open_output_device(backend, ring, 48000, 2).error(), "unsupported sample format u32");
    EXPECT_EQ(ring->samples.size(), 88200u);
}

TEST(AudioOutput, NoAudioOptionNeverTriesADevice) {
    FakeWorld w;
    AudioOutput out(true, std::make_unique<FakeBackend>(w));
    testing::internal::CaptureStderr();
    EXPECT_EQ(out.open(48000, 2), (AudioFormat{48000, 2}));
    // Silence that was asked for is no failure: nothing is printed and no failure is kept.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.state(), AudioOutput::State::Silent);
    EXPECT_FALSE(out.open_failure());
    EXPECT_FALSE(w.format);
}

TEST(AudioOutput, RingArithmetic) {
    FakeWorld w;
    AudioOutput out(false, std::make_unique<FakeBackend>(w));
    EXPECT_EQ(out.write(std::vector<float>(10, 0.5f)), 0u);  // before the first open
    EXPECT_EQ(out.buffered_frames(), 0u);
    // The fake device never asks for samples by itself, so from here the ring only fills.
    out.open(48000, 2);
    EXPECT_EQ(out.write(std::vector<float>(5, 0.5f)), 2u);  // the fifth sample stays with the caller
    EXPECT_EQ(out.buffered_frames(), 2u);
    EXPECT_EQ(out.write(std::vector<float>(95986, 0.5f)), 47993u);  // 95,990 samples queued
    // 96000 - 95990 leaves room for 10 samples, so 5 of the 100 frames offered are taken.
    EXPECT_EQ(out.write(std::vector<float>(200, 0.5f)), 5u);
    EXPECT_EQ(out.write(std::vector<float>(200, 0.5f)), 0u);  // full: never waits
    // The sum of the accepted writes: 2 + 47993 + 5.
    EXPECT_EQ(out.frames_written(), 48000u);
    out.flush();
    EXPECT_EQ(out.buffered_frames(), 0u);
    // Reopening releases the old stream first and starts the counts again.
    out.open(48000, 2);
    EXPECT_EQ(w.live_streams, 1);
    EXPECT_EQ(out.frames_written(), 0u);
    // A reset ring of rate x channels 0 has one sample.
    OutputRing ring;
    ring.frames_played = 7;
    ring.reset(0, 2);
    EXPECT_EQ(ring.samples.size(), 1u);
    // A reset leaves the played count alone.
    EXPECT_EQ(ring.frames_played, 7u);
}

// An output on the silent clock of a world without a device.
std::unique_ptr<AudioOutput> silent_output(FakeWorld& w, FakeClock& clock, uint32_t rate, uint16_t channels) {
    // The output keeps references to this world and clock, so the caller must declare both before
    // it.
    w.has_device = false;
    auto out = std::make_unique<AudioOutput>(false, std::make_unique<FakeBackend>(w), clock.fn());
    // Swallows the expected "no sound" message.
    testing::internal::CaptureStderr();
    out->open(rate, channels);
    testing::internal::GetCapturedStderr();
    return out;
}

TEST(AudioOutput, SilentClockConsumesInRealTime) {
    FakeWorld w;
    FakeClock clock;
    auto output = silent_output(w, clock, 48000, 2);
    AudioOutput& out = *output;
    out.flush();
    out.set_paused(true);
    EXPECT_EQ(out.write(std::vector<float>(96000, 0.1f)), 48000u);
    out.set_paused(false);
    // A quarter of a second at 48000 is 12000 frames, which leaves 36000 of the 48000 written.
    clock.now += 250000000;
    EXPECT_EQ(out.buffered_frames(), 36000u);  // even without an advance
    out.advance_silent_clock();
    // The read position counts samples, not frames: 12000 x 2.
    EXPECT_EQ(out.ring().read, 24000u);
    EXPECT_EQ(out.ring().frames_played, 12000u);
    // Paused time is not played.
    out.set_paused(true);
    // Ten seconds would empty the ring, which holds only 0.75 s, if paused time were counted
    // either now or on resuming.
    clock.now += 10000000000;
    out.advance_silent_clock();
    out.set_paused(false);
    out.advance_silent_clock();
    EXPECT_EQ(out.buffered_frames(), 36000u);
    // An empty ring owes nothing for the time it was empty.
    out.flush();
    // One second is worth 48000 frames; if that were owed, the 1000 frames written next would
    // vanish at once.
    clock.now += 1000000000;
    out.advance_silent_clock();
    out.write(std::vector<float>(2000, 0.1f));
    EXPECT_EQ(out.buffered_frames(), 1000u);
}

TEST(AudioOutput, SilentClockCarriesFractionsOfAFrame) {
    FakeWorld w;
    FakeClock clock;
    auto output = silent_output(w, clock, 44100, 1);
    AudioOutput& out = *output;
    out.set_paused(false);
    out.write(std::vector<float>(44100, 0.1f));
    uint64_t last = out.ring().read;
    for (int ms = 0; ms < 1000; ++ms) {
        // One millisecond is 44.1 frames, so a step takes 44 and now and then 45. Dropping the
        // fraction each time would end at 44000 instead of 44100.
        clock.now += 1000000;
        out.advance_silent_clock();
        const uint64_t step = out.ring().read - last;
        ASSERT_TRUE(step == 44 || step == 45) << ms;
        last = out.ring().read;
    }
    EXPECT_EQ(out.ring().frames_played, 44100u);
}

TEST(AudioOutput, DeviceCallbacksDrainTheRingAndReportLoss) {
    FakeWorld w;
    AudioOutput out(false, std::make_unique<FakeBackend>(w));
    out.open(48000, 2);
    out.ring().paused = false;
    out.ring().volume = 0.5f;
    const std::vector<float> x = {0.2f, -0.4f, 0.6f, -0.8f};
    out.write(x);
    // Filled with 9 so that the zeros expected at the end must have been written by the callback.
    std::vector<float> device(8, 9.0f);
    // Asks for 8 samples while 4 are queued: those come out at half volume, the rest as silence,
    // and only the 2 real frames count as played.
    w.data(device.data(), device.size(), {1000, 11000});
    EXPECT_EQ(device, (std::vector<float>{0.1f, -0.2f, 0.3f, -0.4f, 0, 0, 0, 0}));
    EXPECT_EQ(out.buffered_frames(), 0u);
    EXPECT_EQ(out.ring().frames_played, 2u);
    // The two times passed in are 10000 ns apart, which is 10 us. That enters with a weight of one
    // eighth against 40000 for the rest: 280010 / 8 gives 35001.
    EXPECT_EQ(out.output_latency_us(), (10 + 7 * 40000) / 8);
    // A lost device only raises the flag; the next open clears it.
    w.error();
    EXPECT_TRUE(out.ring().device_lost);
    out.open(48000, 2);
    EXPECT_FALSE(out.ring().device_lost);
}

}  // namespace
}  // namespace kwz::host
