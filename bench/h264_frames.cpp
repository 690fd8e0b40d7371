// The frame-parallel H.264 decoder with N workers next to `ffmpeg -threads N` (frame and
// slice threads), on x264 High-profile streams made with the ffmpeg command: 1080p with noise
// at about 40 Mb/s and 4K at 25 Mb/s. Prints frames per second of both and their ratio
// (above 1: faster than ffmpeg), best of a few runs that alternate with ffmpeg's so that both
// meet the same load, and the most memory resident while the 4K stream decodes on the
// largest N. Usage: bench-h264_frames [N...] (default 2 and 8).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/h264_streams.h"
#include "kwz-par/src/h264_frames.h"

namespace {

using namespace kwz;
using namespace bench;

constexpr int kRuns = 3;

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> threads;
    for (int i = 1; i < argc; ++i) threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty()) threads = {2, 8};
    const fs::path dir = fs::temp_directory_path() / ("kwz-bench-h264-frames-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Stream {
        const char* name;
        const char* size;
        int frames;
        const char* filter;
        const char* bitrate;
    } streams[] = {{"1080p noise 40M", "1920x1080", 120, "-vf noise=alls=8:allf=t", "40M"},
                   {"4K 25M", "3840x2160", 60, "", "25M"}};
    constexpr int kStreams = 2;
    std::vector<core::Packet> packets[kStreams];
    fs::path files[kStreams];
    for (int i = 0; i < kStreams; ++i) {
        files[i] = dir / (std::to_string(i) + ".264");
        if (!make_h264_stream(files[i], streams[i].size, streams[i].frames, streams[i].filter, streams[i].bitrate)) {
            std::fprintf(stderr, "cannot make the %s stream with ffmpeg\n", streams[i].name);
            return 1;
        }
        packets[i] = h264_packets(files[i]);
    }
    core::StreamInfo info;
    info.codec = "h264";
    const double base_mib = resident_mib();
    double peak_mib = 0;
    std::printf("best of %d runs (frames per second)\n", kRuns);
    std::printf("%-16s %3s %9s %9s %6s\n", "stream", "N", "ours", "ffmpeg", "ratio");
    for (int n : threads) {
        for (int i = 0; i < kStreams; ++i) {
            const bool watch = n == threads.back() && i == kStreams - 1;
            double ours = 0, ffmpeg = 0;
            for (int run = 0; run < kRuns; ++run) {
                keep_best(ours, our_fps(
                                    packets[i], [&] { return par::new_frame_parallel_h264(info, n); },
                                    [&] {
                                        if (watch) peak_mib = std::max(peak_mib, resident_mib());
                                    }));
                keep_best(ffmpeg, ffmpeg_fps(files[i], n, streams[i].frames));
            }
            std::printf("%-16s %3d %9.1f %9.1f %6.2f\n", streams[i].name, n, ours, ffmpeg, ffmpeg > 0 ? ours / ffmpeg : 0.0);
            std::fflush(stdout);
        }
    }
    std::printf("4K at N = %d: at most %.0f MiB resident (%.0f MiB before decoding, packets included)\n", threads.back(),
                peak_mib, base_mib);
    fs::remove_all(dir);
}
