/*
 * Carries the fields decoded from one H.264 slice header, keeping the optional parts of the syntax
 * as std::optional so that absent differs from present but empty. parse_header takes the RBSP with
 * its NAL type and nal_ref_idc, and yields a record or an error. The record holds shared
 * references to an SPS and a PPS, so storing a new set under the same id leaves a header that
 * already has the old one unchanged.
 */
#pragma once
// Slice header: the record, its parser and the new-picture test.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/params/pps.h"

namespace kwz::h264 {

// The values are the coded slice_type modulo 5: a coded 7 gives 2, which is kSliceI.
enum SliceType : uint8_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct RefPicListModification {
    struct Op {
        uint32_t idc;    // modification_of_pic_nums_idc 0..2
        uint32_t value;  // abs_diff_pic_num_minus1 or long_term_pic_num
    };
    std::vector<Op> ops;
};

// Weight 1 with offset 0 is neutral only while the log2 denominator is 0. H.264 infers
// 2^denominator for an entry without its flag, so denominator 5 needs weight 32.
struct WeightEntry {
    int32_t luma_weight = 1, luma_offset = 0;
    int32_t cb_weight = 1, cr_weight = 1, cb_offset = 0, cr_offset = 0;
    bool luma_weight_flag = false, chroma_weight_flag = false;
};

struct PredWeightTable {
    uint32_t luma_log2_weight_denom = 0;
    uint32_t chroma_log2_weight_denom = 0;
    std::vector<WeightEntry> l0, l1;
};

struct MmcoOp {
    uint32_t op = 0;
    uint32_t a = 0, b = 0;  // operands in coded order
};

struct DecRefPicMarking {
    bool no_output_of_prior_pics_flag = false;
    bool long_term_reference_flag = false;
    bool adaptive_ref_pic_marking_mode_flag = false;
    std::vector<MmcoOp> ops;
};

struct SliceHeader {
    uint32_t first_mb_in_slice = 0;
    uint8_t slice_type = 0;  // mod 5
    bool slice_type_fixed = false;
    uint32_t pic_parameter_set_id = 0;
    uint32_t colour_plane_id = 0;
    uint32_t frame_num = 0;
    bool field_pic_flag = false, bottom_field_flag = false;
    bool idr_pic_flag = false;
    uint8_t nal_ref_idc = 0;
    uint32_t idr_pic_id = 0;
    uint32_t pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    int32_t delta_pic_order_cnt[2] = {0, 0};
    uint32_t redundant_pic_cnt = 0;
    bool direct_spatial_mv_pred_flag = true;
    bool num_ref_idx_active_override_flag = false;
    uint32_t num_ref_idx_l0_active = 0, num_ref_idx_l1_active = 0;
    // Index 0 is for list 0 and index 1 for list 1.
    std::optional<RefPicListModification> modification[2];
    std::optional<PredWeightTable> pred_weight_table;
    std::optional<DecRefPicMarking> dec_ref_pic_marking;
    uint32_t cabac_init_idc = 0;
    int32_t slice_qp_delta = 0;
    bool sp_for_switch_flag = false;
    int32_t slice_qs_delta = 0;
    uint32_t disable_deblocking_filter_idc = 0;
    int32_t slice_alpha_c0_offset_div2 = 0, slice_beta_offset_div2 = 0;
    uint64_t header_bits = 0;
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const Pps> pps;

    static bool starts_new_picture(const SliceHeader& current, const SliceHeader& next, uint32_t poc_type);
};

namespace slice {

Result<SliceHeader> parse_header(std::span<const uint8_t> rbsp, uint8_t nal_unit_type, uint8_t nal_ref_idc,
                                 const ParamSetTables& tables);
// Chroma weights are coded only when the chroma array type is non-zero, hence the format and
// colour plane arguments.
Result<PredWeightTable> parse_pred_weight_table(BitReader& r, uint32_t chroma_format_idc, bool separate_colour_plane,
                                                const SliceHeader& h);

}  // namespace slice
}  // namespace kwz::h264
