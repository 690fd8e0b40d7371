// The whole-file loudness measurement against ffmpeg's ebur128 filter on files it makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kwz-player/src/measure.h"
#include "testkit/loopback_https.h"

namespace kwz::player {
namespace {

namespace fs = std::filesystem;

// Loads the whole file into memory. A file that cannot be opened gives an empty source, so a
// failed ffmpeg run shows up later as a missing measurement.
std::unique_ptr<demux::ByteSource> file_source(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_unique<demux::MemorySource>(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

struct Measured {
    std::optional<float> lufs;
    // Counts the Pending answers; the poll that ends the loop is not included.
    uint64_t polls = 0;
};

Measured measure(const fs::path& path) {
    LoudnessMeasurement measurement(file_source(path), std::make_shared<const DesktopDecoderFactory>());
    Measured out;
    while (measurement.poll() == core::Poll::Pending) ++out.polls;
    // Read after the loop, once poll has stopped answering Pending.
    out.lufs = measurement.lufs();
    return out;
}

// ffmpeg's integrated loudness; mono counted as two channels, as the library measures it.
double reference_lufs(const fs::path& path, bool mono) {
    const std::string filter = mono ? "ebur128=dualmono=true" : "ebur128";
    // ffmpeg logs to stderr, hence the redirect. The pattern wants a line that begins with spaces
    // and "I:", as in the closing summary, and tail keeps the last match.
    const std::string out = testkit::run("ffmpeg -nostats -hide_banner -i '" + path.string() + "' -af " + filter +
                                         " -f null - 2>&1 | grep -E '^ +I:' | tail -1");
    // stod skips the blanks after the colon and stops at the unit. On empty output npos + 1 wraps
    // to 0 and stod throws, which fails the test.
    return std::stod(out.substr(out.find(':') + 1));
}

class LoudnessMeasurementTest : public ::testing::Test {
protected:
    // `args` holds the inputs and the output options, since the output path is appended after it.
    fs::path make(const std::string& name, const std::string& args) {
        const fs::path out = dir_.path() / name;
        testkit::run("ffmpeg -v error -y " + args + " '" + out.string() + "' 2>&1");
        return out;
    }
    // GoogleTest builds a new fixture for each test, so file names need to differ only within one
    // test.
    testkit::TempDir dir_;
};

TEST_F(LoudnessMeasurementTest, AgreesWithFfmpegAtCommonRates) {
    for (const uint32_t rate : {22'050u, 44'100u, 48'000u}) {
        for (const int channels : {1, 2}) {
            // Noise that swells and fades, so the gates have work to do.
            const std::string name = std::to_string(rate) + "-" + std::to_string(channels) + ".flac";
            // eval=frame recomputes the volume as t advances, between 0.2 and 1.0; by default
            // ffmpeg would evaluate the expression once.
            const fs::path file =
                make(name, "-f lavfi -i anoisesrc=c=pink:a=0.4:d=6:r=" + std::to_string(rate) +
                               " -af \"volume='0.2+0.8*abs(sin(t))':eval=frame\" -ac " + std::to_string(channels));
            const Measured got = measure(file);
            ASSERT_TRUE(got.lufs) << name;
            EXPECT_NEAR(*got.lufs, reference_lufs(file, channels == 1), 0.2) << name;
            EXPECT_GT(got.polls, 6u) << name;  // it handed control back on the way
        }
    }
}

TEST_F(LoudnessMeasurementTest, SurroundIsMeasuredAndLowRatesAreNot) {
    const fs::path surround = make("51.flac", "-f lavfi -i anoisesrc=a=0.3:d=3:r=48000 -ac 6");
    EXPECT_TRUE(measure(surround).lufs);
    const fs::path low = make("6k.wav", "-f lavfi -i sine=f=300:r=6000:d=3");
    EXPECT_FALSE(measure(low).lufs);  // the meter runs at 8 kHz and no block matches it
}

TEST_F(LoudnessMeasurementTest, AudioInTheSecondTrack) {
    // The picture is the first input, so the sound lands in the second track. The sine source is
    // mono, which is why the reference below uses dualmono.
    const fs::path file = make("v.mkv", "-f lavfi -i color=s=16x16:d=2 -f lavfi -i sine=f=500:d=2 -c:v libx264 -c:a flac");
    const Measured got = measure(file);
    ASSERT_TRUE(got.lufs);
    EXPECT_NEAR(*got.lufs, reference_lufs(file, true), 0.2);
}

TEST_F(LoudnessMeasurementTest, NothingMeasurable) {
    // Digital silence lies below the absolute gate of the loudness standard, so no block is left
    // to average.
    EXPECT_FALSE(measure(make("silence.flac", "-f lavfi -i anullsrc=d=2")).lufs);
    EXPECT_FALSE(measure(make("video.mkv", "-f lavfi -i color=s=16x16:d=1 -c:v libx264")).lufs);
    LoudnessMeasurement junk(std::make_unique<demux::MemorySource>(std::vector<uint8_t>(64, 1)),
                             std::make_shared<const DesktopDecoderFactory>());
    // Polled directly instead of through measure(), to check that unreadable data finishes on the
    // very first poll.
    EXPECT_EQ(junk.poll(), core::Poll::Ready);
    EXPECT_FALSE(junk.lufs());
}

}  // namespace
}  // namespace kwz::player
