// Decoded pictures against the ffmpeg command's output of the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"

namespace kwz::h264 {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every frame ffmpeg decodes from the file, as packed yuv420p bytes.
std::vector<uint8_t> ffmpeg_raw(const fs::path& p) {
    // The process id keeps suites that decode the same stream at once apart.
    fs::path out = fs::temp_directory_path() /
                   ("kwz-h264-" + std::to_string(::getpid()) + "-" + p.filename().string() + ".yuv");
    std::string cmd = "ffmpeg -v error -y -i '" + p.string() + "' -f rawvideo -pix_fmt yuv420p '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    auto bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

std::vector<core::VideoFrame> decode_annexb(const std::vector<uint8_t>& stream) {
    core::StreamInfo info;
    info.codec = "h264";
    auto d = H264Decoder::open(info);
    std::vector<core::VideoFrame> frames;
    auto take = [&] {
        while (auto f = (*d)->receive_frame()) {
            if (!*f) break;
            frames.push_back(std::move(**f));
        }
    };
    int64_t pts = 0;
    for (auto& au : annexb_access_units(stream)) {
        core::Packet p;
        p.data = std::move(au);
        p.pts = pts++;
        EXPECT_TRUE((*d)->send_packet(p));
        take();
    }
    EXPECT_TRUE((*d)->drain());
    take();
    return frames;
}

void expect_matches_ffmpeg(const fs::path& file) {
    auto want = ffmpeg_raw(file);
    ASSERT_FALSE(want.empty()) << file;
    auto frames = decode_annexb(read_file(file));
    size_t pos = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        for (int p = 0; p < 3; ++p) {
            size_t w = p ? (f.width + 1) / 2 : f.width, h = p ? (f.height + 1) / 2 : f.height;
            for (size_t y = 0; y < h; ++y, pos += w) {
                ASSERT_LE(pos + w, want.size()) << file << " frame " << i;
                ASSERT_EQ(0, std::memcmp(f.planes[p].data() + y * f.strides[p], want.data() + pos, w))
                    << file << " frame " << i << " plane " << p << " row " << y;
            }
        }
    }
    EXPECT_EQ(pos, want.size()) << file << ": " << frames.size() << " frames";
}

fs::path conformance_dir() { return fs::path(KWZ_SHARED_DIR) / "conformance" / "h264"; }

TEST(H264Conformance, SmallStreamsMatchReference) {
    if (!fs::exists(conformance_dir())) GTEST_SKIP() << "no conformance streams";
    for (const char* name : {"BA1_Sony_D.jsv", "SVA_BA2_D.264", "CVPCMNL1_SVA_C.264"}) expect_matches_ffmpeg(conformance_dir() / name);
}

TEST(H264ConformanceSlow, EveryStreamMatchesReference) {
    if (!fs::exists(conformance_dir())) GTEST_SKIP() << "no conformance streams";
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
    };
    for (auto& v : variants) {
        fs::path out = fs::temp_directory_path() / (std::string("kwz-h264-") + v[0] + ".264");
        std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 20 ") +
                          "-vf fade=in:0:15 -c:v libx264 -x264-params " + v[1] + " -f h264 '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        expect_matches_ffmpeg(out);
        fs::remove(out);
    }
}

}  // namespace
}  // namespace kwz::h264
