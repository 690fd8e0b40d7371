#pragma once
// What the H.264 and HEVC benchmarks share: x264 streams made with the ffmpeg command, raw
// streams read into packets and their avcC/hvcC records, frames per second of one of our
// decoders or of libavcodec's on them, and the memory resident.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "bench/reference_decoder.h"
#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-hevc/src/annexb.h"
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

// The access units as packets, and the parameter sets as the hvcC record a container gives.
struct HevcInput {
    kwz::core::StreamInfo info;
    std::vector<kwz::core::Packet> packets;
};

inline HevcInput hevc_input(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stream = kwz::hevc::annexb::to_access_units(bytes);
    HevcInput input;
    input.info.codec = "hevc";
    input.info.codec_private = stream.hvcc;
    for (const auto& au : stream.access_units) {
        kwz::core::Packet p;
        p.data = au;
        p.pts = p.dts = static_cast<int64_t>(input.packets.size()) * 40000;
        input.packets.push_back(std::move(p));
    }
    return input;
}

// The avcC record a container would give for these length-prefixed packets: their first
// sequence and picture parameter sets, 4-byte lengths.
inline std::vector<uint8_t> avcc_record(const std::vector<kwz::core::Packet>& packets) {
    std::vector<uint8_t> sps, pps;
    for (const auto& p : packets) {
        for (size_t pos = 0; pos + 4 < p.data.size() && (sps.empty() || pps.empty());) {
            const size_t len = size_t{p.data[pos]} << 24 | size_t{p.data[pos + 1]} << 16 | size_t{p.data[pos + 2]} << 8 |
                               p.data[pos + 3];
            pos += 4;
            if (len == 0 || len > p.data.size() - pos) break;
            const int type = p.data[pos] & 31;
            if (type == 7 && sps.empty()) sps.assign(p.data.begin() + pos, p.data.begin() + pos + len);
            if (type == 8 && pps.empty()) pps.assign(p.data.begin() + pos, p.data.begin() + pos + len);
            pos += len;
        }
    }
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff) return {};
    std::vector<uint8_t> record = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
    auto add = [&](const std::vector<uint8_t>& unit) {
        record.push_back(static_cast<uint8_t>(unit.size() >> 8));
        record.push_back(static_cast<uint8_t>(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
    };
    add(sps);
    record.push_back(1);
    add(pps);
    return record;
}

// The frames of one whole-stream decode, taken out and dropped as they come; 0 when the stream
// does not decode. After each packet `sample` is called (e.g. to watch the memory in use).
template <class Open, class Sample>
uint64_t decode_frames(const std::vector<kwz::core::Packet>& packets, Open open, Sample sample) {
    auto decoder = open();
    if (!decoder) return 0;
    uint64_t frames = 0;
    auto take = [&] {
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            ++frames;
        }
    };
    for (const auto& p : packets) {
        if (!(*decoder)->send_packet(p)) return 0;
        take();
        sample();
    }
    (void)(*decoder)->drain();
    take();
    return frames;
}

// Frames per second of `run`, which decodes a whole stream and returns its frame count.
template <class Run>
double frames_per_second(Run run) {
    const auto start = Clock::now();
    const uint64_t frames = run();
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per second of one whole-stream decode by ours; 0 when the stream does not decode.
template <class Open, class Sample>
double our_fps(const std::vector<kwz::core::Packet>& packets, Open open, Sample sample) {
    return frames_per_second([&] { return decode_frames(packets, open, sample); });
}

template <class Open>
double our_fps(const std::vector<kwz::core::Packet>& packets, Open open) {
    return our_fps(packets, open, [] {});
}

// Frames per second of libavcodec's decoder on `threads` threads over one whole decode.
inline double reference_fps(const ReferenceDecoder& reference, int threads) {
    return frames_per_second([&] { return reference.decode_all(threads); });
}

inline void keep_best(double& slot, double fps) { slot = std::max(slot, fps); }

// The resident set of this process, in MiB.
inline double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Worker counts from the command line; 2 and 8 when none are given.
inline std::vector<int> worker_counts(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {2, 8};
    return counts;
}

struct BenchStream {
    std::string name;
    fs::path file;
    int frames = 0;
};

// A stream a benchmark makes with ffmpeg, and the command that makes it.
struct StreamRecipe {
    const char* name;
    const char* size;
    int frames;
    const char* filter;
    const char* bitrate;
};
using MakeStream = bool (*)(const fs::path& out, const char* size, int frames, const char* filter, const char* bitrate);

// The streams made in a temporary folder of their own; none when ffmpeg fails.
struct MadeStreams {
    fs::path dir;
    std::vector<BenchStream> streams;
};

inline MadeStreams make_streams(const std::string& tag, const char* ext, std::span<const StreamRecipe> recipes,
                                MakeStream make) {
    MadeStreams made{fs::temp_directory_path() / ("kwz-bench-" + tag + "-" + std::to_string(::getpid())), {}};
    fs::create_directories(made.dir);
    for (const StreamRecipe& r : recipes) {
        const fs::path file = made.dir / (std::to_string(made.streams.size()) + ext);
        std::printf("encoding %s ...\n", r.name);
        std::fflush(stdout);
        if (!make(file, r.size, r.frames, r.filter, r.bitrate)) {
            std::fprintf(stderr, "cannot make the %s stream with ffmpeg\n", r.name);
            fs::remove_all(made.dir);
            return {};
        }
        made.streams.push_back({r.name, file, r.frames});
    }
    return made;
}

// For each worker count N and stream, prints frames per second of ours (`fps(stream index, N,
// sample)`, calling sample after each packet) and of libavcodec's decoder on N threads fed the
// same packets (`references[stream index]`), best of three runs that alternate so that both
// meet the same load, then the most memory resident while the last stream decodes on the last N.
template <class Fps>
void report_against_ffmpeg(const std::vector<BenchStream>& streams, const std::vector<ReferenceDecoder>& references,
                           const std::vector<int>& counts, Fps fps) {
    constexpr int runs = 3;
    const double base_mib = resident_mib();
    double peak_mib = 0;
    std::printf("best of %d runs (frames per second)\n", runs);
    std::printf("%-16s %3s %9s %9s %6s\n", "stream", "N", "ours", "ffmpeg", "ratio");
    for (int n : counts) {
        for (size_t i = 0; i < streams.size(); ++i) {
            const bool watch = n == counts.back() && i + 1 == streams.size();
            double ours = 0, ffmpeg = 0;
            for (int run = 0; run < runs; ++run) {
                keep_best(ours, fps(i, n, [&] {
                              if (watch) peak_mib = std::max(peak_mib, resident_mib());
                          }));
                keep_best(ffmpeg, reference_fps(references[i], n));
            }
            std::printf("%-16s %3d %9.1f %9.1f %6.2f\n", streams[i].name.c_str(), n, ours, ffmpeg,
                        ffmpeg > 0 ? ours / ffmpeg : 0.0);
            std::fflush(stdout);
        }
    }
    std::printf("%s at N = %d: at most %.0f MiB resident (%.0f MiB before decoding, packets included)\n",
                streams.back().name.c_str(), counts.back(), peak_mib, base_mib);
}

}  // namespace bench
