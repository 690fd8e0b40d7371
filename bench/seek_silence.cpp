// How long a seek takes to play on its target where a film has no sound (its sound stopped at
// 10 s of 12 minutes), against the same seeks in the same film with sound throughout, timed side
// by side in one run: the session pumped every 4 ms as the window does while it plays or waits,
// on the real readers and decoders and the silent output clock. Also the most packet bytes
// queued meanwhile, for the memory the reading ahead costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/media_item.h"
#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-player/src/session/session.h"

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kSecond = 1'000'000;
constexpr auto kWakeUp = std::chrono::microseconds(4'000);

struct Film {
    std::string name, path;
};

// testsrc2 at 800 kb/s for 12 minutes with a tone of `sound_s` seconds.
Film make_film(const std::filesystem::path& dir, const char* container, int fps, int sound_s) {
    std::ostringstream name, file, make;
    name << fps << " fps, sound " << sound_s << " s, " << container;
    file << "f" << fps << "s" << sound_s << "." << container;
    const std::string path = (dir / file.str()).string();
    make << "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=" << fps << ":d=720 -f lavfi -i sine=d="
         << sound_s << " -c:v libx264 -preset ultrafast -b:v 800k -g " << 2 * fps << " -c:a aac -t 720 " << path;
    if (!std::filesystem::exists(path) && std::system(make.str().c_str()) != 0) std::exit(1);
    return {name.str(), path};
}

struct Timed {
    std::vector<double> seek_ms;  // from each seek to the clock running on its target
    uint64_t most_queued = 0;     // packet bytes
};

// Plays the film to 14 s, then seeks +5 s, +5 s, +30 s and -5 s, each once the last one plays.
Timed time_seeks(const Film& film) {
    host::AudioOutput output(true);
    player::OutputSink<host::AudioOutput> sink(output);
    core::RgbaImage picture;
    int64_t wakeup = INT64_MAX;
    const auto start = Clock::now();
    auto now_us = [&] { return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()); };
    player::PumpContext ctx{sink, picture, now_us, wakeup};
    player::Session session = player::Session::open(bench::open_item(film.path), std::make_shared<player::DesktopDecoderFactory>());
    Timed timed;
    auto pump_until = [&](auto done) {
        while (!done()) {
            output.advance_silent_clock();
            session.pump(ctx);
            const auto item = session.item()->borrow();
            timed.most_queued = std::max(timed.most_queued, item->video_packets.bytes() + item->audio_packets.bytes());
            std::this_thread::sleep_for(kWakeUp);
        }
    };
    session.play();
    session.seek(14 * kSecond);
    pump_until([&] { return session.running; });
    for (const int64_t step : {5 * kSecond, 5 * kSecond, 30 * kSecond, -5 * kSecond}) {
        const int64_t target = session.position(now_us()) + step;
        const auto t0 = Clock::now();
        session.seek(target);
        pump_until([&] { return session.running; });
        timed.seek_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return timed;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "kwz-bench-seek-silence";
    std::filesystem::create_directories(dir);
    for (const char* container : {"mkv", "mp4"}) {
        for (const int fps : {25, 60}) {
            const Film silent = make_film(dir, container, fps, 10), whole = make_film(dir, container, fps, 720);
            const Timed a = time_seeks(silent), b = time_seeks(whole);
            std::printf("%s against sound throughout:\n", silent.name.c_str());
            for (size_t i = 0; i < a.seek_ms.size(); ++i)
                std::printf("  seek %zu: %.1f ms against %.1f ms (%+.1f ms)\n", i + 1, a.seek_ms[i], b.seek_ms[i],
                            a.seek_ms[i] - b.seek_ms[i]);
            std::printf("  most packet bytes queued: %.2f MiB against %.2f MiB\n", double(a.most_queued) / (1 << 20),
                        double(b.most_queued) / (1 << 20));
        }
    }
    return 0;
}
