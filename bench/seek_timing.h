#pragma once
// Seeks timed on the real session, as the playback benches time them: the session pumped every
// 4 ms as the window does while it plays or waits, on the real readers and decoders and the
// silent output clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/media_item.h"
#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-player/src/session/session.h"

namespace bench {

using namespace kwz;
using Clock = std::chrono::steady_clock;
inline constexpr auto kWakeUp = std::chrono::microseconds(4'000);

struct Film {
    std::string name, path;
};

struct Timed {
    std::vector<double> seek_ms;  // from each seek to the clock running on its target
    uint64_t most_queued = 0;     // packet bytes
};

// Plays the film, seeks to `first`, then by each of `steps`, each once the last one plays.
inline Timed time_seeks(const Film& film, int64_t first, const std::vector<int64_t>& steps) {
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
    pump_until([&] { return session.running; });
    session.seek(session.position(now_us()) + first);
    pump_until([&] { return session.running; });
    for (const int64_t step : steps) {
        const int64_t target = session.position(now_us()) + step;
        const auto t0 = Clock::now();
        session.seek(target);
        pump_until([&] { return session.running; });
        timed.seek_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return timed;
}

inline void report(const Film& film, const Timed& a, const Film& against, const Timed& b) {
    std::printf("%s against %s:\n", film.name.c_str(), against.name.c_str());
    for (size_t i = 0; i < a.seek_ms.size(); ++i)
        std::printf("  seek %zu: %.1f ms against %.1f ms (%+.1f ms, x%.2f)\n", i + 1, a.seek_ms[i], b.seek_ms[i],
                    a.seek_ms[i] - b.seek_ms[i], a.seek_ms[i] / b.seek_ms[i]);
    std::printf("  most packet bytes queued: %.2f MiB against %.2f MiB\n", double(a.most_queued) / (1 << 20),
                double(b.most_queued) / (1 << 20));
}

}  // namespace bench
