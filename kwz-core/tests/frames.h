#pragma once
// Test pictures and executors shared by the conversion tests.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "kwz-core/src/par.h"
#include "kwz-core/src/picture.h"

namespace kwz::core::testing {

struct Yuv {
    uint16_t y, cb, cr;
};

// A 4:2:0 frame with packed rows; every sample set to the given values.
inline VideoFrame uniform_frame(uint32_t width, uint32_t height, PixelFormat format, bool full_range,
                                ColorMatrix matrix, Yuv value) {
    VideoFrame f;
    f.width = width;
    f.height = height;
    f.format = format;
    f.full_range = full_range;
    f.matrix = matrix;
    const uint64_t bps = bytes_per_sample(format);
    const uint64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint64_t widths[3] = {width, cw, cw}, heights[3] = {height, ch, ch};
    const uint16_t values[3] = {value.y, value.cb, value.cr};
    for (int p = 0; p < 3; ++p) {
        f.strides[p] = widths[p] * bps;
        f.planes[p].resize(f.strides[p] * heights[p]);
        for (uint64_t i = 0; i < widths[p] * heights[p]; ++i) {
            if (bps == 1) {
                f.planes[p][i] = static_cast<uint8_t>(values[p]);
            } else {
                f.planes[p][2 * i] = static_cast<uint8_t>(values[p]);
                f.planes[p][2 * i + 1] = static_cast<uint8_t>(values[p] >> 8);
            }
        }
    }
    return f;
}

// An 8-bit frame of random samples, with padded strides so that row starts are not packed.
inline VideoFrame random_frame(uint32_t width, uint32_t height, uint32_t seed, bool full_range = false,
                               ColorMatrix matrix = ColorMatrix::Bt709) {
    VideoFrame f = uniform_frame(width, height, PixelFormat::Yuv420p8, full_range, matrix, {0, 0, 0});
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p) {
        const uint64_t rows = p == 0 ? height : (height + 1) / 2;
        f.strides[p] += 3;
        f.planes[p].resize(f.strides[p] * rows);
        for (auto& b : f.planes[p]) b = static_cast<uint8_t>(rng());
    }
    return f;
}

// Reports a thread count and runs the indices itself, in reverse order, recording each loop.
struct RecordingExecutor : ParallelExecutor {
    uint64_t thread_count;
    std::vector<uint64_t> loops;  // count of every par_for
    explicit RecordingExecutor(uint64_t threads) : thread_count(threads) {}
    uint64_t threads() const override { return thread_count; }
    void par_for(uint64_t count, const IndexJob& job) override {
        loops.push_back(count);
        for (uint64_t i = count; i-- > 0;) job(i);
    }
};

}  // namespace kwz::core::testing
