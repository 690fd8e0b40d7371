#pragma once
// Picture order count of a coded frame (all three pic_order_cnt_type values).
#include <cstdint>

#include "kwz-codec-h264/src/decoder/slice_header.h"

namespace kwz::h264 {

struct PocState {
    int32_t prev_poc_msb = 0;
    int32_t prev_poc_lsb = 0;
    int32_t prev_frame_num_offset = 0;
    uint32_t prev_frame_num = 0;
};

struct PocResult {
    int32_t top_poc = 0;
    int32_t bottom_poc = 0;
    int32_t frame_num_offset = 0;
    int32_t poc = 0;
};

namespace poc {

PocResult compute_poc(const PocState& state, const Sps& sps, const SliceHeader& h);

}  // namespace poc
}  // namespace kwz::h264
