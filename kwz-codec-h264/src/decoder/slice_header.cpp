/*
 * Parses a slice header from the bitstream and decides whether two headers belong to different
 * pictures. Parsing first finds the PPS named by the slice and through it the SPS, since these
 * settle which later fields exist and how wide they are. Helpers for list modification, prediction
 * weights and reference marking share one reader and take over at its current position, so the
 * order of calls is the bitstream order. The first failed read or range check ends the parse with
 * an error. The final bit position is kept in the header, as slice data decoding starts from it.
 */
#include "kwz-codec-h264/src/decoder/slice_header.h"

namespace kwz::h264 {

// Compares two slice headers field by field, and one relevant difference is enough. The order of a
// and b does not matter. poc_type selects which picture order count fields take part.
bool SliceHeader::starts_new_picture(const SliceHeader& a, const SliceHeader& b, uint32_t poc_type) {
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
        a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag)
        return true;
    // Different nonzero values may occur within one picture, so 1 against 2 is no boundary here,
    // while 0 against 2 is.
    if (a.nal_ref_idc != b.nal_ref_idc && (a.nal_ref_idc == 0 || b.nal_ref_idc == 0)) return true;
    if (poc_type == 0 && (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
                          a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (poc_type == 1 && (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
                          a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    if (a.idr_pic_flag != b.idr_pic_flag) return true;
    // The id has a meaning only for IDR slices. It separates two IDR pictures in a row, whose
    // frame_num values are equal.
    return a.idr_pic_flag && b.idr_pic_flag && a.idr_pic_id != b.idr_pic_id;
}

namespace slice {
namespace {

// An empty optional means the list keeps its initial order. Otherwise the operations are returned
// in coded order, which matters because they are applied one after another.
Result<std::optional<RefPicListModification>> parse_modification(BitReader& r) {
    bool flag;
    H264_TRY(flag, r.read_flag());
    if (!flag) return std::optional<RefPicListModification>{};
    RefPicListModification m;
    for (;;) {
        uint32_t idc;
        H264_TRY(idc, r.read_ue());
        // The value 3 ends the list and has no operand, so it must be tested before the next read.
        if (idc == 3) break;
        if (idc > 3) return invalid("modification_of_pic_nums_idc out of range");
        uint32_t value;
        H264_TRY(value, r.read_ue());
        // Bounds what a damaged stream can make the vector hold: 66 operations are accepted and
        // the next one fails, while the terminator does not count.
        if (m.ops.size() == 66) return invalid("too many reference list modifications");
        m.ops.push_back({idc, value});
    }
    return std::optional<RefPicListModification>{std::move(m)};
}

Result<DecRefPicMarking> parse_marking(BitReader& r, bool idr) {
    DecRefPicMarking m;
    // IDR slices carry just two flags. For other slices a clear adaptive flag leaves the operation
    // list empty, which selects sliding window marking.
    if (idr) {
        H264_TRY(m.no_output_of_prior_pics_flag, r.read_flag());
        H264_TRY(m.long_term_reference_flag, r.read_flag());
        return m;
    }
    H264_TRY(m.adaptive_ref_pic_marking_mode_flag, r.read_flag());
    if (!m.adaptive_ref_pic_marking_mode_flag) return m;
    for (;;) {
        MmcoOp op;
        H264_TRY(op.op, r.read_ue());
        if (op.op == 0) break;
        if (op.op > 6) return invalid("memory_management_control_operation out of range");
        // The operand count depends on the operation: 5 has none, 3 has two and the others have
        // one. Reading a wrong number would shift every field after it.
        if (op.op != 5) H264_TRY(op.a, r.read_ue());
        if (op.op == 3) H264_TRY(op.b, r.read_ue());
        if (m.ops.size() == 66) return invalid("too many memory management operations");
        m.ops.push_back(op);
    }
    return m;
}

// Writes both outputs before checking them, so on an error they may hold values out of range; the
// callers then give up the whole table.
Result<void> read_weight(BitReader& r, int32_t& weight, int32_t& offset, const char* message) {
    H264_TRY(weight, r.read_se());
    H264_TRY(offset, r.read_se());
    if (weight < -128 || weight > 127 || offset < -128 || offset > 127) return invalid(message);
    return {};
}

}  // namespace

// Needs the slice type and the active reference counts in `h`, so those must have been parsed
// before the call.
Result<PredWeightTable> parse_pred_weight_table(BitReader& r, uint32_t chroma_format_idc, bool separate_colour_plane,
                                                const SliceHeader& h) {
    PredWeightTable t;
    // Monochrome and separately coded colour planes have no chroma weights in the stream.
    bool chroma = chroma_format_idc != 0 && !separate_colour_plane;
    H264_TRY(t.luma_log2_weight_denom, r.read_ue());
    if (chroma) H264_TRY(t.chroma_log2_weight_denom, r.read_ue());
    // Must come before the shifts below, which would be undefined for a large exponent.
    if (t.luma_log2_weight_denom > 7 || t.chroma_log2_weight_denom > 7) return invalid("log2_weight_denom out of range");
    for (int list = 0; list < (h.slice_type == kSliceB ? 2 : 1); ++list) {
        auto& entries = list == 0 ? t.l0 : t.l1;
        uint32_t count = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        for (uint32_t i = 0; i < count; ++i) {
            WeightEntry e;
            // Entries without explicit weights get a factor of one: a denominator exponent of 5
            // gives 32. With exponent 7 this is 128, above the limit for coded weights, so the
            // range check applies only to values that were read.
            e.luma_weight = 1 << t.luma_log2_weight_denom;
            e.cb_weight = e.cr_weight = 1 << t.chroma_log2_weight_denom;
            H264_TRY(e.luma_weight_flag, r.read_flag());
            if (e.luma_weight_flag) H264_CHECK(read_weight(r, e.luma_weight, e.luma_offset, "luma weight out of range"));
            if (chroma) {
                H264_TRY(e.chroma_weight_flag, r.read_flag());
                if (e.chroma_weight_flag) {
                    H264_CHECK(read_weight(r, e.cb_weight, e.cb_offset, "chroma weight out of range"));
                    H264_CHECK(read_weight(r, e.cr_weight, e.cr_offset, "chroma weight out of range"));
                }
            }
            entries.push_back(e);
        }
    }
    return t;
}

Result<SliceHeader> parse_header(std::span<const uint8_t> rbsp, uint8_t nal_unit_type, uint8_t nal_ref_idc,
                                 const ParamSetTables& tables) {
    BitReader r(rbsp);
    SliceHeader h;
    h.idr_pic_flag = nal_unit_type == 5;
    h.nal_ref_idc = nal_ref_idc;
    H264_TRY(h.first_mb_in_slice, r.read_ue());
    uint32_t type;
    H264_TRY(type, r.read_ue());
    if (type >= 10) return invalid("slice_type out of range");
    // Types 5 to 9 repeat 0 to 4 and add the promise that all slices of the picture share the
    // type: 7 becomes type 2 with slice_type_fixed set.
    h.slice_type = static_cast<uint8_t>(type % 5);
    h.slice_type_fixed = type >= 5;
    H264_TRY(h.pic_parameter_set_id, r.read_ue());
    // The parameter sets are kept in the header, so slice data decoding uses the same ones even
    // though it runs later.
    h.pps = tables.find_pps(h.pic_parameter_set_id);
    if (!h.pps) return invalid("slice refers to a missing PPS");
    h.sps = tables.find_sps(h.pps->seq_parameter_set_id);
    if (!h.sps) return invalid("slice refers to a missing SPS");
    const Sps& sps = *h.sps;
    const Pps& pps = *h.pps;
    if (sps.separate_colour_plane_flag) H264_TRY(h.colour_plane_id, r.read_bits(2));
    H264_TRY(h.frame_num, r.read_bits(sps.log2_max_frame_num));
    if (!sps.frame_mbs_only_flag) {
        H264_TRY(h.field_pic_flag, r.read_flag());
        if (h.field_pic_flag) H264_TRY(h.bottom_field_flag, r.read_flag());
    }
    if (h.idr_pic_flag) H264_TRY(h.idr_pic_id, r.read_ue());
    // A second order count delta is present only for frames, because a field slice describes a
    // single field.
    bool bottom_delta = pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
    if (sps.pic_order_cnt_type == 0) {
        H264_TRY(h.pic_order_cnt_lsb, r.read_bits(sps.log2_max_pic_order_cnt_lsb));
        if (bottom_delta) H264_TRY(h.delta_pic_order_cnt_bottom, r.read_se());
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        H264_TRY(h.delta_pic_order_cnt[0], r.read_se());
        if (bottom_delta) H264_TRY(h.delta_pic_order_cnt[1], r.read_se());
    }
    if (pps.redundant_pic_cnt_present_flag) H264_TRY(h.redundant_pic_cnt, r.read_ue());
    bool is_b = h.slice_type == kSliceB;
    bool inter = h.slice_type == kSliceP || h.slice_type == kSliceSP || is_b;
    if (is_b) H264_TRY(h.direct_spatial_mv_pred_flag, r.read_flag());
    if (inter) {
        // The PPS defaults hold unless the slice overrides them. The override is coded as count
        // minus one, so a read value of 2 means 3 entries.
        h.num_ref_idx_l0_active = pps.num_ref_idx_l0_default_active;
        if (is_b) h.num_ref_idx_l1_active = pps.num_ref_idx_l1_default_active;
        H264_TRY(h.num_ref_idx_active_override_flag, r.read_flag());
        if (h.num_ref_idx_active_override_flag) {
            uint32_t v;
            H264_TRY(v, r.read_ue());
            h.num_ref_idx_l0_active = v + 1;
            if (is_b) {
                H264_TRY(v, r.read_ue());
                h.num_ref_idx_l1_active = v + 1;
            }
        }
        // Field decoding doubles the limit because each reference frame offers two fields.
        uint32_t limit = h.field_pic_flag ? 32 : 16;
        if (h.num_ref_idx_l0_active > limit || h.num_ref_idx_l1_active > limit)
            return invalid("num_ref_idx_active out of range");
        H264_TRY(h.modification[0], parse_modification(r));
        if (is_b) H264_TRY(h.modification[1], parse_modification(r));
    }
    // Explicit weights only: a weighted_bipred_idc of 2 derives its weights instead and puts no
    // table in the stream.
    if ((pps.weighted_pred_flag && (h.slice_type == kSliceP || h.slice_type == kSliceSP)) ||
        (pps.weighted_bipred_idc == 1 && is_b))
        H264_TRY(h.pred_weight_table, parse_pred_weight_table(r, sps.chroma_format_idc, sps.separate_colour_plane_flag, h));
    if (nal_ref_idc != 0) H264_TRY(h.dec_ref_pic_marking, parse_marking(r, h.idr_pic_flag));
    if (pps.entropy_coding_mode_flag && h.slice_type != kSliceI && h.slice_type != kSliceSI) {
        H264_TRY(h.cabac_init_idc, r.read_ue());
        // Slice data decoding uses this value plus one as a context table column, so the bound
        // protects that lookup.
        if (h.cabac_init_idc > 2) return invalid("cabac_init_idc out of range");
    }
    H264_TRY(h.slice_qp_delta, r.read_se());
    // Summed in 64 bits so that an extreme delta cannot overflow before the check. An initial QP
    // of 26 with a delta of -30 gives -4 and is rejected.
    int64_t qp = int64_t{pps.pic_init_qp} + h.slice_qp_delta;
    if (qp < 0 || qp > 51) return invalid("slice QP out of range");
    if (h.slice_type == kSliceSP) H264_TRY(h.sp_for_switch_flag, r.read_flag());
    if (h.slice_type == kSliceSP || h.slice_type == kSliceSI) H264_TRY(h.slice_qs_delta, r.read_se());
    if (pps.deblocking_filter_control_present_flag) {
        H264_TRY(h.disable_deblocking_filter_idc, r.read_ue());
        if (h.disable_deblocking_filter_idc > 2) return invalid("disable_deblocking_filter_idc out of range");
        // The value 1 switches the filter off, and the two offsets are then absent. They are
        // stored halved, so -6..6 stands for -12..12.
        if (h.disable_deblocking_filter_idc != 1) {
            H264_TRY(h.slice_alpha_c0_offset_div2, r.read_se());
            H264_TRY(h.slice_beta_offset_div2, r.read_se());
            if (h.slice_alpha_c0_offset_div2 < -6 || h.slice_alpha_c0_offset_div2 > 6 ||
                h.slice_beta_offset_div2 < -6 || h.slice_beta_offset_div2 > 6)
                return invalid("deblocking offset out of range");
        }
    }
    // With slice groups the macroblocks of a slice need not be consecutive, while the slice data
    // loops step the address by one.
    if (pps.num_slice_groups > 1) return unsupported("slice groups (FMO)");
    h.header_bits = r.pos();
    // Catches a header that ended beyond the available data before its position is used as the
    // start of slice data.
    if (h.header_bits > r.bit_len()) return end_of_data();
    return h;
}

}  // namespace slice
}  // namespace kwz::h264
