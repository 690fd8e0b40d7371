/*
 * Parses picture parameter sets and files both kinds of parameter set by id. parse_pps only reads
 * the tables, and a parsed set becomes visible to find_pps once it is passed to store_pps. Storing
 * puts a new immutable object in the slot, so holders of the previous shared_ptr keep a valid,
 * unchanged set.
 */
#include "kwz-codec-h264/src/params/pps.h"

namespace kwz::h264 {

void ParamSetTables::store_sps(Sps s) {
    // The id is read before the move below empties the source. Growing the table leaves null
    // entries in the gaps, which find_sps returns as not found; parse_sps keeps ids below 32.
    uint32_t id = s.seq_parameter_set_id;
    if (sps.size() <= id) sps.resize(id + 1);
    sps[id] = std::make_shared<const Sps>(std::move(s));
}

void ParamSetTables::store_pps(Pps p) {
    uint32_t id = p.pic_parameter_set_id;
    if (pps.size() <= id) pps.resize(id + 1);
    pps[id] = std::make_shared<const Pps>(std::move(p));
}

namespace params {

Result<Pps> parse_pps(std::span<const uint8_t> rbsp, const ParamSetTables& tables) {
    uint64_t stop = rbsp_stop_bit_position(rbsp);
    BitReader r(rbsp);
    Pps p;
    H264_TRY(p.pic_parameter_set_id, r.read_ue());
    H264_TRY(p.seq_parameter_set_id, r.read_ue());
    if (p.pic_parameter_set_id > 255 || p.seq_parameter_set_id > 31) return invalid("parameter set id out of range");
    H264_TRY(p.entropy_coding_mode_flag, r.read_flag());
    H264_TRY(p.bottom_field_pic_order_in_frame_present_flag, r.read_flag());
    uint32_t groups;
    H264_TRY(groups, r.read_ue());
    if (groups != 0) {
        p.num_slice_groups = groups + 1;  // refused per slice; the rest keeps its defaults
        return p;
    }
    uint32_t l0, l1;
    H264_TRY(l0, r.read_ue());
    H264_TRY(l1, r.read_ue());
    if (l0 > 31 || l1 > 31) return invalid("num_ref_idx_default out of range");
    p.num_ref_idx_l0_default_active = l0 + 1;
    p.num_ref_idx_l1_default_active = l1 + 1;
    H264_TRY(p.weighted_pred_flag, r.read_flag());
    H264_TRY(p.weighted_bipred_idc, r.read_bits(2));
    int32_t v;
    H264_TRY(v, r.read_se());
    if (v < -26 || v > 25) return invalid("pic_init_qp out of range");
    // The coded value is relative to 26, so the accepted -26..25 maps to 0..51.
    p.pic_init_qp = static_cast<uint32_t>(26 + v);
    H264_TRY(v, r.read_se());
    p.pic_init_qs = 26 + v;
    H264_TRY(p.chroma_qp_index_offset, r.read_se());
    if (p.chroma_qp_index_offset < -12 || p.chroma_qp_index_offset > 12) return invalid("chroma_qp_index_offset out of range");
    // The second offset is coded only in the optional tail, so the first one must be copied before
    // the early return below.
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
    H264_TRY(p.deblocking_filter_control_present_flag, r.read_flag());
    H264_TRY(p.constrained_intra_pred_flag, r.read_flag());
    H264_TRY(p.redundant_pic_cnt_present_flag, r.read_flag());
    // The tail has no presence flag: reaching the stop bit is the only sign that it is absent.
    if (r.pos() >= stop) return p;
    H264_TRY(p.transform_8x8_mode_flag, r.read_flag());
    bool matrix;
    H264_TRY(matrix, r.read_flag());
    if (matrix) {
        auto sps = tables.find_sps(p.seq_parameter_set_id);
        // With 8x8 transforms on, 4:4:4 carries six 8x8 lists (12 in total) and other formats two
        // (8 in total). The SPS must already be stored for 4:4:4 to be recognised here.
        uint32_t k = sps && sps->chroma_format_idc == 3 ? 6 : 2;
        H264_TRY(p.scaling_matrix, parse_scaling_lists(r, 6 + (p.transform_8x8_mode_flag ? k : 0)));
    }
    H264_TRY(p.second_chroma_qp_index_offset, r.read_se());
    if (p.second_chroma_qp_index_offset < -12 || p.second_chroma_qp_index_offset > 12)
        return invalid("second_chroma_qp_index_offset out of range");
    return p;
}

}  // namespace params
}  // namespace kwz::h264
