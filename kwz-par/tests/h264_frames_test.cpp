// The frame-parallel H.264 decoder against the inline one: the same pictures, in the same
// order, on every stream of the test set and with any number of workers.
#include <string>
#include <vector>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/tests/threads.h"
#include "testkit/md5.h"

namespace kwz::par {
namespace {

using namespace h264::test;

// pts and MD5 of every picture the decoder gives for the stream, in output order.
std::vector<std::string> picture_md5s(core::VideoDecoder& decoder, const std::vector<uint8_t>& stream) {
    std::vector<std::string> out;
    for (const core::VideoFrame& f : decode_all(decoder, annexb_packets(stream))) {
        testkit::Md5 md5;
        md5.add(packed(f));
        out.push_back(std::to_string(f.pts) + " " + testkit::hex(md5.digest()));
    }
    return out;
}

void expect_frame_parallel_matches_inline(const fs::path& file) {
    const auto stream = read_file(file);
    const auto want = picture_md5s(**h264::H264Decoder::open(h264_info()), stream);
    ASSERT_FALSE(want.empty()) << file;
    for (uint64_t workers : {2, 4}) {
        auto decoder = new_frame_parallel_h264(h264_info(), workers);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(picture_md5s(**decoder, stream), want) << file << " with " << workers << " workers";
    }
}

fs::path conformance_dir() { return fs::path(KWZ_SHARED_DIR) / "conformance" / "h264"; }

struct X264Stream {
    const char* name;
    const char* size;
    int frames;
    const char* params;
};

// Makes the stream with x264 and checks it.
void expect_x264_decodes_as_inline(const X264Stream& v) {
    fs::path file = temp_path(std::string("frames-") + v.name + ".264");
    ASSERT_TRUE(make_x264(file, v.size, v.frames, v.params)) << v.name;
    expect_frame_parallel_matches_inline(file);
    fs::remove(file);
}

// A picture whose rows depend on each other across pictures: long vectors, five references,
// B pyramids, weighted prediction and two slices.
constexpr X264Stream kMotion{"motion", "640x368", 24, "bframes=3:b-pyramid=normal:ref=5:merange=64:me=umh:weightp=2:slices=2"};

TEST(H264FrameParallel, StreamsDecodeAsInline) {
    expect_x264_decodes_as_inline(kMotion);
    expect_frame_parallel_matches_inline(fixture("b_cabac.264"));
    if (!fs::exists(conformance_dir())) GTEST_FAIL() << "the conformance streams are missing";
    for (const char* name : {"BA1_Sony_D.jsv", "SVA_BA2_D.264", "CVPCMNL1_SVA_C.264", "MIDR_MW_D.264"})
        expect_frame_parallel_matches_inline(conformance_dir() / name);
}

TEST(H264FrameParallelSlow, EveryConformanceStreamDecodesAsInline) {
    if (!fs::exists(conformance_dir())) GTEST_FAIL() << "the conformance streams are missing";
    for (const auto& e : fs::directory_iterator(conformance_dir()))
        if (e.path().extension() != ".md") expect_frame_parallel_matches_inline(e.path());
}

// The x264 matrix of the decoder's own tests: temporal direct waits on another picture's
// motion, intra-only and open GOPs meet the DPB at its limits.
TEST(H264FrameParallelSlow, X264MatrixDecodesAsInline) {
    const X264Stream variants[] = {
        {"cabac_b", "176x144", 20, "bframes=3:cabac=1:b-pyramid=normal:ref=4"},
        {"cavlc_b8", "176x144", 20, "bframes=3:cabac=0:8x8dct=1"},
        {"temporal", "176x144", 20, "bframes=3:direct=temporal:weightp=2"},
        {"slices_cqm", "176x144", 20, "slices=3:cqm=jvt:deblock=2,-1:constrained-intra=1"},
        {"intra_qp", "176x144", 20, "keyint=1:qp=5"},
        {"open_gop", "176x144", 20, "open-gop=1:keyint=10:bframes=3:b-pyramid=normal"},
    };
    for (const auto& v : variants) expect_x264_decodes_as_inline(v);
}

TEST(H264FrameParallel, ThreadsEndWithTheDecoderAndFollowTheCores) {
    const size_t before = testing::live_workers();
    {
        auto decoder = new_frame_parallel_h264(h264_info(), 3);
        ASSERT_TRUE(decoder);
        EXPECT_TRUE(testing::workers_reach(before + 3));
    }
    EXPECT_TRUE(testing::workers_reach(before));
    // Playback: the pipelined form (picture worker and job threads) up to 2 cores.
    for (auto [cores, threads] : {std::pair<uint64_t, size_t>{1, 3}, {2, 3}, {3, 3}, {6, 6}, {32, 8}}) {
        auto decoder = new_playback_h264(h264_info(), cores, 2);
        ASSERT_TRUE(decoder);
        EXPECT_TRUE(testing::workers_reach(before + threads)) << cores << " cores";
    }
    EXPECT_TRUE(testing::workers_reach(before));
    core::StreamInfo hevc = h264_info();
    hevc.codec = "hevc";
    EXPECT_FALSE(new_frame_parallel_h264(hevc, 2));
    EXPECT_TRUE(testing::workers_reach(before));
}

}  // namespace
}  // namespace kwz::par
