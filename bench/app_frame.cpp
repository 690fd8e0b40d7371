// The main thread's work per frame while a video plays: App::update at a 1920 x 1080 window,
// driven every 16 ms as the window loop does, with the library open on Albums (a page without
// the picture) and on Now playing (which shows it), beside the same video in the player view
// (the reference). Clips of 1080p30 and 4K30 H.264 are made with ffmpeg. The
// wall time is what holds the window loop up (the picture's conversion runs on the worker
// pool meanwhile); the processor time is the main thread's own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kwz-app/src/lib.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct FrameCost {
    double mean_ms = 0, median_ms = 0, worst_ms = 0, cpu_ms = 0, worst_cpu_ms = 0;
    uint64_t pictures = 0;
};

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

fs::path make_clip(const fs::path& dir, const char* size) {
    const fs::path out = dir / (std::string(size) + ".mp4");
    const std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
                                ":rate=30 -t 4 -c:v libx264 -preset veryfast -b:v 20M -pix_fmt yuv420p '" +
                                out.string() + "'";
    if (std::system(command.c_str()) != 0) std::exit(1);
    return out;
}

// Plays the clip for 3 s in one view and times the updates that took a new picture.
FrameCost play(const fs::path& clip, const fs::path& data, bool library, uint8_t page = kwz::ui::page::albums) {
    fs::remove_all(data);
    fs::create_directories(data);
    kwz::host::DesktopHost host(data, true);
    host.width = 1920;
    host.height = 1080;
    kwz::app::App app(std::make_shared<const kwz::player::DesktopDecoderFactory>(), true);
    app.update(host);
    const uint32_t id = app.queue.push(clip.string(), clip.filename().string(), std::nullopt);
    app.play_entry(host, id, host.now_us());
    if (library) app.ui.show_page(page);
    std::vector<double> costs;
    double cpu = 0, worst_cpu = 0;
    auto next = Clock::now();
    const auto end = next + std::chrono::seconds(3);
    while (Clock::now() < end) {
        app.ui.set_library_open(library);
        const uint64_t serial = host.picture.serial;
        const auto t0 = Clock::now();
        const double cpu0 = thread_cpu_ms();
        app.update(host);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The first half second opens the file and fades the controls out.
        if (host.picture.serial != serial && Clock::now() > end - std::chrono::milliseconds(2500)) {
            costs.push_back(ms);
            const double used = thread_cpu_ms() - cpu0;
            cpu += used;
            worst_cpu = std::max(worst_cpu, used);
        }
        next += std::chrono::milliseconds(16);
        std::this_thread::sleep_until(next);
    }
    FrameCost cost;
    if (costs.empty()) return cost;
    cost.pictures = costs.size();
    cost.cpu_ms = cpu / double(costs.size());
    cost.worst_cpu_ms = worst_cpu;
    for (const double c : costs) cost.mean_ms += c / double(costs.size());
    std::ranges::sort(costs);
    cost.median_ms = costs[costs.size() / 2];
    cost.worst_ms = costs.back();
    return cost;
}

void report(const char* name, const FrameCost& cost, const FrameCost& ref) {
    std::printf("%-16s mean %6.2f ms  median %6.2f ms  worst %6.2f ms  thread cpu %5.2f ms (worst %5.2f)  "
                "(%3llu pictures)  %5.2fx player view\n",
                name, cost.mean_ms, cost.median_ms, cost.worst_ms, cost.cpu_ms, cost.worst_cpu_ms,
                static_cast<unsigned long long>(cost.pictures), cost.mean_ms / ref.mean_ms);
}

double load() {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

}  // namespace

int main() {
    kwz::par::install_worker_pool();
    const fs::path dir = fs::temp_directory_path() / ("kwz-bench-app-frame-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* size : {"1920x1080", "3840x2160"}) {
        const fs::path clip = make_clip(dir, size);
        const FrameCost player = play(clip, dir / "data", false);
        const FrameCost library = play(clip, dir / "data", true);
        const FrameCost now_playing = play(clip, dir / "data", true, kwz::ui::page::now_playing);
        std::printf("%s at 30 fps, window 1920x1080 (load %.1f)\n", size, load());
        report("  player view", player, player);
        report("  library open", library, player);
        report("  now playing", now_playing, player);
    }
    fs::remove_all(dir);
    return 0;
}
