// H.264 decoding speed on 1080p x264 High-profile streams (CABAC, 3 B-frames) made with the
// ffmpeg command: testsrc2 at about 8 Mb/s and the same with noise at about 40 Mb/s. Prints
// frames per second of the inline decoder next to `ffmpeg -threads 1` and of the pipelined
// decoder next to `ffmpeg -threads 2`, each as a ratio (above 1: faster than ffmpeg). Our runs
// and ffmpeg's alternate, so that both meet the same load on a shared machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/h264_streams.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-core/src/par.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/worker_pool.h"

namespace {

using namespace kwz;
using namespace bench;

constexpr int kFrames = 120;
constexpr int kRuns = 5;

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("kwz-bench-h264-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Stream {
        const char* name;
        const char* filter;
        const char* bitrate;
    } streams[] = {{"testsrc2 8M", "", "8M"}, {"noise 40M", "-vf noise=alls=8:allf=t", "40M"}};
    core::StreamInfo info;
    info.codec = "h264";
    struct Row {
        double inline_fps, ffmpeg1, pipeline_fps, ffmpeg2;
    } rows[2] = {};
    std::vector<core::Packet> packets[2];
    fs::path files[2];
    for (int i = 0; i < 2; ++i) {
        files[i] = dir / (std::to_string(i) + ".264");
        if (!make_h264_stream(files[i], "1920x1080", kFrames, streams[i].filter, streams[i].bitrate)) {
            std::fprintf(stderr, "cannot make the %s stream with ffmpeg\n", streams[i].name);
            return 1;
        }
        packets[i] = h264_packets(files[i]);
    }
    for (int run = 0; run < kRuns; ++run) {
        for (int i = 0; i < 2; ++i) {
            keep_best(rows[i].inline_fps, our_fps(packets[i], [&] { return h264::H264Decoder::open(info); }));
            keep_best(rows[i].ffmpeg1, ffmpeg_fps(files[i], 1, kFrames));
        }
    }
    // The pipeline with its job pool, as playback sets it up, and a two-thread loop executor.
    core::par::install_executor(std::make_unique<par::WorkerPool>(2));
    for (int run = 0; run < kRuns; ++run) {
        for (int i = 0; i < 2; ++i) {
            keep_best(rows[i].pipeline_fps, our_fps(packets[i], [&] { return par::new_pipelined_h264(info, 2); }));
            keep_best(rows[i].ffmpeg2, ffmpeg_fps(files[i], 2, kFrames));
        }
    }
    fs::remove_all(dir);

    // A shared machine's load changes what the ratios mean: it goes with them.
    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    std::printf("1080p, %d frames, best of %d runs (frames per second), load average %.1f %.1f %.1f\n", kFrames, kRuns,
                load[0], load[1], load[2]);
    std::printf("%-12s %8s %9s %6s   %9s %9s %6s\n", "stream", "inline", "ffmpeg-1", "ratio", "pipeline", "ffmpeg-2", "ratio");
    for (int i = 0; i < 2; ++i) {
        const Row& r = rows[i];
        std::printf("%-12s %8.1f %9.1f %6.2f   %9.1f %9.1f %6.2f\n", streams[i].name, r.inline_fps, r.ffmpeg1,
                    r.ffmpeg1 > 0 ? r.inline_fps / r.ffmpeg1 : 0.0, r.pipeline_fps, r.ffmpeg2,
                    r.ffmpeg2 > 0 ? r.pipeline_fps / r.ffmpeg2 : 0.0);
    }
}
