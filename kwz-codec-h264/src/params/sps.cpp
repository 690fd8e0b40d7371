/*
 * Decodes sequence parameter sets from RBSP bytes and derives the decoded picture buffer size from
 * them. parse_sps walks the syntax strictly in order with one BitReader, handing it to
 * parse_scaling_lists and parse_vui, so each helper must consume exactly its own bits or
 * everything after it is misread. Range checks come before a value is used as a size or shift.
 * Errors end the parse, except that a VUI that fails to parse is dropped and the rest of the set
 * kept.
 */
#include "kwz-codec-h264/src/params/sps.h"

#include <algorithm>

namespace kwz::h264 {
namespace {

// Profiles whose SPS codes chroma format, bit depths and scaling lists. For others parse_sps reads
// none of these, and the defaults of 4:2:0 and 8 bits stand.
bool has_chroma_syntax(uint8_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// hrd_parameters(): read and dropped.
Result<void> parse_hrd(BitReader& r) {
    uint32_t cpb_cnt_minus1;
    H264_TRY(cpb_cnt_minus1, r.read_ue());
    // The limit bounds the loop below to 32 rounds, since the count comes straight from the
    // stream.
    if (cpb_cnt_minus1 > 31) return invalid("cpb_cnt_minus1 out of range");
    H264_CHECK(r.read_bits(8));
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        H264_CHECK(r.read_ue());
        H264_CHECK(r.read_ue());
        H264_CHECK(r.read_flag());
    }
    H264_CHECK(r.read_bits(20));
    return {};
}

// Buffer capacity in macroblocks for the level. An unlisted level gets the same capacity as levels
// 51 and 52.
uint32_t max_dpb_mbs(const Sps& sps) {
    switch (sps.level_idc) {
    case 9: case 10: return 396;
    case 11: {
        // With constraint_set0_flag in the top bit, 0x10 is constraint_set3_flag. In these three
        // profiles it turns level 11 into level 1b, which has the smaller capacity.
        bool level_1b = (sps.constraint_flags & 0x10) &&
                        (sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88);
        return level_1b ? 396 : 900;
    }
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    case 60: case 61: case 62: return 696320;
    default: return 184320;
    }
}

}  // namespace

uint32_t Sps::max_dpb_frames() const {
    // The lower bound of 1 keeps the division below defined even if a dimension is zero.
    uint64_t frame_mbs = std::max<uint64_t>(1, uint64_t{pic_width_in_mbs} * frame_height_in_mbs());
    // For example, level 40 with 120x68 macroblocks gives 32768 / 8160 = 4 frames.
    uint64_t frames = std::min<uint64_t>(max_dpb_mbs(*this) / frame_mbs, 16);
    // A VUI value replaces the level result, even when it is larger; the clamp below still caps it
    // at 16.
    if (vui && vui->max_dec_frame_buffering) frames = *vui->max_dec_frame_buffering;
    // The buffer must hold the reference frames, so they set the lower limit: a VUI value of 0
    // with max_num_ref_frames 4 gives 4. Capping the limit at 16 keeps the clamp bounds in order.
    uint64_t low = std::max<uint32_t>(max_num_ref_frames, 1);
    return static_cast<uint32_t>(std::clamp<uint64_t>(frames, std::min<uint64_t>(low, 16), 16));
}

namespace params {

// Reads count lists, the first six with 16 values and the others with 64. A list whose flag is 0
// stays NotPresent and is filled in later by resolve_lists.
Result<std::vector<ScalingListEntry>> parse_scaling_lists(BitReader& r, uint32_t count) {
    std::vector<ScalingListEntry> lists(count);
    for (uint32_t i = 0; i < count; ++i) {
        bool present;
        H264_TRY(present, r.read_flag());
        if (!present) continue;
        size_t size = i < 6 ? 16 : 64;
        ScalingListEntry& e = lists[i];
        int last = 8, next = 8;
        for (size_t j = 0; j < size; ++j) {
            if (next != 0) {
                int32_t delta;
                H264_TRY(delta, r.read_se());
                if (delta < -128 || delta > 127) return invalid("delta_scale out of range");
                // Adding 256 keeps the operand of the remainder positive for negative deltas: last
                // 8 and delta -10 give 254.
                next = (last + delta + 256) % 256;
                // A zero at the first position selects the default list: the start value 8 with
                // delta -8 gives 0.
                if (j == 0 && next == 0) {
                    e.kind = ScalingListEntry::Kind::UseDefault;
                    break;
                }
            }
            // A later zero ends the coded deltas, and the last value repeats to the end of the
            // list. After 16, a delta of -16 fills the remaining positions with 16 without reading
            // more bits.
            int value = next == 0 ? last : next;
            e.values.push_back(static_cast<uint8_t>(value));
            last = value;
        }
        if (e.kind != ScalingListEntry::Kind::UseDefault) e.kind = ScalingListEntry::Kind::Explicit;
        else e.values.clear();
    }
    return lists;
}

Result<Vui> parse_vui(BitReader& r) {
    Vui v;
    bool flag;
    H264_TRY(flag, r.read_flag());
    if (flag) {
        uint32_t idc;
        H264_TRY(idc, r.read_bits(8));
        v.aspect_ratio_idc = static_cast<uint8_t>(idc);
        // 255 is Extended_SAR, the one code followed by an explicit width and height.
        if (idc == 255) {
            H264_TRY(v.sar_width, r.read_bits(16));
            H264_TRY(v.sar_height, r.read_bits(16));
        }
    }
    H264_TRY(flag, r.read_flag());
    if (flag) H264_CHECK(r.read_flag());
    H264_TRY(flag, r.read_flag());
    if (flag) {
        H264_TRY(v.video_format, r.read_bits(3));
        H264_TRY(v.video_full_range_flag, r.read_flag());
        H264_TRY(v.colour_description_present, r.read_flag());
        if (v.colour_description_present) {
            H264_TRY(v.colour_primaries, r.read_bits(8));
            H264_TRY(v.transfer_characteristics, r.read_bits(8));
            H264_TRY(v.matrix_coefficients, r.read_bits(8));
        }
    }
    H264_TRY(flag, r.read_flag());
    if (flag) {
        H264_CHECK(r.read_ue());
        H264_CHECK(r.read_ue());
    }
    H264_TRY(v.timing_info_present, r.read_flag());
    if (v.timing_info_present) {
        H264_TRY(v.num_units_in_tick, r.read_bits(32));
        H264_TRY(v.time_scale, r.read_bits(32));
        H264_TRY(v.fixed_frame_rate_flag, r.read_flag());
    }
    bool nal_hrd, vcl_hrd;
    H264_TRY(nal_hrd, r.read_flag());
    // The HRD contents are not kept, but they must be read to reach the buffering limits at the
    // end of the VUI.
    if (nal_hrd) H264_CHECK(parse_hrd(r));
    H264_TRY(vcl_hrd, r.read_flag());
    if (vcl_hrd) H264_CHECK(parse_hrd(r));
    // low_delay_hrd_flag is coded once, and only if at least one HRD was present.
    if (nal_hrd || vcl_hrd) H264_CHECK(r.read_flag());
    H264_CHECK(r.read_flag());  // pic_struct_present_flag
    H264_TRY(flag, r.read_flag());
    if (flag) {
        H264_CHECK(r.read_flag());
        // Four limits on picture size, macroblock size and motion vector range are skipped to
        // reach the two that are kept.
        for (int i = 0; i < 4; ++i) H264_CHECK(r.read_ue());
        uint32_t reorder, buffering;
        H264_TRY(reorder, r.read_ue());
        H264_TRY(buffering, r.read_ue());
        // Both stay empty when this section is absent, so that max_dpb_frames can tell an unset
        // limit from a coded 0.
        v.max_num_reorder_frames = reorder;
        v.max_dec_frame_buffering = buffering;
    }
    return v;
}

Result<Sps> parse_sps(std::span<const uint8_t> rbsp) {
    // Profile, constraint flags and level are taken as whole bytes, so the data must start just
    // after the NAL header. The reader then skips these 24 bits.
    if (rbsp.size() < 3) return end_of_data();
    Sps s;
    s.profile_idc = rbsp[0];
    s.constraint_flags = rbsp[1];
    s.level_idc = rbsp[2];
    BitReader r(rbsp);
    r.seek(24);
    H264_TRY(s.seq_parameter_set_id, r.read_ue());
    if (s.seq_parameter_set_id >= 32) return invalid("seq_parameter_set_id out of range");
    if (has_chroma_syntax(s.profile_idc)) {
        H264_TRY(s.chroma_format_idc, r.read_ue());
        if (s.chroma_format_idc >= 4) return invalid("chroma_format_idc out of range");
        if (s.chroma_format_idc == 3) H264_TRY(s.separate_colour_plane_flag, r.read_flag());
        uint32_t luma, chroma;
        H264_TRY(luma, r.read_ue());
        H264_TRY(chroma, r.read_ue());
        // Coded offsets 0..6 give depths of 8..14 bits.
        if (luma >= 7 || chroma >= 7) return invalid("bit depth out of range");
        s.bit_depth_luma = luma + 8;
        s.bit_depth_chroma = chroma + 8;
        H264_TRY(s.qpprime_y_zero_transform_bypass_flag, r.read_flag());
        bool matrix;
        H264_TRY(matrix, r.read_flag());
        if (matrix) H264_TRY(s.scaling_matrix, parse_scaling_lists(r, s.chroma_format_idc == 3 ? 12 : 8));
    }
    uint32_t v;
    H264_TRY(v, r.read_ue());
    // The accepted 0..12 gives a frame_num width of 4..16 bits.
    if (v >= 13) return invalid("log2_max_frame_num_minus4 out of range");
    s.log2_max_frame_num = v + 4;
    H264_TRY(s.pic_order_cnt_type, r.read_ue());
    if (s.pic_order_cnt_type == 0) {
        H264_TRY(v, r.read_ue());
        if (v > 12) return invalid("log2_max_pic_order_cnt_lsb_minus4 out of range");
        s.log2_max_pic_order_cnt_lsb = v + 4;
    } else if (s.pic_order_cnt_type == 1) {
        H264_TRY(s.delta_pic_order_always_zero_flag, r.read_flag());
        H264_TRY(s.offset_for_non_ref_pic, r.read_se());
        H264_TRY(s.offset_for_top_to_bottom_field, r.read_se());
        H264_TRY(v, r.read_ue());
        // Checked before the resize, so the stream cannot request more than 255 offsets.
        if (v >= 256) return invalid("num_ref_frames_in_pic_order_cnt_cycle out of range");
        s.offset_for_ref_frame.resize(v);
        for (auto& o : s.offset_for_ref_frame) H264_TRY(o, r.read_se());
    } else if (s.pic_order_cnt_type != 2) {
        return invalid("pic_order_cnt_type out of range");
    }
    H264_TRY(s.max_num_ref_frames, r.read_ue());
    if (s.max_num_ref_frames > 16) return invalid("max_num_ref_frames out of range");
    H264_TRY(s.gaps_in_frame_num_value_allowed_flag, r.read_flag());
    uint32_t w, h;
    H264_TRY(w, r.read_ue());
    H264_TRY(h, r.read_ue());
    // Widening before the increment matters: a coded 0xFFFFFFFF would wrap to 0 in 32 bits and
    // pass the limits below.
    uint64_t width = uint64_t{w} + 1, height = uint64_t{h} + 1;
    // The area limit is 139264, so 1024x136 is accepted and 1024x137 refused.
    if (width > 1024 || height > 1024 || width * height > 0x22000) return unsupported("picture too large");
    s.pic_width_in_mbs = static_cast<uint32_t>(width);
    s.pic_height_in_map_units = static_cast<uint32_t>(height);
    H264_TRY(s.frame_mbs_only_flag, r.read_flag());
    if (!s.frame_mbs_only_flag) H264_TRY(s.mb_adaptive_frame_field_flag, r.read_flag());
    H264_TRY(s.direct_8x8_inference_flag, r.read_flag());
    H264_TRY(s.frame_cropping_flag, r.read_flag());
    if (s.frame_cropping_flag) {
        H264_TRY(s.crop_left, r.read_ue());
        H264_TRY(s.crop_right, r.read_ue());
        H264_TRY(s.crop_top, r.read_ue());
        H264_TRY(s.crop_bottom, r.read_ue());
    }
    bool vui_present;
    H264_TRY(vui_present, r.read_flag());
    if (vui_present) {
        // The result is tested by hand instead of through H264_TRY, so a VUI error does not reject
        // the whole SPS.
        auto vui = parse_vui(r);
        if (vui) s.vui = *vui;
    }
    return s;
}

}  // namespace params
}  // namespace kwz::h264
