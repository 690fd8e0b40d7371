#pragma once
// Motion vector prediction: merge candidates, AMVP and temporal candidates.
#include <optional>

#include "kwz-codec-hevc/src/sw/ctu.h"

namespace kwz::hevc::mv {

// A prediction block and the coding unit holding it, in luma samples.
struct Block {
    uint32_t x_cb, y_cb;
    int n_cb;
    uint32_t x, y;
    int w, h;
    int part_idx;
};

PuMotion merge_motion(const ctu::CtuContext& c, const Block& b, int merge_idx);
Mv amvp_predictor(const ctu::CtuContext& c, const Block& b, int list, int ref_idx, int mvp_flag);
// The temporal candidate of one list and reference index (bottom-right, then centre).
std::optional<Mv> temporal_luma_mv(const ctu::CtuContext& c, const Block& b, int list, int ref_idx);
// Whether position n comes before position c in z-order, or in the same minimum transform
// block, both in one CTB: what the z-scan order map says, from the coordinates alone.
bool z_order_not_after(const PictureMaps& m, uint32_t xn, uint32_t yn, uint32_t xc, uint32_t yc);
// Scales a vector by the ratio of two POC distances (clause 8.5.3.2.8).
Mv scale_mv(Mv mv, int td, int tb);

}  // namespace kwz::hevc::mv
