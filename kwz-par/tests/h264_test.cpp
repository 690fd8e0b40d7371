/*
 * Checks the pipelined H.264 decoder in two ways: how many threads it owns over its lifetime, and
 * whether its output equals the inline decoder's. For the second, both decoders get the same
 * access units through one shared helper, and the frames are compared by timestamp and plane
 * contents. The thread counts are taken relative to a baseline read at the start of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

namespace fs = std::filesystem;
using testing::live_workers;
using testing::workers_reach;

core::StreamInfo h264_stream() {
    core::StreamInfo info;
    info.codec = "h264";
    return info;
}

TEST(NewPipelinedH264, OwnsAPictureWorkerAndItsJobWorkers) {
    const size_t before = live_workers();
    // One picture worker plus the job threads: 0 jobs give 1 thread, 2 jobs give 3.
    for (auto [job_threads, threads] : {std::pair<uint64_t, size_t>{0, 1}, {2, 3}}) {
        auto decoder = new_pipelined_h264(h264_stream(), job_threads);
        ASSERT_TRUE(decoder) << decoder.error().display();
        EXPECT_TRUE(workers_reach(before + threads));
        // The arrow reaches the owning pointer inside the result, so this destroys the decoder
        // rather than resetting it for a seek; its threads must then end.
        decoder->reset();
        EXPECT_TRUE(workers_reach(before));
    }
    core::StreamInfo hevc = h264_stream();
    hevc.codec = "hevc";
    const auto refused = new_pipelined_h264(hevc, 2);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(workers_reach(before));
}

std::vector<core::VideoFrame> decode(core::VideoDecoder& decoder, const std::vector<std::vector<uint8_t>>& units) {
    std::vector<core::VideoFrame> frames;
    auto take = [&] {
        while (auto f = decoder.receive_frame().value()) frames.push_back(std::move(*f));
    };
    // The unit's index serves as its pts, so a frame put out in the wrong order shows up as a pts
    // mismatch.
    for (size_t i = 0; i < units.size(); ++i) {
        core::Packet p;
        p.data = units[i];
        p.pts = static_cast<int64_t>(i);
        EXPECT_TRUE(decoder.send_packet(p));
        take();
    }
    // Draining brings out the pictures still held back after the last packet, hence the second
    // take.
    EXPECT_TRUE(decoder.drain());
    take();
    return frames;
}

TEST(NewPipelinedH264, DecodesLikeTheInlineDecoder) {
    const fs::path dir = fs::path(KWZ_SHARED_DIR) / "conformance" / "h264";
    if (!fs::exists(dir)) GTEST_FAIL() << "the conformance streams are missing";
    std::thread([] { install_worker_pool(); }).join();  // row loops of the picture worker go to the pool
    for (const char* name : {"BA1_Sony_D.jsv", "SVA_BA2_D.264"}) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto units = h264::annexb_access_units(bytes);
        auto inline_decoder = h264::H264Decoder::open(h264_stream());
        auto pipelined = new_pipelined_h264(h264_stream(), 2);
        ASSERT_TRUE(inline_decoder && pipelined);
        const auto want = decode(**inline_decoder, units);
        const auto got = decode(**pipelined, units);
        // An unreadable file yields no units, and two empty results would compare equal.
        ASSERT_FALSE(want.empty()) << name;
        // Fatal, because the loop below indexes both vectors by the inline count.
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].pts, want[i].pts) << name << " frame " << i;
            EXPECT_EQ(got[i].planes, want[i].planes) << name << " frame " << i;
        }
    }
}

}  // namespace
}  // namespace kwz::par
