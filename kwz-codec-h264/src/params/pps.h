/*
 * Describes a picture parameter set and the id-indexed tables through which later stages reach
 * stored sets. Entries are shared pointers to const objects, so a set is replaced as a whole and
 * never edited in place. Lookups return null both for an id beyond the table and for a gap inside
 * it.
 */
#pragma once
// Picture parameter set and the tables of stored parameter sets.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/params/sps.h"

namespace kwz::h264 {

struct Pps {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    // Above 1, parse_pps stopped right after the group count and the fields below hold defaults,
    // not coded values.
    uint32_t num_slice_groups = 1;
    uint32_t num_ref_idx_l0_default_active = 1;
    uint32_t num_ref_idx_l1_default_active = 1;
    bool weighted_pred_flag = false;
    uint32_t weighted_bipred_idc = 0;
    uint32_t pic_init_qp = 26;
    int32_t pic_init_qs = 26;
    int32_t chroma_qp_index_offset = 0;
    int32_t second_chroma_qp_index_offset = 0;
    bool deblocking_filter_control_present_flag = false;
    bool constrained_intra_pred_flag = false;
    bool redundant_pic_cnt_present_flag = false;
    bool transform_8x8_mode_flag = false;
    // Empty means no matrix was coded, which effective_lists treats differently from a matrix
    // whose entries are all NotPresent.
    std::optional<std::vector<ScalingListEntry>> scaling_matrix;
};

// Stored parameter sets by id, shared with the slices and pictures that use them.
struct ParamSetTables {
    std::vector<std::shared_ptr<const Sps>> sps;
    std::vector<std::shared_ptr<const Pps>> pps;

    void store_sps(Sps s);
    void store_pps(Pps p);
    std::shared_ptr<const Sps> find_sps(uint32_t id) const { return id < sps.size() ? sps[id] : nullptr; }
    std::shared_ptr<const Pps> find_pps(uint32_t id) const { return id < pps.size() ? pps[id] : nullptr; }
};

namespace params {

Result<Pps> parse_pps(std::span<const uint8_t> rbsp, const ParamSetTables& tables);

}  // namespace params
}  // namespace kwz::h264
