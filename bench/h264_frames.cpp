// The frame-parallel H.264 decoder with N workers next to libavcodec's decoder on N threads
// (frame and slice threads, as `ffmpeg -threads N`), both fed the same packets from memory, on
// x264 High-profile streams made with the ffmpeg command: 1080p with noise at about 40 Mb/s and
// 4K at 25 Mb/s. Prints frames per second of both and their ratio (above 1: faster than
// ffmpeg), best of a few runs that alternate so that both meet the same load, and the most
// memory resident while the 4K stream decodes on the largest N.
// Usage: bench-h264_frames [N...] (default 2 and 8).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/h264_streams.h"
#include "kwz-par/src/h264_frames.h"

using namespace kwz;
using namespace bench;

int main(int argc, char** argv) {
    const std::vector<int> counts = worker_counts(argc, argv);
    const StreamRecipe recipes[] = {{"1080p noise 40M", "1920x1080", 120, "-vf noise=alls=8:allf=t", "40M"},
                                    {"4K 25M", "3840x2160", 60, "", "25M"}};
    const MadeStreams made = make_streams("h264-frames", ".264", recipes, make_h264_stream);
    if (made.streams.empty()) return 1;
    std::vector<std::vector<core::Packet>> packets;
    std::vector<core::StreamInfo> infos;
    std::vector<ReferenceDecoder> references;
    for (const BenchStream& stream : made.streams) {
        packets.push_back(h264_packets(stream.file));
        infos.emplace_back().codec = "h264";
        infos.back().codec_private = avcc_record(packets.back());
        references.emplace_back("h264", infos.back().codec_private, packets.back());
    }
    report_against_ffmpeg(made.streams, references, counts, [&](size_t i, int n, auto sample) {
        return our_fps(packets[i], [&] { return par::new_frame_parallel_h264(infos[i], n); }, sample);
    });
    fs::remove_all(made.dir);
}
