// The frame-parallel HEVC decoder against the inline one: the same pictures in the same order,
// and the same errors, on every stream of the x265 matrix, on damaged streams, and across
// resets, with any number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include "kwz-codec-hevc/tests/test_util.h"
#include "kwz-codec-hevc/tests/x265_cases.h"
#include "kwz-par/src/hevc_frames.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using namespace hevc::test;
namespace fs = std::filesystem;

struct Run {
    std::vector<std::string> pictures;  // "pts md5" in output order
    std::vector<std::string> errors;
    std::vector<std::string> before_reset;
};

void take_frames(core::VideoDecoder& d, Run& run) {
    while (auto f = d.receive_frame()) {
        if (!*f) break;
        run.pictures.push_back(std::to_string((*f)->pts) + " " + frame_md5(**f));
    }
}

// Decodes the access units; with `reset_at`, resets the decoder before that unit.
Run decode(core::VideoDecoder& d, const std::vector<std::vector<uint8_t>>& units, size_t reset_at = SIZE_MAX) {
    Run run;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == reset_at) {
            d.reset();
            run.before_reset = std::exchange(run.pictures, {});
            run.errors.clear();  // the frame-parallel form drops the failures it had not told yet
        }
        core::Packet p;
        p.data = units[i];
        p.pts = int64_t(i) * 40000;
        if (auto r = d.send_packet(p); !r) run.errors.push_back(r.error().display());
        take_frames(d, run);
    }
    if (auto r = d.drain(); !r) run.errors.push_back(r.error().display());
    take_frames(d, run);
    return run;
}

core::StreamInfo hevc_info(const std::vector<uint8_t>& hvcc) {
    core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = hvcc;
    return info;
}

void expect_frame_parallel_matches_inline(const std::vector<uint8_t>& bytes, const std::string& name,
                                          size_t reset_at = SIZE_MAX) {
    const auto stream = hevc::annexb::to_access_units(bytes);
    const auto info = hevc_info(stream.hvcc);
    auto inline_decoder = hevc::HevcDecoder::open(info);
    if (!inline_decoder) {
        EXPECT_EQ(new_frame_parallel_hevc(info, 2).error(), inline_decoder.error()) << name;
        return;
    }
    const Run want = decode(**inline_decoder, stream.access_units, reset_at);
    for (uint64_t workers : {2, 4}) {
        auto decoder = new_frame_parallel_hevc(info, workers);
        ASSERT_TRUE(decoder);
        const Run got = decode(**decoder, stream.access_units, reset_at);
        EXPECT_EQ(got.pictures, want.pictures) << name << " with " << workers << " workers";
        // A picture's failure surfaces once its job has ended, on a later call, where it may
        // hide another or be hidden (a call tells only its first): failures are told on the
        // same streams, the same ones where no two meet.
        EXPECT_EQ(got.errors.empty(), want.errors.empty()) << name << " with " << workers << " workers";
        if (got.errors.size() == 1 && want.errors.size() == 1) {
            EXPECT_EQ(got.errors, want.errors) << name;
        }
        // A reset drops what the threaded form had not finished yet.
        EXPECT_TRUE(std::ranges::equal(got.before_reset, want.before_reset | std::views::take(got.before_reset.size())))
            << name;
    }
}

fs::path make_stream(const TempDir& dir, const X265Case& c) {
    return encode_x265(dir, c.name, c.params, c.frames, c.source, c.pix_fmt);
}

void expect_matrix_decodes_as_inline(const std::vector<X265Case>& cases) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    for (const X265Case& c : cases) {
        const fs::path file = make_stream(dir, c);
        ASSERT_FALSE(file.empty()) << c.name;
        expect_frame_parallel_matches_inline(read_file(file), c.name);
    }
}

TEST(HevcFrameParallel, X265StreamsDecodeAsInline) { expect_matrix_decodes_as_inline(x265_cases); }

TEST(HevcFrameParallelSlow, LargerX265StreamsDecodeAsInline) { expect_matrix_decodes_as_inline(x265_slow_cases); }

// The damaged streams of the decoder's fuzz corpus: the same pictures and errors, and no hang.
TEST(HevcFrameParallel, DamagedStreamsDecodeAsInline) {
    const fs::path corpus = fs::path(KWZ_SOURCE_DIR) / "kwz-codec-hevc/fuzz/corpus/hevc_decoder";
    for (const auto& e : fs::directory_iterator(corpus)) expect_frame_parallel_matches_inline(read_file(e.path()), e.path().filename());
}

// A seek: reset with pictures in flight, then go on mid-GOP; the decoder waits for the next
// random access point either way.
TEST(HevcFrameParallel, ResetMidStreamDecodesAsInline) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    const fs::path file = make_stream(dir, {"seek", "keyint=8:bframes=3:b-pyramid=1", 24, small, "yuv420p"});
    ASSERT_FALSE(file.empty());
    const auto bytes = read_file(file);
    for (size_t at : {1, 5, 11}) expect_frame_parallel_matches_inline(bytes, "reset at " + std::to_string(at), at);
}

// Frames of both depths view the decoders' pictures: a frame held by its consumer keeps its
// samples while later pictures are decoded and after the decoder is gone, in both forms.
TEST(HevcFrameParallel, HeldFramesKeepTheirSamples) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    for (const char* format : {"yuv420p", "yuv420p10le"}) {
        const fs::path file =
            make_stream(dir, {format, "keyint=12:bframes=3:ref=2", 24, "testsrc2=size=122x70:rate=25", format});
        ASSERT_FALSE(file.empty());
        const auto stream = hevc::annexb::to_access_units(read_file(file));
        for (const uint64_t workers : {0, 3}) {
            std::vector<core::VideoFrame> held;
            std::vector<std::string> at_arrival;
            {
                auto decoder = workers ? new_frame_parallel_hevc(hevc_info(stream.hvcc), workers)
                                       : hevc::HevcDecoder::open(hevc_info(stream.hvcc));
                ASSERT_TRUE(decoder);
                auto take = [&] {
                    while (auto f = (*decoder)->receive_frame()) {
                        if (!*f) break;
                        EXPECT_TRUE((*f)->planes[0].is_view() && (*f)->planes[2].is_view());
                        at_arrival.push_back(frame_md5(**f));
                        held.push_back(std::move(**f));
                    }
                };
                for (size_t i = 0; i < stream.access_units.size(); ++i) {
                    core::Packet p;
                    p.data = stream.access_units[i];
                    p.pts = int64_t(i) * 40000;
                    ASSERT_TRUE((*decoder)->send_packet(p));
                    take();
                }
                ASSERT_TRUE((*decoder)->drain());
                take();
            }
            ASSERT_EQ(held.size(), 24u) << format << ", " << workers << " workers";
            for (size_t i = 0; i < held.size(); ++i)
                EXPECT_EQ(frame_md5(held[i]), at_arrival[i]) << format << ", " << workers << " workers, frame " << i;
        }
    }
}

TEST(HevcFrameParallel, ThreadsEndWithTheDecoderAndFollowTheCores) {
    if (!have_tool("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing";
    TempDir dir;
    const fs::path file = make_stream(dir, {"close", "bframes=3:b-pyramid=1", 16, small, "yuv420p"});
    ASSERT_FALSE(file.empty());
    const auto stream = hevc::annexb::to_access_units(read_file(file));
    const size_t before = testing::live_workers();
    {
        // Closed with pictures and output frames in flight.
        auto decoder = new_frame_parallel_hevc(hevc_info(stream.hvcc), 3);
        ASSERT_TRUE(decoder);
        // Picture workers, and as many that help with wavefront rows.
        EXPECT_TRUE(testing::workers_reach(before + 6));
        for (size_t i = 0; i < stream.access_units.size(); ++i) {
            core::Packet p;
            p.data = stream.access_units[i];
            p.pts = int64_t(i);
            ASSERT_TRUE((*decoder)->send_packet(p));
        }
    }
    EXPECT_TRUE(testing::workers_reach(before));
    // Playback: the inline decoder up to 2 cores.
    for (auto [cores, threads] : {std::pair<uint64_t, size_t>{1, 0}, {2, 0}, {3, 6}, {6, 12}, {32, 16}}) {
        auto decoder = new_playback_hevc(hevc_info(stream.hvcc), cores);
        ASSERT_TRUE(decoder);
        EXPECT_TRUE(testing::workers_reach(before + threads)) << cores << " cores";
    }
    EXPECT_TRUE(testing::workers_reach(before));
    core::StreamInfo h264 = hevc_info({});
    h264.codec = "h264";
    EXPECT_FALSE(new_frame_parallel_hevc(h264, 2));
    EXPECT_TRUE(testing::workers_reach(before));
}

}  // namespace
}  // namespace kwz::par
