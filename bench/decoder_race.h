#pragma once
// How the single-thread decoder benchmarks time one of our decoders against libavcodec's: each
// stream is read into packets once, then both decode it whole from memory in turn, run after run,
// so that both meet the same load; the figures are the medians of the runs. Prints frames per
// second by processor time, the ratios ours / ffmpeg (above 1: ours is faster) by wall clock and
// by processor time, then the median ratio over the streams and the machine's load before and
// after. The rates are by processor time so that they compare with `time` of the ffmpeg command
// on a loaded machine: by wall clock a pinned run also counts the other processes that share its
// core, which read as a slower libavcodec here than in the command.
//
// Usage: bench-NAME [--runs N] [--cpu N] [--select PATTERN]... [FILE...]
// Without files the streams come from bench/make_streams.sh (made on first use, then cached),
// those of this codec that every --select pattern matches (e.g. --select 1080p --select noise).
// --cpu pins the timing to that core after the streams are made, like `taskset -c N`.
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct RaceOptions {
    int runs = 5;
    int cpu = -1;
    std::vector<std::string> select;
    std::vector<std::filesystem::path> files;
};

inline std::optional<RaceOptions> race_options(int argc, char** argv) {
    RaceOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--runs" || a == "--cpu" || a == "--select";
        if (valued && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--runs")
                o.runs = std::max(1, std::atoi(v.c_str()));
            else if (a == "--cpu")
                o.cpu = std::atoi(v.c_str());
            else
                o.select.push_back(v);
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "usage: %s [--runs N] [--cpu N] [--select PATTERN]... [FILE...]\n", argv[0]);
            return std::nullopt;
        } else {
            o.files.emplace_back(a);
        }
    }
    return o;
}

inline std::string shell_quoted(const std::string& s) {
    std::string q(1, '\'');
    for (char c : s) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

// The files given, or the matrix streams of `codec` the options select, made if missing.
inline std::vector<std::filesystem::path> race_files(const char* codec, const RaceOptions& o) {
    if (!o.files.empty()) return o.files;
    std::string cmd = shell_quoted(KWZ_BENCH_MAKE_STREAMS);
    cmd.append(" ").append(codec);
    for (const std::string& s : o.select) cmd.append(" ").append(shell_quoted(s));
    std::vector<std::filesystem::path> files;
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out) return files;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (!path.empty()) files.emplace_back(path);
    }
    if (::pclose(out) != 0) files.clear();
    return files;
}

// One whole decode by each side: the frames it gave (0: it failed).
struct Contestants {
    std::function<uint64_t()> ours;
    std::function<uint64_t()> reference;
};

struct Sample {
    double wall = 0, cpu = 0;
};

// Seconds of one call by wall clock and by this process's processor time.
inline Sample timed(const std::function<uint64_t()>& run, uint64_t& frames) {
    auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_now();
    frames = run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_now() - cpu_start};
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string load_average() {
    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

inline bool pin_to_cpu(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Races every file; `enter(file)` reads it and returns the two sides (nullopt: unreadable).
// Returns the process exit status.
inline int race(const char* codec, int argc, char** argv, const std::string& reference_name,
                const std::function<std::optional<Contestants>(const std::filesystem::path&)>& enter) {
    const auto options = race_options(argc, argv);
    if (!options) return 2;
    const auto files = race_files(codec, *options);
    if (files.empty()) {
        std::fprintf(stderr, "no %s streams to time\n", codec);
        return 1;
    }
    if (options->cpu >= 0 && !pin_to_cpu(options->cpu)) {
        std::fprintf(stderr, "cannot pin to CPU %d\n", options->cpu);
        return 1;
    }
    std::printf("%s against %s on one thread, median of %d interleaved runs, %s; load average %s at start\n", codec,
                reference_name.c_str(), options->runs,
                options->cpu >= 0 ? ("pinned to CPU " + std::to_string(options->cpu)).c_str() : "not pinned",
                load_average().c_str());
    std::printf("frames per second by processor time; ratios ffmpeg time / ours by wall clock and processor time\n");
    std::printf("%-40s %7s %10s %10s %7s %7s\n", "stream", "frames", "ours fps", "ffmpeg fps", "wall", "cpu");
    std::vector<double> wall_ratios, cpu_ratios;
    std::string slowest;
    int status = 0;
    for (const auto& file : files) {
        const auto sides = enter(file);
        std::vector<double> ours_wall, ours_cpu, ref_wall, ref_cpu;
        uint64_t ours_frames = 0, ref_frames = 0;
        for (int r = 0; r < options->runs && sides; ++r) {
            const Sample a = timed(sides->ours, ours_frames);
            const Sample b = timed(sides->reference, ref_frames);
            ours_wall.push_back(a.wall), ours_cpu.push_back(a.cpu), ref_wall.push_back(b.wall), ref_cpu.push_back(b.cpu);
        }
        if (!sides || ours_frames == 0 || ref_frames == 0 || ours_frames != ref_frames) {
            std::fprintf(stderr, "%s: frames decoded: ours %llu, ffmpeg %llu\n", file.c_str(),
                         static_cast<unsigned long long>(ours_frames), static_cast<unsigned long long>(ref_frames));
            status = 1;
            continue;
        }
        const double wall = median(ref_wall) / median(ours_wall), cpu = median(ref_cpu) / median(ours_cpu);
        std::printf("%-40s %7llu %10.1f %10.1f %7.2f %7.2f\n", file.stem().c_str(),
                    static_cast<unsigned long long>(ours_frames), double(ours_frames) / median(ours_cpu),
                    double(ref_frames) / median(ref_cpu), wall, cpu);
        std::fflush(stdout);
        if (wall_ratios.empty() || wall < *std::min_element(wall_ratios.begin(), wall_ratios.end())) slowest = file.stem();
        wall_ratios.push_back(wall);
        cpu_ratios.push_back(cpu);
    }
    if (!wall_ratios.empty())
        std::printf("median ratio over %zu streams: wall %.2f, cpu %.2f; lowest wall %.2f (%s)\n", wall_ratios.size(),
                    median(wall_ratios), median(cpu_ratios), *std::min_element(wall_ratios.begin(), wall_ratios.end()),
                    slowest.c_str());
    std::printf("load average %s at end\n", load_average().c_str());
    return status;
}

}  // namespace bench
