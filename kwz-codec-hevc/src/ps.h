/*
 * Holds the parsed parameter sets as plain data and declares the functions that fill them.
 * parse_sps and parse_pps produce the two main structs from a payload; parse_st_ref_pic_set is
 * public because slice headers may code a set of their own, predicted from those in the SPS. Field
 * defaults stand for values the bitstream leaves out, so they are part of the parsing rules. Sizes
 * in CTBs are derived on demand from the luma size and the CTB size, and the tile layout needs a
 * PPS together with its SPS.
 */
#pragma once
// Sequence and picture parameter sets, scaling lists and the tile layout.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-codec-hevc/src/bits.h"

namespace kwz::hevc {

// One short-term reference picture set: S0 deltas decreasing below 0, S1 increasing above 0.
struct StRefPicSet {
    // Deltas are relative to the POC of the current picture, nearest first. Each delta vector and
    // its `used` vector have the same length and are filled in pairs; an entry with `used` 0 is
    // kept for later pictures but not referenced by the current one.
    std::vector<int32_t> delta_poc_s0;
    std::vector<uint8_t> used_s0;
    std::vector<int32_t> delta_poc_s1;
    std::vector<uint8_t> used_s1;

    size_t num_negative() const { return delta_poc_s0.size(); }
    size_t num_positive() const { return delta_poc_s1.size(); }
    size_t num_delta_pocs() const { return num_negative() + num_positive(); }
};

// A long-term reference candidate listed in the SPS, named by the low bits of its POC only.
struct LtRefPicSps {
    uint32_t poc_lsb = 0;
    uint8_t used_by_curr = 0;
};

// The value 2 stands for "unspecified" in the three code fields, and is what remains when the
// stream carries no colour description.
struct ColourDescription {
    uint8_t video_full_range_flag = 0;
    uint8_t colour_primaries = 2;
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coeffs = 2;
};

// Scaling lists in coded (up-right diagonal) order, [sizeId][matrixId]. sizeId 0 uses 16
// entries, the others 64; sizeId 3 uses matrixId 0 and 3 only. dc holds sizeIds 2 and 3.
struct HevcScalingLists {
    // Entries past the first 16 of size 0 are not filled by coded data.
    std::array<std::array<std::array<uint8_t, 64>, 6>, 4> lists{};
    std::array<std::array<uint8_t, 6>, 4> dc{};
};

HevcScalingLists default_scaling_lists();

struct Sps {
    std::vector<StRefPicSet> st_ref_pic_sets;
    std::vector<LtRefPicSps> lt_ref_pic_sps;
    // Already converted from the coded chroma units, so they can be applied to luma directly;
    // halve them for chroma.
    uint32_t conf_win_left = 0, conf_win_right = 0, conf_win_top = 0, conf_win_bottom = 0;  // luma samples
    ColourDescription colour;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    // A power of two from 16 to 65536. log2_max_poc_lsb depends on that, as it counts the trailing
    // zeros.
    uint32_t max_pic_order_cnt_lsb = 16;
    uint32_t sps_max_latency_increase_plus1 = 0;
    uint8_t general_tier_flag = 0;
    uint8_t scaling_list_enabled_flag = 0;
    // Filled when scaling is enabled, with the coded lists or else the defaults; empty when it is
    // off.
    std::optional<HevcScalingLists> scaling_lists;
    uint8_t amp_enabled_flag = 0;
    uint8_t sample_adaptive_offset_enabled_flag = 0;
    uint8_t pcm_enabled_flag = 0;
    uint8_t pcm_loop_filter_disabled_flag = 0;
    uint8_t long_term_ref_pics_present_flag = 0;
    uint8_t sps_temporal_mvp_enabled_flag = 0;
    uint8_t strong_intra_smoothing_enabled_flag = 0;
    uint8_t sps_seq_parameter_set_id = 0;
    uint8_t profile = 0;
    uint8_t general_level_idc = 0;
    uint8_t sps_max_sub_layers_minus1 = 0;
    // Stays 1 (4:2:0), since parse_sps refuses other formats.
    uint8_t chroma_format_idc = 1;
    // Luma and chroma depth are equal after parse_sps, both 8 or both 10.
    uint8_t bit_depth_luma = 8;
    uint8_t bit_depth_chroma = 8;
    uint8_t sps_max_dec_pic_buffering_minus1 = 0;
    uint8_t sps_max_num_reorder_pics = 0;
    uint8_t min_cb_log2_size = 3;
    uint8_t ctb_log2_size = 4;
    uint8_t min_tb_log2_size = 2;
    uint8_t max_tb_log2_size = 5;
    uint8_t max_transform_hierarchy_depth_inter = 0;
    uint8_t max_transform_hierarchy_depth_intra = 0;
    uint8_t pcm_bit_depth_luma = 0;
    uint8_t pcm_bit_depth_chroma = 0;
    uint8_t log2_min_ipcm_cb_size = 0;
    uint8_t log2_max_ipcm_cb_size = 0;

    // For 256 this gives 8, the number of bits in a coded POC low part.
    uint32_t log2_max_poc_lsb() const { return uint32_t(std::countr_zero(max_pic_order_cnt_lsb)); }
    uint32_t ctb_size() const { return 1u << ctb_log2_size; }
    // Rounds up, so a partly covered CTB at the edge counts: 1088 rows with 64 x 64 CTBs are 17,
    // the last one full, while 1080 rows would also need 17.
    uint32_t pic_width_in_ctbs() const { return (pic_width_in_luma_samples + ctb_size() - 1) >> ctb_log2_size; }
    uint32_t pic_height_in_ctbs() const { return (pic_height_in_luma_samples + ctb_size() - 1) >> ctb_log2_size; }
    uint32_t pic_size_in_ctbs() const { return pic_width_in_ctbs() * pic_height_in_ctbs(); }
    // Width of slice_segment_address: Ceil(Log2(PicSizeInCtbsY)).
    uint32_t slice_address_bits() const;
};

struct Pps {
    // As coded, one less than the size and without the last column; empty with uniform spacing.
    // Use tile_layout for the real sizes.
    std::vector<uint32_t> column_width_minus1;
    std::vector<uint32_t> row_height_minus1;
    uint8_t dependent_slice_segments_enabled_flag = 0;
    uint8_t output_flag_present_flag = 0;
    uint8_t sign_data_hiding_enabled_flag = 0;
    uint8_t cabac_init_present_flag = 0;
    uint8_t constrained_intra_pred_flag = 0;
    uint8_t transform_skip_enabled_flag = 0;
    uint8_t cu_qp_delta_enabled_flag = 0;
    uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
    uint8_t weighted_pred_flag = 0;
    uint8_t weighted_bipred_flag = 0;
    uint8_t transquant_bypass_enabled_flag = 0;
    uint8_t tiles_enabled_flag = 0;
    uint8_t entropy_coding_sync_enabled_flag = 0;
    // On by default so that a PPS without tiles yields one tile of full size.
    uint8_t uniform_spacing_flag = 1;
    uint8_t loop_filter_across_tiles_enabled_flag = 1;
    uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
    uint8_t deblocking_filter_control_present_flag = 0;
    uint8_t deblocking_filter_override_enabled_flag = 0;
    uint8_t pps_deblocking_filter_disabled_flag = 0;
    // Set only if this PPS codes its own lists, regardless of whether the SPS enables scaling.
    std::optional<HevcScalingLists> scaling_lists;
    uint8_t lists_modification_present_flag = 0;
    uint8_t slice_segment_header_extension_present_flag = 0;
    uint8_t pps_pic_parameter_set_id = 0;
    uint8_t pps_seq_parameter_set_id = 0;
    uint8_t num_extra_slice_header_bits = 0;
    uint8_t num_ref_idx_l0_default_active_minus1 = 0;
    uint8_t num_ref_idx_l1_default_active_minus1 = 0;
    int8_t init_qp_minus26 = 0;
    uint8_t diff_cu_qp_delta_depth = 0;
    int8_t pps_cb_qp_offset = 0;
    int8_t pps_cr_qp_offset = 0;
    uint8_t num_tile_columns_minus1 = 0;
    uint8_t num_tile_rows_minus1 = 0;
    int8_t pps_beta_offset_div2 = 0;
    int8_t pps_tc_offset_div2 = 0;
    // At most 4, which is a merge level of 64 samples.
    uint8_t log2_parallel_merge_level_minus2 = 0;

    struct TileLayout {
        std::vector<uint32_t> col_width;   // in CTBs
        std::vector<uint32_t> row_height;  // in CTBs
    };
    // The SPS must be the one this PPS refers to, because the sizes depend on its picture and CTB
    // dimensions. The result is computed anew on each call.
    TileLayout tile_layout(const Sps& sps) const;
};

namespace ps {

Result<Sps> parse_sps(std::span<const uint8_t> rbsp);
Result<Pps> parse_pps(std::span<const uint8_t> rbsp);
// Leaves the reader just behind the set, so the caller can go on with the next field.
Result<StRefPicSet> parse_st_ref_pic_set(BitReader& r, uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
                                         std::span<const StRefPicSet> sets);
Result<ColourDescription> parse_vui(BitReader& r, uint32_t max_sub_layers_minus1);
// Checks and skips the parameters; success only means that the reader now stands behind them.
Result<void> parse_hrd(BitReader& r, uint32_t max_sub_layers_minus1);
// Shared by both parameter sets. The caller reads the flag that says whether the data is present.
Result<HevcScalingLists> parse_scaling_list_data(BitReader& r);
// One direction of the tile layout, in CTBs.
std::vector<uint32_t> tile_sizes(bool uniform, uint32_t count, uint32_t size_in_ctbs,
                                 std::span<const uint32_t> explicit_minus1);

}  // namespace ps
}  // namespace kwz::hevc
