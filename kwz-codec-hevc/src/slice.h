#pragma once
// Slice segment headers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-codec-hevc/src/bits.h"
#include "kwz-codec-hevc/src/ps.h"

namespace kwz::hevc {

struct LongTermEntry {
    uint32_t poc_lsb_lt = 0;
    uint64_t delta_poc_msb_cycle_lt = 0;  // accumulated (equation 7-52)
    uint8_t used_by_curr_pic_lt_flag = 0;
    uint8_t delta_poc_msb_present_flag = 0;
};

struct RefWeights {
    int32_t chroma_weight[2] = {0, 0};
    int32_t chroma_offset[2] = {0, 0};
    int32_t luma_weight = 0;
    int32_t luma_offset = 0;  // as coded, not scaled to the bit depth
};

struct PredWeightTable {
    std::vector<RefWeights> l0;
    std::vector<RefWeights> l1;
    uint8_t luma_log2_weight_denom = 0;
    uint8_t chroma_log2_weight_denom = 0;
};

enum SliceType : uint8_t { SliceB = 0, SliceP = 1, SliceI = 2 };

struct SliceSegmentHeader {
    StRefPicSet st_rps;
    std::vector<LongTermEntry> long_term;
    std::vector<uint64_t> entry_points;  // entry_point_offset_minus1 + 1
    std::optional<std::vector<uint32_t>> list_entry_l0, list_entry_l1;
    std::optional<PredWeightTable> pred_weight;
    uint64_t data_offset_escaped = 0;    // first slice data byte in the NAL unit as stored
    uint64_t data_offset_unescaped = 0;  // the same after emulation prevention removal
    uint64_t emulation_bytes_before_data = 0;
    uint32_t slice_segment_address = 0;
    uint32_t slice_pic_order_cnt_lsb = 0;
    uint8_t num_ref_idx_active[2] = {0, 0};
    uint8_t first_slice_segment_in_pic_flag = 0;
    uint8_t no_output_of_prior_pics_flag = 0;
    uint8_t dependent_slice_segment_flag = 0;
    uint8_t pic_output_flag = 1;
    uint8_t short_term_ref_pic_set_sps_flag = 0;
    uint8_t slice_temporal_mvp_enabled_flag = 0;
    uint8_t slice_sao_luma_flag = 0;
    uint8_t slice_sao_chroma_flag = 0;
    uint8_t mvd_l1_zero_flag = 0;
    uint8_t cabac_init_flag = 0;
    uint8_t collocated_from_l0_flag = 1;
    uint8_t slice_deblocking_filter_disabled_flag = 0;
    uint8_t slice_loop_filter_across_slices_enabled_flag = 0;
    uint8_t slice_type = SliceI;
    uint8_t nal_unit_type = 0;
    uint8_t nuh_layer_id = 0;
    uint8_t temporal_id = 0;
    uint8_t slice_pic_parameter_set_id = 0;
    uint8_t collocated_ref_idx = 0;
    uint8_t five_minus_max_num_merge_cand = 0;
    int8_t slice_qp_delta = 0;
    int8_t slice_cb_qp_offset = 0;
    int8_t slice_cr_qp_offset = 0;
    int8_t slice_beta_offset_div2 = 0;
    int8_t slice_tc_offset_div2 = 0;

    uint32_t num_pic_total_curr() const;
};

struct ParamSets {
    std::shared_ptr<const Pps> pps;
    std::shared_ptr<const Sps> sps;
};
using ParamSetLookup = std::function<std::optional<ParamSets>(uint32_t pps_id)>;

namespace slice {

// Parses one slice segment NAL unit (as stored, header included). previous is the last header
// of the picture being collected, which a dependent slice segment continues.
Result<SliceSegmentHeader> parse_slice_nal(std::span<const uint8_t> nal, const ParamSetLookup& lookup,
                                           const SliceSegmentHeader* previous);
Result<PredWeightTable> parse_pred_weight_table(BitReader& r, const SliceSegmentHeader& header);

}  // namespace slice
}  // namespace kwz::hevc
