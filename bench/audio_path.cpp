// Cost of the playing item's audio stage per second of audio, as a multiple of real time:
// the heaviest chain (96 kHz 5.1 in: remix, resampling, automatic level with the live
// meter and the limiter, speed 1.5) against the lightest (48 kHz stereo straight through),
// measured in the same run.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "kwz-player/src/audio/path.h"

using namespace kwz;

namespace {

struct Chain {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    bool auto_level;
    double speed;
};

// Seconds to push `seconds` of audio through the chain in 20 ms blocks, limiting the output
// the way the session's output stage does; the best of three runs.
double run(const Chain& c, double seconds) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    const size_t block_frames = c.rate / 50;
    std::vector<float> block(block_frames * c.channels);
    for (float& s : block) s = d(rng);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        player::AudioPath path(48000, 2);
        path.auto_level = c.auto_level;
        path.set_speed(c.speed);
        std::optional<core::Limiter> limiter;
        if (c.auto_level) limiter.emplace(2, 48000, -1.0f);
        const auto t0 = std::chrono::steady_clock::now();
        const auto blocks = size_t(seconds * 50);
        for (size_t i = 0; i < blocks; ++i) {
            path.push_block({block, c.rate, c.channels, int64_t(i * 20000)});
            const uint64_t frames = path.pending.size() / 2;
            const uint64_t keep = limiter ? limiter->lookahead() + 8 : 0;
            const uint64_t release = frames > keep ? frames - keep : 0;
            if (limiter) limiter->process(path.pending, release);
            path.pending.erase(path.pending.begin(), path.pending.begin() + std::ptrdiff_t(release * 2));
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    const double seconds = 20;
    const Chain light{"48 kHz stereo, nothing to do", 48000, 2, false, 1.0};
    const Chain heavy{"96 kHz 5.1, remix, resample, level + limiter, x1.5", 96000, 6, true, 1.5};
    const double t_light = run(light, seconds), t_heavy = run(heavy, seconds);
    std::printf("%-54s %9.0f x real time\n", light.name, seconds / t_light);
    std::printf("%-54s %9.0f x real time\n", heavy.name, seconds / t_heavy);
    std::printf("heaviest chain costs %.1f x the lightest\n", t_heavy / t_light);
}
