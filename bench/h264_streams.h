#pragma once
// What the H.264 benchmarks share (the frame-parallel HEVC one too): x264 streams made with the
// ffmpeg command, their packets, frames per second of one of our decoders or of the ffmpeg
// command on them, and the memory resident.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-core/src/media.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A High-profile x264 stream (CABAC, 3 B-frames) of testsrc2 at the size, after the filter.
inline bool make_h264_stream(const fs::path& out, const char* size, int frames, const char* filter, const char* bitrate) {
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size + ":rate=25 -frames:v " +
                      std::to_string(frames) + " " + filter +
                      " -c:v libx264 -preset fast -profile:v high -x264-params bframes=3:cabac=1 -b:v " + bitrate +
                      " -f h264 '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

inline std::vector<kwz::core::Packet> h264_packets(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<kwz::core::Packet> packets;
    for (auto& au : kwz::h264::annexb_access_units(bytes)) {
        kwz::core::Packet p;
        p.data = std::move(au);
        p.pts = p.dts = static_cast<int64_t>(packets.size()) * 40000;
        packets.push_back(std::move(p));
    }
    return packets;
}

// Frames per second of one whole-stream decode; 0 when the stream does not decode. After
// each packet `sample` is called (e.g. to watch the memory in use).
template <class Open, class Sample>
double our_fps(const std::vector<kwz::core::Packet>& packets, Open open, Sample sample) {
    auto decoder = open();
    if (!decoder) return 0;
    uint64_t frames = 0;
    auto take = [&] {
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            ++frames;
        }
    };
    const auto start = Clock::now();
    for (const auto& p : packets) {
        if (!(*decoder)->send_packet(p)) return 0;
        take();
        sample();
    }
    (void)(*decoder)->drain();
    take();
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Open>
double our_fps(const std::vector<kwz::core::Packet>& packets, Open open) {
    return our_fps(packets, open, [] {});
}

inline double ffmpeg_fps(const fs::path& file, int threads, int frames) {
    std::string cmd = "ffmpeg -v error -threads " + std::to_string(threads) + " -i '" + file.string() + "' -f null -";
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

inline void keep_best(double& slot, double fps) { slot = std::max(slot, fps); }

// The resident set of this process, in MiB.
inline double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace bench
