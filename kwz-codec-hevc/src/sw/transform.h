#pragma once
// Scaling, inverse transforms and reconstruction of one transform block.
#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::transform {

// Scaling of the levels of one transform block (clause 8.6.3), saturating at 16 bits; applied
// as each level is decoded, so that zero levels cost nothing. Identity under transquant bypass.
struct LevelScaler {
    int64_t level_scale = 0, round = 0;
    const uint8_t* factors = nullptr;  // scaling list, or flat 16
    int bd_shift = 0, log2_size = 0;
    bool bypass() const { return level_scale == 0; }
    int16_t operator()(int16_t level, int x, int y) const {
        if (bypass()) return level;
        const int64_t m = factors ? factors[(y << log2_size) + x] : 16;
        const int64_t v = (level * m * level_scale + round) >> bd_shift;
        return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
};
LevelScaler level_scaler(const ctu::CtuContext& c, int ci, int log2_size);

// Turns the scaled levels in the scratch block into residual samples, adds them to the prediction in
// the plane of component ci at (x, y), and leaves the scratch block all zero again.
void reconstruct_residual(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size,
                          const ctu::CoeffInfo& info);

}  // namespace kwz::hevc::transform
