// HEVC decoding speed next to ffmpeg on one thread, measured in the same run on the same files.
// Usage: bench-hevc [--frames N] [--runs N] [FILE.hevc...]
// Without files it encodes 1080p x265 streams (Main and Main 10: testsrc2, testsrc2 with temporal
// noise at x265's default quality, and with heavy noise at 40 Mb/s) into a temporary folder first.
// Our decoder and the ffmpeg command take turns, so both see the same load; each figure is the
// best of the runs. Prints frames per second by wall clock and the ratios ours / ffmpeg (above 1
// means faster than ffmpeg) by wall clock and by CPU time, which a busy machine disturbs less.
// ffmpeg's figures include its process start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall and CPU seconds of one run.
struct Cost {
    double wall = 1e30, cpu = 1e30;
    void keep_best(const Cost& c) {
        wall = std::min(wall, c.wall);
        cpu = std::min(cpu, c.cpu);
    }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// One timed run; cpu_clock is the CPU clock that the work runs on.
template <class Run>
bool timed(Run run, double (*cpu_clock)(), Cost& best) {
    const auto start = Clock::now();
    const double cpu_start = cpu_clock();
    if (!run()) return false;
    best.keep_best({seconds_since(start), cpu_clock() - cpu_start});
    return true;
}

// Decodes every access unit and takes every frame out; returns the frame count.
size_t decode_all(const kwz::hevc::annexb::Stream& stream) {
    kwz::core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = stream.hvcc;
    auto decoder = kwz::hevc::HevcDecoder::open(info);
    if (!decoder) return 0;
    size_t frames = 0;
    auto take = [&] {
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            ++frames;
        }
    };
    kwz::core::Packet packet;
    for (const auto& au : stream.access_units) {
        packet.data = au;
        packet.pts += 40000;
        (void)(*decoder)->send_packet(packet);
        take();
    }
    (void)(*decoder)->drain();
    take();
    return frames;
}

bool encode(const std::filesystem::path& out, const std::string& filter, const char* pix_fmt, const char* x265,
            int frames) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + filter + "\" -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + pix_fmt + " -c:v libx265 " + x265 +
                            " -x265-params log-level=error -f hevc " + out.string();
    std::printf("encoding %s ...\n", out.filename().c_str());
    std::fflush(stdout);
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60, runs = 5;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.emplace_back(a);
    }
    std::filesystem::path temp;
    if (files.empty()) {
        temp = std::filesystem::temp_directory_path() / ("kwz-bench-hevc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(temp);
        const char* clean = "testsrc2=size=1920x1080:rate=25";
        const char* noisy = "testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t";
        const char* heavy = "testsrc2=size=1920x1080:rate=25,noise=alls=20:allf=t+u";
        const char* rate = "-preset fast -b:v 40M";
        const struct {
            const char* name;
            const char* filter;
            const char* pix_fmt;
            const char* x265;
        } sets[] = {{"testsrc2_main.hevc", clean, "yuv420p", ""},
                    {"testsrc2_noise_main.hevc", noisy, "yuv420p", ""},
                    {"testsrc2_noise40M_main.hevc", heavy, "yuv420p", rate},
                    {"testsrc2_main10.hevc", clean, "yuv420p10le", ""},
                    {"testsrc2_noise_main10.hevc", noisy, "yuv420p10le", ""},
                    {"testsrc2_noise40M_main10.hevc", heavy, "yuv420p10le", rate}};
        for (const auto& s : sets) {
            files.push_back(temp / s.name);
            if (!encode(files.back(), s.filter, s.pix_fmt, s.x265, frames)) {
                std::fprintf(stderr, "bench-hevc: x265 encoding failed\n");
                return 1;
            }
        }
    }
    std::printf("%-30s %7s %10s %10s %7s %7s\n", "stream", "frames", "ours fps", "ffmpeg fps", "wall", "cpu");
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto stream = kwz::hevc::annexb::to_access_units(bytes);
        const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i " + file.string() + " -f null - 2>/dev/null";
        size_t count = 0;
        Cost ours, theirs;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
            ok = timed([&] { return (count = decode_all(stream)) > 0; }, process_cpu_seconds, ours) &&
                 timed([&] { return std::system(cmd.c_str()) == 0; }, children_cpu_seconds, theirs);
        }
        if (!ok) {
            std::fprintf(stderr, "bench-hevc: %s did not decode\n", file.c_str());
            continue;
        }
        std::printf("%-30s %7zu %10.1f %10.1f %7.2f %7.2f\n", file.filename().c_str(), count, double(count) / ours.wall,
                    double(count) / theirs.wall, theirs.wall / ours.wall, theirs.cpu / ours.cpu);
    }
    double load[1] = {};
    if (getloadavg(load, 1) == 1) std::printf("load average %.1f\n", load[0]);
    if (!temp.empty()) std::filesystem::remove_all(temp);
    return 0;
}
