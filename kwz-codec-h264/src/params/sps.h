/*
 * Defines the sequence parameter set, its optional VUI and the scaling list entries shared with
 * the PPS. Member defaults matter: they are the values in force when the parser skips syntax that
 * the profile or a flag leaves out. Sizes are kept in macroblocks and map units, and the member
 * functions derive frame height and buffer size from them.
 */
#pragma once
// Sequence parameter set: the record, its parser and the size of the decoded picture buffer.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kwz-codec-h264/src/bit_reader.h"

namespace kwz::h264 {

// One entry of a parsed scaling matrix (SPS or PPS).
struct ScalingListEntry {
    // NotPresent defers to the fallback rules, whereas UseDefault is an explicit request for the
    // standard list; values is empty for both.
    enum class Kind : uint8_t { NotPresent, UseDefault, Explicit };
    Kind kind = Kind::NotPresent;
    std::vector<uint8_t> values;  // 16 or 64 values in scan order when explicit
};

struct Vui {
    std::optional<uint8_t> aspect_ratio_idc;
    uint16_t sar_width = 0;
    uint16_t sar_height = 0;
    uint8_t video_format = 5;
    bool video_full_range_flag = false;
    bool colour_description_present = false;
    // 2 means unspecified in the H.264 colour tables, so it also serves when no colour description
    // is coded.
    uint8_t colour_primaries = 2;
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coefficients = 2;
    bool timing_info_present = false;
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    bool fixed_frame_rate_flag = false;
    std::optional<uint32_t> max_num_reorder_frames;
    std::optional<uint32_t> max_dec_frame_buffering;
};

struct Sps {
    uint8_t profile_idc = 0;
    uint8_t constraint_flags = 0;  // constraint_set0_flag in the top bit
    uint8_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 1;
    bool separate_colour_plane_flag = false;
    uint32_t bit_depth_luma = 8;
    uint32_t bit_depth_chroma = 8;
    bool qpprime_y_zero_transform_bypass_flag = false;
    std::optional<std::vector<ScalingListEntry>> scaling_matrix;
    // Stored with the coded minus4 offset already added, so frame_num is this many bits wide.
    uint32_t log2_max_frame_num = 4;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb = 4;
    bool delta_pic_order_always_zero_flag = false;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    // One offset per frame of the picture order count cycle, filled only for pic_order_cnt_type 1.
    std::vector<int32_t> offset_for_ref_frame;
    uint32_t max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    uint32_t pic_width_in_mbs = 1;
    uint32_t pic_height_in_map_units = 1;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    bool direct_8x8_inference_flag = false;
    bool frame_cropping_flag = false;
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    std::optional<Vui> vui;

    // A map unit is one macroblock row in frame-only streams and two otherwise: 34 units with the
    // flag clear give 68 rows.
    uint32_t frame_height_in_mbs() const { return pic_height_in_map_units * (frame_mbs_only_flag ? 1 : 2); }
    // Frames the decoded picture buffer holds (1..16).
    uint32_t max_dpb_frames() const;
};

namespace params {

// Expects the payload after the NAL header byte, with emulation prevention already removed, as the
// term RBSP implies.
Result<Sps> parse_sps(std::span<const uint8_t> rbsp);
Result<std::vector<ScalingListEntry>> parse_scaling_lists(BitReader& r, uint32_t count);
Result<Vui> parse_vui(BitReader& r);

}  // namespace params
}  // namespace kwz::h264
