// Motion of skipped, direct and predicted macroblocks where slices begin part-way along a row:
// the neighbours across the slice edge are unavailable and each slice's cursor starts afresh
// at an address that is not the first of a row.
#include "kwz-codec-h264/tests/decode_helpers.h"
#include "testkit/shell.h"

namespace kwz::h264 {
namespace {

using namespace test;

// A zoom with motion that differs from block to block, so a wrong neighbour shows in the vectors.
bool make_zoom(const fs::path& out, const std::string& params) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i mandelbrot=size=176x144:rate=25 -frames:v 12 -pix_fmt yuv420p -c:v libx264 -x264-params " +
                      params + " -f h264 '" + out.string() + "'";
    return testkit::shell(cmd) == 0;
}

TEST(H264Motion, SlicesStartingMidRowMatchReference) {
    // 176x144 is 11 macroblocks a row: slices of 7 and 5 start at every column in turn.
    const char* variants[][2] = {
        {"mid_row_cabac", "bframes=3:cabac=1:slice-max-mbs=7:ref=3:b-pyramid=normal"},
        {"mid_row_cavlc", "bframes=2:cabac=0:slice-max-mbs=5:partitions=all:8x8dct=1"},
        {"mid_row_temporal", "bframes=2:cabac=1:slice-max-mbs=7:direct=temporal"},
        // The 8x8 blocks of one co-located macroblock refer to different pictures (or none).
        {"mixed_ref_temporal", "bframes=3:cabac=1:slice-max-mbs=7:direct=temporal:ref=4:mixed-refs=1:partitions=all:b-pyramid=normal"},
    };
    for (auto& v : variants) {
        fs::path out = temp_path(std::string(v[0]) + ".264");
        ASSERT_TRUE(make_zoom(out, v[1]));
        expect_matches_ffmpeg(out);
        fs::remove(out);
    }
}

}  // namespace
}  // namespace kwz::h264
