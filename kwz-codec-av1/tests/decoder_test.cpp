/*
 * Tests Av1Decoder from its settings to whole files. The file tests decode IVF, MP4 and WebM input
 * and compare the frame checksums with those ffmpeg gives for the same file, so no expected sums
 * are stored here. Other tests check the thread settings, the errors for refused pictures and
 * streams, and that one decoder keeps working after a reset, a refusal or a drain.
 */
#include <gtest/gtest.h>

#include "kwz-codec-av1/src/lib.h"
#include "testkit/video_media.h"

namespace kwz::av1 {
namespace {

using core::DecodeError;

// Reports a chosen thread count but runs the jobs in order on the calling thread, so a test can
// set the count without starting threads.
struct FixedExecutor : core::ParallelExecutor {
    uint64_t n;
    explicit FixedExecutor(uint64_t threads) : n(threads) {}
    uint64_t threads() const override { return n; }
    void par_for(uint64_t count, const core::IndexJob& job) override {
        for (uint64_t i = 0; i < count; ++i) job(i);
    }
};

core::StreamInfo av1_stream() {
    core::StreamInfo s;
    s.codec = "av1";
    return s;
}

std::string data_path(const char* file) { return std::string(KWZ_TEST_DATA) + "/" + file; }

TEST(Av1Settings, ThreadsFollowTheExecutor) {
    EXPECT_EQ(decoding_threads(nullptr), 1);
    // A count of 0 is raised to 1 and 16 is cut to 8; values between pass unchanged.
    for (auto [threads, expected] : {std::pair<uint64_t, int>{0, 1}, {1, 1}, {3, 3}, {8, 8}, {16, 8}}) {
        FixedExecutor e(threads);
        EXPECT_EQ(decoding_threads(&e), expected) << threads;
    }
    const Dav1dSettings one = library_settings(1), eight = library_settings(8);
    EXPECT_EQ(std::pair(one.n_threads, one.max_frame_delay), std::pair(1, 1));
    // In dav1d a max_frame_delay of 0 leaves the delay to the library, while the single-threaded
    // form fixes it at one frame.
    EXPECT_EQ(std::pair(eight.n_threads, eight.max_frame_delay), std::pair(8, 0));
    for (const Dav1dSettings& s : {one, eight}) {
        EXPECT_EQ(s.apply_grain, 1);
        EXPECT_EQ(s.operating_point, 0);
        EXPECT_EQ(s.all_layers, 1);
        EXPECT_EQ(s.frame_size_limit, 0x2200000u);
    }
}

TEST(Av1Library, DecodesLikeFfmpeg) {
    const struct {
        const char* file;
        core::PixelFormat format;
        core::ColorMatrix matrix;
        bool full_range;
    } cases[] = {
        {"av1_8bit.ivf", core::PixelFormat::Yuv420p8, core::ColorMatrix::Bt601, false},
        {"av1_10bit.ivf", core::PixelFormat::Yuv420p10, core::ColorMatrix::Bt2020, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const test::Ivf ivf = test::read_ivf(data_path(c.file));
        const auto expected = test::ffmpeg_framemd5(data_path(c.file));
        // Two empty lists would compare equal, so a failed ffmpeg run must stop the test here.
        ASSERT_FALSE(expected.empty());
        auto d = Av1Decoder::open_single_thread(av1_stream());
        ASSERT_TRUE(d);
        std::vector<core::VideoFrame> frames;
        EXPECT_EQ(test::decode_md5s(**d, ivf.packets, false, &frames), expected);
        for (const core::VideoFrame& f : frames) {
            EXPECT_EQ(f.format, c.format);
            EXPECT_EQ(f.matrix, c.matrix);
            EXPECT_EQ(f.full_range, c.full_range);
        }
        // A reset forgets the stream; decoding from the start again gives the same pictures.
        (*d)->reset();
        // The same packets go to the same decoder, so state left over from the first pass would
        // show as different checksums.
        EXPECT_EQ(test::decode_md5s(**d, ivf.packets, false), expected);
    }
}

TEST(Av1Library, DecodesOnTheExecutorsThreads) {
    // The executor is installed before open(), the form of opening that is meant to follow it; the
    // other tests use open_single_thread().
    ASSERT_TRUE(core::par::install_executor(std::make_unique<FixedExecutor>(16)));
    const test::Ivf ivf = test::read_ivf(data_path("av1_8bit.ivf"));
    auto d = Av1Decoder::open(av1_stream());
    ASSERT_TRUE(d);
    EXPECT_EQ(test::decode_md5s(**d, ivf.packets, false), test::ffmpeg_framemd5(data_path("av1_8bit.ivf")));
}

TEST(Av1Library, MonochromeLumaAsFfmpegAndNeutralChroma) {
    const test::Ivf ivf = test::read_ivf(data_path("av1_gray.ivf"));
    auto d = Av1Decoder::open_single_thread(av1_stream());
    ASSERT_TRUE(d);
    std::vector<core::VideoFrame> frames;
    EXPECT_EQ(test::decode_md5s(**d, ivf.packets, true, &frames), test::ffmpeg_framemd5(data_path("av1_gray.ivf")));
    ASSERT_FALSE(frames.empty());
    for (const core::VideoFrame& f : frames) {
        // The chroma planes are 33x17 with one byte per sample, and 128 is the middle of the 8-bit
        // range.
        EXPECT_EQ(f.planes[1], std::vector<uint8_t>(33 * 17, 128));
        EXPECT_EQ(f.planes[2], std::vector<uint8_t>(33 * 17, 128));
    }
}

TEST(Av1Library, Mp4AndWebmFilesDecodeLikeFfmpeg) {
    const test::TempDir dir;
    for (const char* file : {"av1_8bit", "av1_10bit", "av1_gray"})
        for (const char* container : {".mp4", ".webm"}) {
            SCOPED_TRACE(std::string(file) + container);
            const std::string path = test::remux(data_path((file + std::string(".ivf")).c_str()), dir, file + std::string(container));
            const test::Track track = test::read_video_track(path);
            auto d = Av1Decoder::open_single_thread(track.info);
            ASSERT_TRUE(d) << d.error().display();
            // Only the monochrome file sets the flag, as in the test of the raw av1_gray.ivf
            // above.
            const bool gray = std::string(file) == "av1_gray";
            EXPECT_EQ(test::decode_md5s(**d, track.packets, gray), test::ffmpeg_framemd5(path));
        }
}

TEST(Av1Library, RefusedPicturesLeaveTheDecoderUsable) {
    auto d = Av1Decoder::open_single_thread(av1_stream());
    ASSERT_TRUE(d);
    const struct {
        const char* file;
        DecodeError error;
    } cases[] = {
        {"av1_444.ivf", DecodeError::unsupported("AV1 4:2:2 / 4:4:4")},
        {"av1_12bit.ivf", DecodeError::unsupported("AV1 bit depth 12")},
    };
    const test::Ivf good = test::read_ivf(data_path("av1_8bit.ivf"));
    for (const auto& c : cases) {
        // The refusal comes out of send_packet itself, not out of a later receive_frame.
        EXPECT_EQ((*d)->send_packet(test::read_ivf(data_path(c.file)).packets.at(0)).error(), c.error);
        // An empty packet is taken and changes nothing.
        EXPECT_TRUE((*d)->send_packet(core::Packet{}));
        // The outer star needs a result without an error; the frame inside it must be absent, so
        // the refused picture left nothing queued.
        EXPECT_FALSE(*(*d)->receive_frame());
        ASSERT_TRUE((*d)->send_packet(good.packets.at(0)));
        // Draining brings out the frame of a single packet without waiting for more input. The
        // second case then sends to the drained decoder, so sending after a drain is covered too.
        ASSERT_TRUE((*d)->drain());
        auto f = (*d)->receive_frame();
        ASSERT_TRUE(f && *f);
        EXPECT_EQ((*f)->width, 97u);
    }
}

TEST(Av1Open, RefusesOtherStreams) {
    core::StreamInfo audio = av1_stream();
    // The codec name is still right here, so the track kind alone must cause the refusal.
    audio.kind = core::TrackKind::Audio;
    core::StreamInfo other = av1_stream();
    // The MP4 sample entry name is not accepted in place of "av1".
    other.codec = "av01";
    EXPECT_EQ(Av1Decoder::open(audio).error(), DecodeError::unsupported("not an AV1 stream: av1"));
    EXPECT_EQ(Av1Decoder::open_single_thread(other).error(), DecodeError::unsupported("not an AV1 stream: av01"));
}

}  // namespace
}  // namespace kwz::av1
