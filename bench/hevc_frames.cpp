// The frame-parallel HEVC decoder with N workers next to `ffmpeg -threads N`, on x265 Main 10
// streams made with the ffmpeg command: 1080p with temporal noise and 4K at 25 Mb/s. Prints
// frames per second of both and their ratio (above 1: faster than ffmpeg), best of a few runs
// that alternate with ffmpeg's so that both meet the same load, and the most memory resident
// while the 4K stream decodes on the largest N. Usage: bench-hevc_frames [N...] (default 2 and 8).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/h264_streams.h"
#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-par/src/hevc_frames.h"

namespace {

using namespace kwz;
using namespace bench;

constexpr int kRuns = 3;

bool make_hevc_stream(const fs::path& out, const char* size, int frames, const char* filter, const char* bitrate) {
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size + ":rate=25 -frames:v " +
                            std::to_string(frames) + " " + filter +
                            " -pix_fmt yuv420p10le -c:v libx265 -preset fast -x265-params log-level=error -b:v " +
                            bitrate + " -f hevc '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// The access units as packets, and the parameter sets as the hvcC record a container gives.
struct HevcInput {
    core::StreamInfo info;
    std::vector<core::Packet> packets;
};

HevcInput hevc_input(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stream = hevc::annexb::to_access_units(bytes);
    HevcInput input;
    input.info.codec = "hevc";
    input.info.codec_private = stream.hvcc;
    for (const auto& au : stream.access_units) {
        core::Packet p;
        p.data = au;
        p.pts = p.dts = static_cast<int64_t>(input.packets.size()) * 40000;
        input.packets.push_back(std::move(p));
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> threads;
    for (int i = 1; i < argc; ++i) threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty()) threads = {2, 8};
    const fs::path dir = fs::temp_directory_path() / ("kwz-bench-hevc-frames-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Stream {
        const char* name;
        const char* size;
        int frames;
        const char* filter;
        const char* bitrate;
    } streams[] = {{"1080p10 noise", "1920x1080", 60, "-vf noise=alls=8:allf=t", "20M"},
                   {"4K10 25M", "3840x2160", 30, "", "25M"}};
    constexpr int kStreams = 2;
    HevcInput inputs[kStreams];
    fs::path files[kStreams];
    for (int i = 0; i < kStreams; ++i) {
        files[i] = dir / (std::to_string(i) + ".hevc");
        std::printf("encoding %s ...\n", streams[i].name);
        std::fflush(stdout);
        if (!make_hevc_stream(files[i], streams[i].size, streams[i].frames, streams[i].filter, streams[i].bitrate)) {
            std::fprintf(stderr, "cannot make the %s stream with ffmpeg\n", streams[i].name);
            return 1;
        }
        inputs[i] = hevc_input(files[i]);
    }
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
                                    inputs[i].packets, [&] { return par::new_frame_parallel_hevc(inputs[i].info, n); },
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
