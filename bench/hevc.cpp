// HEVC decoding speed next to ffmpeg on one thread, measured in the same run on the same files.
// Usage: bench-hevc [--frames N] [FILE.hevc...]
// Without files it encodes 1080p x265 streams (Main and Main 10, testsrc2 and testsrc2 with
// temporal noise) into a temporary folder first. Prints frames per second and the ratio
// ours / ffmpeg (above 1 means faster than ffmpeg); each figure is the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

double best_of_three(const auto& run) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (!run()) return -1;
        best = std::min(best, seconds_since(start));
    }
    return best;
}

bool encode(const std::filesystem::path& out, const std::string& filter, const char* pix_fmt, int frames) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + filter + "\" -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + pix_fmt +
                            " -c:v libx265 -x265-params log-level=error -f hevc " + out.string();
    std::printf("encoding %s ...\n", out.filename().c_str());
    std::fflush(stdout);
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else
            files.emplace_back(a);
    }
    std::filesystem::path temp;
    if (files.empty()) {
        temp = std::filesystem::temp_directory_path() / ("kwz-bench-hevc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(temp);
        const char* clean = "testsrc2=size=1920x1080:rate=25";
        const char* noisy = "testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t";
        const struct {
            const char* name;
            const char* filter;
            const char* pix_fmt;
        } sets[] = {{"testsrc2_main.hevc", clean, "yuv420p"},
                    {"testsrc2_noise_main.hevc", noisy, "yuv420p"},
                    {"testsrc2_main10.hevc", clean, "yuv420p10le"},
                    {"testsrc2_noise_main10.hevc", noisy, "yuv420p10le"}};
        for (const auto& s : sets) {
            files.push_back(temp / s.name);
            if (!encode(files.back(), s.filter, s.pix_fmt, frames)) {
                std::fprintf(stderr, "bench-hevc: x265 encoding failed\n");
                return 1;
            }
        }
    }
    std::printf("%-28s %7s %10s %10s %7s\n", "stream", "frames", "ours fps", "ffmpeg fps", "ratio");
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto stream = kwz::hevc::annexb::to_access_units(bytes);
        size_t count = 0;
        const double ours = best_of_three([&] { return (count = decode_all(stream)) > 0; });
        const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i " + file.string() + " -f null - 2>/dev/null";
        const double theirs = best_of_three([&] { return std::system(cmd.c_str()) == 0; });
        if (ours < 0 || theirs < 0) {
            std::fprintf(stderr, "bench-hevc: %s did not decode\n", file.c_str());
            continue;
        }
        std::printf("%-28s %7zu %10.1f %10.1f %7.2f\n", file.filename().c_str(), count, double(count) / ours,
                    double(count) / theirs, theirs / ours);
    }
    if (!temp.empty()) std::filesystem::remove_all(temp);
    return 0;
}
