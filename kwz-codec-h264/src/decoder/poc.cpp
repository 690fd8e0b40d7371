/*
 * Derives a frame's top and bottom order counts from the slice header, the sequence parameters and
 * state carried over from earlier pictures. Type 0 extends the coded low bits, while types 1 and 2
 * build on a frame number unwrapped by frame_num_offset. The state is only read here, so the
 * caller must update it between pictures.
 */
#include "kwz-codec-h264/src/decoder/poc.h"

#include <algorithm>

namespace kwz::h264::poc {
namespace {

// Wrapping 32-bit arithmetic: the standard's values never overflow, hostile ones may.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t frame_num_offset(const PocState& s, const Sps& sps, const SliceHeader& h) {
    if (h.idr_pic_flag) return 0;
    int32_t offset = s.prev_frame_num_offset;
    // A smaller frame_num means the counter wrapped: with log2 4, going from 15 to 1 adds 16.
    if (h.frame_num < s.prev_frame_num) offset = wrap(int64_t{offset} + (int64_t{1} << sps.log2_max_frame_num));
    return offset;
}

}  // namespace

PocResult compute_poc(const PocState& s, const Sps& sps, const SliceHeader& h) {
    PocResult r;
    switch (sps.pic_order_cnt_type) {
    case 0: {
        int32_t prev_msb = h.idr_pic_flag ? 0 : s.prev_poc_msb;
        int32_t prev_lsb = h.idr_pic_flag ? 0 : s.prev_poc_lsb;
        int64_t max_lsb = int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
        int64_t lsb = h.pic_order_cnt_lsb;
        int64_t msb = prev_msb;
        // A jump of half the range or more is taken as a wrap: with max_lsb 16, prev_lsb 14 and
        // lsb 2, msb grows by 16.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) msb += max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) msb -= max_lsb;
        r.top_poc = wrap(msb + lsb);
        r.bottom_poc = wrap(int64_t{r.top_poc} + h.delta_pic_order_cnt_bottom);
        break;
    }
    case 2: {
        r.frame_num_offset = frame_num_offset(s, sps, h);
        if (!h.idr_pic_flag) {
            // Non-reference pictures land one below the even value: offset 16 and frame_num 3 give
            // 38, or 37 when nal_ref_idc is 0.
            int64_t t = 2 * (int64_t{r.frame_num_offset} + h.frame_num) - (h.nal_ref_idc == 0 ? 1 : 0);
            r.top_poc = r.bottom_poc = wrap(t);
        }
        break;
    }
    case 1: {
        r.frame_num_offset = frame_num_offset(s, sps, h);
        int64_t n = sps.offset_for_ref_frame.size();
        // An empty offset list keeps this at 0, which also skips the division by n below.
        int64_t abs_frame_num = n != 0 ? int64_t{r.frame_num_offset} + h.frame_num : 0;
        if (h.nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
        int64_t expected = 0;
        if (abs_frame_num >= 1) {
            int64_t cycle = 0;
            for (int32_t o : sps.offset_for_ref_frame) cycle += o;
            // With offsets {2, 4} and abs_frame_num 5, two full cycles give 12 and the first entry
            // makes 14.
            int64_t cycle_cnt = (abs_frame_num - 1) / n;
            int64_t in_cycle = (abs_frame_num - 1) % n;
            expected = cycle_cnt * cycle;
            for (int64_t i = 0; i <= in_cycle; ++i) expected += sps.offset_for_ref_frame[i];
        }
        if (h.nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
        r.top_poc = wrap(expected + h.delta_pic_order_cnt[0]);
        r.bottom_poc = wrap(int64_t{r.top_poc} + sps.offset_for_top_to_bottom_field + h.delta_pic_order_cnt[1]);
        break;
    }
    default:
        break;
    }
    r.poc = std::min(r.top_poc, r.bottom_poc);
    return r;
}

}  // namespace kwz::h264::poc
