// Picture conversion to RGBA per frame at 1080p and 2160p: the plain rule, the vector path
// on one thread and through the worker pool, each as a ratio to a memcpy of the output bytes;
// then 16-bit samples (8-bit ones held in words, as HEVC hands them out, and 10-bit ones) on
// one thread, as a ratio to the 8-bit bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kwz-core/src/color.h"
#include "kwz-par/src/worker_pool.h"

namespace {

using namespace kwz;
using Clock = std::chrono::steady_clock;

core::VideoFrame random_frame(uint32_t width, uint32_t height) {
    core::VideoFrame f;
    f.width = width;
    f.height = height;
    const uint64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint64_t widths[3] = {width, cw, cw}, heights[3] = {height, ch, ch};
    std::mt19937 rng(1);
    for (int p = 0; p < 3; ++p) {
        f.strides[p] = widths[p];
        f.planes[p].resize(widths[p] * heights[p]);
        for (auto& b : f.planes[p]) b = static_cast<uint8_t>(rng());
    }
    return f;
}

// The same samples as 10-bit words.
core::VideoFrame widened(const core::VideoFrame& f) {
    core::VideoFrame wide = f;
    wide.format = core::PixelFormat::Yuv420p10;
    for (int p = 0; p < 3; ++p) {
        wide.strides[p] = 2 * f.strides[p];
        wide.planes[p].assign(2 * f.planes[p].size(), 0);
        for (size_t i = 0; i < f.planes[p].size(); ++i) {
            const unsigned v = unsigned{f.planes[p][i]} << 2;
            wide.planes[p][2 * i] = static_cast<uint8_t>(v);
            wide.planes[p][2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return wide;
}

// Best time per call of several runs, in milliseconds.
template <class F>
double best_ms(F&& f) {
    double best = 1e30;
    for (int run = 0; run < 30; ++run) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void scalar_frame(const core::VideoFrame& f, std::vector<uint8_t>& out) {
    const auto k = core::yuv_coefficients(f.matrix, f.full_range);
    for (uint32_t y = 0; y < f.height; y += 2) {
        const bool pair = y + 1 < f.height;
        const core::RowPair rows{
            {f.planes[0].data() + y * f.strides[0], pair ? f.planes[0].data() + (y + 1) * f.strides[0] : nullptr},
            f.planes[1].data() + y / 2 * f.strides[1], f.planes[2].data() + y / 2 * f.strides[2],
            {out.data() + uint64_t{y} * f.width * 4, pair ? out.data() + uint64_t{y + 1} * f.width * 4 : nullptr}};
        core::yuv8_rows_scalar(rows, 0, f.width, k);
    }
}

}  // namespace

int main() {
    par::WorkerPool pool(par::pool_threads_for(std::thread::hardware_concurrency()));
    std::printf("pool threads: %llu\n", static_cast<unsigned long long>(pool.threads()));
    std::printf("%-6s %9s %9s %9s %9s   %s\n", "size", "memcpy", "scalar", "serial", "pooled", "ratio to memcpy (scalar/serial/pooled)");
    for (auto [w, h, name] : {std::tuple{1920u, 1080u, "1080p"}, {3840u, 2160u, "2160p"}}) {
        const core::VideoFrame frame = random_frame(w, h);
        std::vector<uint8_t> src(uint64_t{w} * h * 4, 1), out(src.size());
        const double copy = best_ms([&] { std::memcpy(out.data(), src.data(), src.size()); });
        const double scalar = best_ms([&] { scalar_frame(frame, out); });
        const double serial = best_ms([&] { core::to_rgba(frame, out, nullptr); });
        const double pooled = best_ms([&] { core::to_rgba(frame, out, &pool); });
        std::printf("%-6s %7.3fms %7.3fms %7.3fms %7.3fms   %.2f / %.2f / %.2f\n", name, copy, scalar, serial, pooled,
                    scalar / copy, serial / copy, pooled / copy);
        const core::VideoFrame wide = widened(frame);
        const double ms = best_ms([&] { core::to_rgba(wide, out, nullptr); });
        std::printf("  %-13s serial %7.3fms   %.2fx the 8-bit bytes\n", "Yuv420p10", ms, ms / serial);
    }
}
