// A folder scan of 10,000 small files (copies of four ffmpeg-made ones) through the library
// step, run back to back and at the 8 ms frame spacing of the window, beside a plain loop
// opening each file with Demuxer::open_for_scan in the same run. Also the cost of the first
// and the last thousand files, which stays flat unless storing a result grows with the library,
// and the slowest library step in the main thread's processor time. The scan of 10,000 new
// files into a library of 100,000 tracks, frame by frame, is in bench/library_pages.cpp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "kwz-app/src/lib.h"
#include "kwz-demux/src/lib.h"
#include "kwz-host-desktop/src/source.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10'000;
constexpr int kPerFolder = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<fs::path> make_tree(const fs::path& root) {
    const char* kinds[] = {"flac", "mp3", "m4a", "ogg"};
    const fs::path seeds = root / "seeds";
    fs::create_directories(seeds);
    for (const char* kind : kinds) {
        const std::string command = "ffmpeg -v error -y -f lavfi -i sine=d=0.5 -ac 2 -metadata title=T -metadata artist=A '" +
                                    (seeds / (std::string("s.") + kind)).string() + "'";
        if (std::system(command.c_str()) != 0) std::exit(1);
    }
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = root / "Music" / ("Album " + std::to_string(i / kPerFolder));
        fs::create_directories(folder);
        const char* kind = kinds[i % 4];
        files.push_back(folder / (std::to_string(i) + "." + kind));
        fs::copy_file(seeds / (std::string("s.") + kind), files.back(), fs::copy_options::overwrite_existing);
    }
    return files;
}

struct ScanRun {
    double seconds = 0;
    double first_thousand = 0;  // seconds from the start until 1,000 files were stored
    double last_thousand = 0;   // seconds from 9,000 files stored until 10,000
    uint64_t frames = 0;
    double worst_step_ms = 0;  // the main thread's processor time of the slowest library step
};

ScanRun scan(const fs::path& root, const fs::path& data, std::chrono::microseconds spacing) {
    fs::remove_all(data);
    fs::create_directories(data);
    kwz::host::DesktopHost host(data, true);
    kwz::app::App app(std::make_shared<const kwz::player::DesktopDecoderFactory>(), true);
    host.roots.insert(root / "Music");
    app.library_jobs.listings.push_back(kwz::app::folder_listing(kwz::host::roots::scan_root(root / "Music")));
    ScanRun run;
    const auto start = Clock::now();
    double at_1000 = 0, at_9000 = 0;
    auto next = start;
    do {
        const double step_us = bench::cpu_us_of([&] { app.library_step(host, host.now_us()); });
        run.worst_step_ms = std::max(run.worst_step_ms, step_us / 1e3);
        ++run.frames;
        const uint64_t merged = app.library_jobs.scan_merged;
        if (!at_1000 && merged >= 1'000) at_1000 = seconds_since(start);
        if (!at_9000 && merged >= 9'000) at_9000 = seconds_since(start);
        next += spacing;
        if (spacing.count()) std::this_thread::sleep_until(next);
    } while (app.library_jobs.scan_phase != kwz::library::ScanPhase::None);
    run.seconds = seconds_since(start);
    run.first_thousand = at_1000;
    run.last_thousand = run.seconds - at_9000;
    if (app.library.tracks.size() != kFiles) std::fprintf(stderr, "only %zu tracks stored\n", app.library.tracks.size());
    return run;
}

void report(const char* name, const ScanRun& run, double reference_rate) {
    const double rate = kFiles / run.seconds;
    std::printf("%-28s %8.0f files/s %6.2f x reference  (%llu frames; first 1,000 files %.2f s, last 1,000 %.2f s; "
                "slowest step %.1f ms)\n",
                name, rate, rate / reference_rate, static_cast<unsigned long long>(run.frames), run.first_thousand,
                run.last_thousand, run.worst_step_ms);
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "kwz-bench-library-scan";
    fs::remove_all(root);
    const std::vector<fs::path> files = make_tree(root);

    const auto start = Clock::now();
    for (const fs::path& file : files) {
        auto source = kwz::host::FileSource::open(file);
        if (!source) continue;
        (void)kwz::demux::Demuxer::open_for_scan(std::make_unique<kwz::host::FileSource>(std::move(*source)));
    }
    const double reference_rate = kFiles / seconds_since(start);
    std::printf("reference: open_for_scan loop  %8.0f files/s\n", reference_rate);

    report("library step back to back", scan(root, root / "data", std::chrono::microseconds(0)), reference_rate);
    report("library step every 8 ms", scan(root, root / "data", std::chrono::milliseconds(8)), reference_rate);
    fs::remove_all(root);
}
