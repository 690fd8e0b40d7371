// Decoded pictures against the ffmpeg command's output of the same stream.
#include "kwz-codec-h264/tests/decode_helpers.h"

namespace kwz::h264 {
namespace {

using namespace test;

fs::path conformance_dir() { return fs::path(KWZ_SHARED_DIR) / "conformance" / "h264"; }

TEST(H264Conformance, SmallStreamsMatchReference) {
    if (!fs::exists(conformance_dir())) GTEST_FAIL() << "the conformance streams are missing";
    for (const char* name : {"BA1_Sony_D.jsv", "SVA_BA2_D.264", "CVPCMNL1_SVA_C.264"}) expect_matches_ffmpeg(conformance_dir() / name);
}

TEST(H264ConformanceSlow, EveryStreamMatchesReference) {
    if (!fs::exists(conformance_dir())) GTEST_FAIL() << "the conformance streams are missing";
    for (const auto& e : fs::directory_iterator(conformance_dir())) expect_matches_ffmpeg(e.path());
}

// x264 streams covering CABAC, B pictures, the 8x8 transform, weighted prediction and the
// other coding tools, made at test time.
TEST(H264X264Slow, CodingToolsMatchReference) {
    const char* variants[][2] = {
        {"cabac_b", "bframes=3:cabac=1:b-pyramid=normal:ref=4"},
        {"cavlc_b8", "bframes=3:cabac=0:8x8dct=1"},
        {"temporal", "bframes=3:direct=temporal:weightp=2"},
        {"slices_cqm", "slices=3:cqm=jvt:deblock=2,-1:constrained-intra=1"},
        {"intra_qp", "keyint=1:qp=5"},
        // leading B pictures of a non-IDR I picture meet a DPB full of references
        {"open_gop", "open-gop=1:keyint=10:bframes=3:b-pyramid=normal"},
    };
    for (auto& v : variants) {
        fs::path out = temp_path(std::string(v[0]) + ".264");
        ASSERT_TRUE(make_x264(out, "176x144", 20, v[1]));
        expect_matches_ffmpeg(out);
        fs::remove(out);
    }
}

}  // namespace
}  // namespace kwz::h264
