// The frame-parallel HEVC decoder with N workers next to libavcodec's decoder on N threads (as
// `ffmpeg -threads N`), both fed the same packets from memory, on x265 Main 10 streams made
// with the ffmpeg command: 1080p with temporal noise and 4K at 25 Mb/s. Prints frames per second
// of both and their ratio (above 1: faster than ffmpeg), best of a few runs that alternate so
// that both meet the same load, and the most memory resident while the 4K stream decodes on
// the largest N. Usage: bench-hevc_frames [N...] (default 2, 4 and 8).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/h264_streams.h"
#include "kwz-par/src/hevc_frames.h"

namespace {

using namespace kwz;
using namespace bench;

bool make_hevc_stream(const fs::path& out, const char* size, int frames, const char* filter, const char* bitrate) {
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size + ":rate=25 -frames:v " +
                            std::to_string(frames) + " " + filter +
                            " -pix_fmt yuv420p10le -c:v libx265 -preset fast -x265-params log-level=error -b:v " +
                            bitrate + " -f hevc '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> counts = argc > 1 ? worker_counts(argc, argv) : std::vector<int>{2, 4, 8};
    const StreamRecipe recipes[] = {{"1080p10 noise", "1920x1080", 60, "-vf noise=alls=8:allf=t", "20M"},
                                    {"4K10 25M", "3840x2160", 60, "", "25M"}};
    const MadeStreams made = make_streams("hevc-frames", ".hevc", recipes, make_hevc_stream);
    if (made.streams.empty()) return 1;
    std::vector<HevcInput> inputs;
    std::vector<ReferenceDecoder> references;
    for (const BenchStream& stream : made.streams) {
        inputs.push_back(hevc_input(stream.file));
        references.emplace_back("hevc", inputs.back().info.codec_private, inputs.back().packets);
    }
    report_against_ffmpeg(made.streams, references, counts, [&](size_t i, int n, auto sample) {
        return our_fps(inputs[i].packets, [&] { return par::new_frame_parallel_hevc(inputs[i].info, n); }, sample);
    });
    fs::remove_all(made.dir);
}
