// MP4 files through our demuxer and decoder against ffprobe's frame times and sizes and
// ffmpeg's pictures.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-demux/src/lib.h"
#include "testkit/shell.h"

namespace kwz::h264 {
namespace {

using namespace test;

// One row of ffprobe's output; pts is in microseconds, the unit the decoder's frames are compared
// in.
struct RefFrame {
    int64_t pts;
    uint32_t width, height;
};

// Has ffprobe write one CSV row per frame of the first video stream to a temporary file, then
// reads the rows back. If the command fails the list is empty, which the caller notices as a frame
// count that differs.
std::vector<RefFrame> ffprobe_frames(const fs::path& file) {
    fs::path out = temp_path(file.filename().string() + ".csv");
    std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,width,height -of csv=p=0 '" +
                      file.string() + "' > '" + out.string() + "'";
    std::vector<RefFrame> frames;
    if (testkit::shell(cmd) != 0) return frames;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // With the commas turned into spaces, stream extraction can split the row:
        // "0.040000,176,144" reads as 0.04, 176 and 144.
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        double seconds;
        RefFrame f;
        // A row without a numeric time or a size is left out rather than kept half filled.
        if (fields >> seconds >> f.width >> f.height) {
            // Rounded, not truncated: a decimal time may have no exact double, and a product just
            // under a whole microsecond would lose one.
            f.pts = std::llround(seconds * 1e6);
            frames.push_back(f);
        }
    }
    fs::remove(out);
    return frames;
}

// Demuxes the whole file, decodes the packets of its first track and compares each frame with both
// references. A failed ASSERT leaves only this helper, so the calling test still goes on to remove
// its file.
void expect_mp4_matches_ffmpeg(const fs::path& file) {
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<demux::MemorySource>(read_file(file)));
    ASSERT_TRUE(demuxer) << file;
    const core::StreamInfo& track = demuxer->tracks().at(0);
    std::vector<core::Packet> packets;
    while (auto p = demuxer->next_packet()) {
        // The outer result is a failure and ends the while condition; an empty inner value is the
        // normal end of the file.
        if (!*p) break;
        if ((*p)->track_id == track.track_id) packets.push_back(std::move(**p));
    }
    auto decoder = H264Decoder::open(track);
    ASSERT_TRUE(decoder) << file;
    auto frames = decode_all(**decoder, packets);
    auto want = ffprobe_frames(file);
    auto pictures = ffmpeg_raw(file);
    // The loop below indexes want by frame number, so the counts must agree first.
    ASSERT_EQ(frames.size(), want.size()) << file;
    // The reference pictures lie back to back in one buffer; pos moves on by each frame's own
    // packed size.
    size_t pos = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, want[i].pts) << file << " frame " << i;
        EXPECT_EQ(frames[i].width, want[i].width) << file;
        EXPECT_EQ(frames[i].height, want[i].height) << file;
        auto got = packed(frames[i]);
        // Checked before memcmp, which would otherwise read past the end of the reference.
        ASSERT_LE(pos + got.size(), pictures.size()) << file << " frame " << i;
        EXPECT_EQ(0, std::memcmp(got.data(), pictures.data() + pos, got.size())) << file << " frame " << i;
        pos += got.size();
    }
}

// Encodes 20 frames of a test pattern. The extra arguments stand after the input, so ffmpeg
// applies them to the output.
bool make_x264_mp4(const fs::path& out, const std::string& size, const std::string& params, const std::string& extra = "") {
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 20 " + extra +
                      " -c:v libx264 -x264-params " + params + " '" + out.string() + "'";
    return testkit::shell(cmd) == 0;
}

TEST(H264Mp4, BPicturesKeepTheirPresentationTimes) {
    fs::path file = temp_path("pyramid.mp4");
    // Keyframes are at most 9 frames apart, so 20 frames hold three or more, with reordering
    // inside each group.
    ASSERT_TRUE(make_x264_mp4(file, "176x144", "bframes=3:b-pyramid=normal:keyint=9"));
    expect_mp4_matches_ffmpeg(file);
    fs::remove(file);
}

TEST(H264Mp4Slow, X264MatrixAndRemuxedConformanceStreams) {
    // Columns are file name, picture size, x264 parameters and further ffmpeg output options. In
    // the last row 1080 is no multiple of 16, so 1088 rows are coded and 8 cropped.
    const char* variants[][4] = {
        {"b0", "352x288", "bframes=0:ref=1", ""},
        {"b8", "352x288", "bframes=8:b-pyramid=normal:ref=16", ""},
        {"temporal_w", "352x288", "bframes=3:direct=temporal:weightp=2:weightb=1", ""},
        {"open_gop", "352x288", "open-gop=1:keyint=7:bframes=5:b-pyramid=normal", ""},
        {"refresh_idc2", "352x288", "intra-refresh=1:keyint=10:cabac-idc=2", ""},
        {"fake_interlaced_full", "352x288", "fake-interlaced=1:bframes=2", "-vf scale=out_range=full -color_range pc"},
        {"hd_crop", "1920x1080", "bframes=3", ""},
    };
    for (auto& v : variants) {
        fs::path file = temp_path(std::string(v[0]) + ".mp4");
        ASSERT_TRUE(make_x264_mp4(file, v[1], v[2], v[3]));
        expect_mp4_matches_ffmpeg(file);
        fs::remove(file);
    }
    fs::path conformance = fs::path(KWZ_SHARED_DIR) / "conformance" / "h264";
    // Without the shared streams the test ends here, having run only the x264 matrix.
    if (!fs::exists(conformance)) return;
    for (const char* name : {"BA1_Sony_D.jsv", "MIDR_MW_D.264", "NRF_MW_E.264", "CI1_FT_B.264", "SVA_CL1_E.264"}) {
        fs::path file = temp_path(std::string(name) + ".mp4");
        // The stream is copied, not encoded again, so the decoder meets the original slices inside
        // an MP4.
        std::string cmd = "ffmpeg -nostdin -v error -y -i '" + (conformance / name).string() + "' -c copy '" + file.string() + "'";
        ASSERT_EQ(testkit::shell(cmd), 0);
        expect_mp4_matches_ffmpeg(file);
        fs::remove(file);
    }
}

}  // namespace
}  // namespace kwz::h264
