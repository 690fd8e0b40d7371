/*
 * Turns the header of one HEVC slice segment NAL unit into a SliceSegmentHeader and works out
 * where its slice data starts. parse_slice_nal strips the emulation prevention bytes, reads the
 * leading fields, resolves the parameter sets through the caller's lookup, then either copies the
 * previous header for a dependent segment or runs parse_header_body. The steps share one
 * BitReader, so reading a field that isn't coded would shift everything after it. Later fields
 * also depend on earlier ones: the reference counts need the picture sets, and the weight table
 * needs the counts.
 */
#include "kwz-codec-hevc/src/slice.h"

#include <algorithm>
#include <bit>

namespace kwz::hevc {

namespace {

// Width in bits of an index below n: 5 values give bit_width(4) = 3, and 4 values give 2. The test
// for n <= 1 keeps n - 1 from wrapping when n is zero.
uint32_t ceil_log2(uint32_t n) { return n <= 1 ? 0 : uint32_t(std::bit_width(n - 1)); }

// Entries picked from the SPS candidates come first, then those coded in the slice itself. A read
// past the end is noticed by the check after the loop, which the count limit keeps short.
Result<void> parse_long_term(BitReader& r, const Sps& sps, SliceSegmentHeader& h) {
    const uint32_t num_candidates = uint32_t(sps.lt_ref_pic_sps.size());
    const uint32_t num_sps = num_candidates > 0 ? r.read_ue() : 0;
    const uint32_t num_pics = r.read_ue();
    // Adding in 64 bits keeps a huge num_pics from wrapping around and slipping under the limit of
    // 32 entries.
    if (num_sps > num_candidates || uint64_t(num_sps) + num_pics > 32) return r.fail("long-term picture counts");
    for (uint32_t i = 0; i < num_sps + num_pics; ++i) {
        LongTermEntry e;
        if (i < num_sps) {
            // The width can express more than the valid indices: 3 candidates need 2 bits, so a
            // coded 3 is possible and must be rejected before it is used as an index.
            const uint32_t idx = r.read_bits(ceil_log2(num_candidates));
            if (idx >= num_candidates) return r.fail("lt_idx_sps");
            e.poc_lsb_lt = sps.lt_ref_pic_sps[idx].poc_lsb;
            e.used_by_curr_pic_lt_flag = sps.lt_ref_pic_sps[idx].used_by_curr;
        } else {
            e.poc_lsb_lt = r.read_bits(sps.log2_max_poc_lsb());
            e.used_by_curr_pic_lt_flag = r.read_flag();
        }
        e.delta_poc_msb_present_flag = r.read_flag();
        e.delta_poc_msb_cycle_lt = e.delta_poc_msb_present_flag ? r.read_ue() : 0;
        // MSB cycles are coded as differences from the previous entry, so coded 1, 2, 1 become 1,
        // 3, 4. The sum restarts at i == num_sps because the SPS entries and the slice-coded
        // entries are separate chains.
        if (i != 0 && i != num_sps) e.delta_poc_msb_cycle_lt += h.long_term.back().delta_poc_msb_cycle_lt;
        h.long_term.push_back(e);
    }
    if (r.failed()) return r.error();
    return {};
}

// Reads the fields that only P and B slices have. The reference picture sets must already be in h,
// since num_pic_total_curr counts them.
Result<void> parse_inter_fields(BitReader& r, const Pps& pps, SliceSegmentHeader& h) {
    const bool is_b = h.slice_type == SliceB;
    uint32_t n0 = pps.num_ref_idx_l0_default_active_minus1 + 1u;
    uint32_t n1 = is_b ? pps.num_ref_idx_l1_default_active_minus1 + 1u : 0;
    // The flag replaces the PPS default counts for this slice. List 1 has a coded count only in B
    // slices and stays at 0 for P.
    if (r.read_flag()) {
        n0 = r.read_ue() + 1;
        if (is_b) n1 = r.read_ue() + 1;
    }
    if (n0 == 0 || n0 >= 16 || n1 >= 16) return r.fail("num_ref_idx_active");
    h.num_ref_idx_active[0] = uint8_t(n0);
    h.num_ref_idx_active[1] = uint8_t(n1);
    // An IDR slice carries no reference picture sets, so its total is 0 and a P or B slice there
    // is rejected here.
    const uint32_t total = h.num_pic_total_curr();
    if (total == 0) return r.fail("a P or B slice with no reference pictures");
    if (pps.lists_modification_present_flag && total > 1) {
        for (int list = 0; list < (is_b ? 2 : 1); ++list) {
            // A list without its flag leaves the optional empty, which keeps "not modified"
            // distinct from a list of coded entries.
            if (!r.read_flag()) continue;
            std::vector<uint32_t> entries;
            for (uint32_t i = 0; i < h.num_ref_idx_active[list]; ++i) {
                const uint32_t e = r.read_bits(ceil_log2(total));
                if (e >= total) return r.fail("list_entry");
                entries.push_back(e);
            }
            (list == 0 ? h.list_entry_l0 : h.list_entry_l1) = std::move(entries);
        }
    }
    if (is_b) h.mvd_l1_zero_flag = r.read_flag();
    if (pps.cabac_init_present_flag) h.cabac_init_flag = r.read_flag();
    if (h.slice_temporal_mvp_enabled_flag) {
        if (is_b) h.collocated_from_l0_flag = r.read_flag();
        // collocated_from_l0_flag defaults to 1, so a P slice, which doesn't code it, picks from
        // list 0. With a single reference the index isn't coded and stays 0.
        const uint32_t count = h.num_ref_idx_active[h.collocated_from_l0_flag ? 0 : 1];
        if (count > 1) {
            const uint32_t idx = r.read_ue();
            if (idx >= count) return r.fail("collocated_ref_idx");
            h.collocated_ref_idx = uint8_t(idx);
        }
    }
    if ((h.slice_type == SliceP && pps.weighted_pred_flag) || (is_b && pps.weighted_bipred_flag)) {
        auto table = slice::parse_pred_weight_table(r, h);
        if (!table) return std::unexpected(table.error());
        h.pred_weight = std::move(*table);
    }
    // The value is subtracted from five, so the accepted range 0 to 4 stands for 5 down to 1 merge
    // candidates.
    const uint32_t five_minus = r.read_ue();
    if (five_minus > 4) return r.fail("five_minus_max_num_merge_cand");
    h.five_minus_max_num_merge_cand = uint8_t(five_minus);
    if (r.failed()) return r.error();
    return {};
}

// Reads the part of the header that a dependent segment inherits instead of coding. It expects h
// to hold its defaults, because fields absent from the bitstream are mostly left untouched.
Result<void> parse_header_body(BitReader& r, const Pps& pps, const Sps& sps, SliceSegmentHeader& h) {
    r.skip_bits(pps.num_extra_slice_header_bits);
    const uint32_t type = r.read_ue();
    if (type > 2) return r.fail("slice_type");
    h.slice_type = uint8_t(type);
    h.pic_output_flag = pps.output_flag_present_flag ? r.read_flag() : 1;
    // IDR pictures code neither an order count nor reference sets, so slice_pic_order_cnt_lsb
    // stays 0 and long_term stays empty.
    if (!nal_type::is_idr(h.nal_unit_type)) {
        h.slice_pic_order_cnt_lsb = r.read_bits(sps.log2_max_poc_lsb());
        h.short_term_ref_pic_set_sps_flag = r.read_flag();
        const uint32_t num_sets = uint32_t(sps.st_ref_pic_sets.size());
        if (h.short_term_ref_pic_set_sps_flag) {
            if (num_sets == 0) return r.fail("slice uses an SPS short-term RPS but the SPS has none");
            // The index is coded only when there is a choice, so with one set it is 0 without
            // reading anything.
            const uint32_t idx = num_sets >= 2 ? r.read_bits(ceil_log2(num_sets)) : 0;
            if (idx >= num_sets) return r.fail("short_term_ref_pic_set_idx");
            h.st_rps = sps.st_ref_pic_sets[idx];
        } else {
            // A set coded in the slice takes the index num_sets, one past the last SPS set, and
            // the SPS sets are passed along for it to refer to.
            auto set = ps::parse_st_ref_pic_set(r, num_sets, num_sets, sps.st_ref_pic_sets);
            if (!set) return std::unexpected(set.error());
            h.st_rps = std::move(*set);
        }
        if (sps.long_term_ref_pics_present_flag)
            if (auto e = parse_long_term(r, sps, h); !e) return e;
        if (sps.sps_temporal_mvp_enabled_flag) h.slice_temporal_mvp_enabled_flag = r.read_flag();
    }
    if (sps.sample_adaptive_offset_enabled_flag) {
        h.slice_sao_luma_flag = r.read_flag();
        h.slice_sao_chroma_flag = r.read_flag();
    }
    if (h.slice_type != SliceI)
        if (auto e = parse_inter_fields(r, pps, h); !e) return e;
    h.slice_qp_delta = int8_t(r.read_se());
    if (pps.pps_slice_chroma_qp_offsets_present_flag) {
        h.slice_cb_qp_offset = int8_t(r.read_se());
        h.slice_cr_qp_offset = int8_t(r.read_se());
    }
    // The PPS values apply unless the slice overrides them. The override flag is itself coded only
    // when the PPS enables it, which the short-circuit below respects. If the override disables
    // the filter, no offsets follow.
    h.slice_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
    h.slice_beta_offset_div2 = pps.pps_beta_offset_div2;
    h.slice_tc_offset_div2 = pps.pps_tc_offset_div2;
    if (pps.deblocking_filter_override_enabled_flag && r.read_flag()) {
        h.slice_deblocking_filter_disabled_flag = r.read_flag();
        if (!h.slice_deblocking_filter_disabled_flag) {
            h.slice_beta_offset_div2 = int8_t(r.read_se());
            h.slice_tc_offset_div2 = int8_t(r.read_se());
        }
    }
    h.slice_loop_filter_across_slices_enabled_flag = pps.pps_loop_filter_across_slices_enabled_flag;
    // The bit is present only if the PPS allows filtering across slices and SAO or deblocking is
    // active in this slice. This test must therefore follow the SAO and deblocking fields.
    if (pps.pps_loop_filter_across_slices_enabled_flag &&
        (h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !h.slice_deblocking_filter_disabled_flag))
        h.slice_loop_filter_across_slices_enabled_flag = r.read_flag();
    if (r.failed()) return r.error();
    return {};
}

// Runs for dependent segments too, since entry points and the header extension belong to each
// segment.
Result<void> parse_entry_points(BitReader& r, const Pps& pps, SliceSegmentHeader& h) {
    if (pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) {
        const uint32_t count = r.read_ue();
        // Bounds the loop and the memory for the offsets before anything is stored.
        if (count > 4096) return r.fail("num_entry_point_offsets");
        if (count > 0) {
            const uint32_t len_minus1 = r.read_ue();
            if (len_minus1 > 31) return r.fail("offset_len_minus1");
            // Offsets can be 32 bits wide, so the value is widened before adding 1: 0xffffffff
            // becomes 0x100000000 instead of 0.
            for (uint32_t i = 0; i < count; ++i) h.entry_points.push_back(uint64_t(r.read_bits(len_minus1 + 1)) + 1);
        }
    }
    // The extension length is in bytes, and its contents are skipped unread. The alignment after
    // it puts the reader on the first byte of slice data, so position() / 8 is exact in the
    // caller.
    if (pps.slice_segment_header_extension_present_flag) r.skip_bits(uint64_t(r.read_ue()) * 8);
    r.byte_alignment();
    if (r.failed()) return r.error();
    return {};
}

// Offsets of the slice data in the unescaped and the stored NAL unit.
void locate_slice_data(SliceSegmentHeader& h, uint64_t rbsp_bytes, std::span<const uint64_t> removed) {
    // The reader starts behind the two-byte NAL header, so those bytes are added back.
    h.data_offset_unescaped = rbsp_bytes + 2;
    uint64_t stored = h.data_offset_unescaped;
    // Each removed byte at or before the current offset pushes the data one byte further. With
    // offset 10 and removed bytes at 5, 11 and 20, the offset goes to 11, then 12, and stops at
    // 20. This relies on ascending positions, counted in the stored NAL unit.
    for (const uint64_t p : removed) {
        if (p > stored) break;
        ++stored;
    }
    h.data_offset_escaped = stored;
    uint64_t before = 0;
    for (const uint64_t p : removed) before += p < stored ? 1 : 0;
    h.emulation_bytes_before_data = before;
}

}  // namespace

// Sums the 0 or 1 flags of pictures the current one may reference, leaving out those kept only for
// later pictures.
uint32_t SliceSegmentHeader::num_pic_total_curr() const {
    uint32_t n = 0;
    for (const uint8_t u : st_rps.used_s0) n += u;
    for (const uint8_t u : st_rps.used_s1) n += u;
    for (const auto& lt : long_term) n += lt.used_by_curr_pic_lt_flag;
    return n;
}

namespace slice {

// Needs slice_type and num_ref_idx_active to be set in h, as they decide how many lists and
// entries are coded.
Result<PredWeightTable> parse_pred_weight_table(BitReader& r, const SliceSegmentHeader& h) {
    PredWeightTable t;
    const uint32_t luma_denom = r.read_ue();
    if (luma_denom > 7) return r.fail("luma_log2_weight_denom");
    const int64_t chroma_denom = int64_t(luma_denom) + r.read_se();
    if (chroma_denom < 0 || chroma_denom > 7) return r.fail("delta_chroma_log2_weight_denom");
    t.luma_log2_weight_denom = uint8_t(luma_denom);
    t.chroma_log2_weight_denom = uint8_t(chroma_denom);
    // The standard's ranges keep every weighted sample inside 32 bits.
    auto in_range = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    for (int list = 0; list < (h.slice_type == SliceB ? 2 : 1); ++list) {
        const uint32_t n = h.num_ref_idx_active[list];
        std::vector<RefWeights> entries(n);
        std::vector<uint8_t> luma_flags(n), chroma_flags(n);
        // The bitstream holds all luma flags of a list, then all chroma flags, and only then the
        // weights, so the flags have to be stored first.
        for (auto& f : luma_flags) f = r.read_flag();
        for (auto& f : chroma_flags) f = r.read_flag();
        for (uint32_t i = 0; i < n; ++i) {
            RefWeights& w = entries[i];
            // A reference without coded weights gets a factor of one, which is 64 for a
            // denominator of 6. Coded values are deltas from this.
            w.luma_weight = 1 << luma_denom;
            w.chroma_weight[0] = w.chroma_weight[1] = 1 << chroma_denom;
            if (luma_flags[i]) {
                const int32_t dw = r.read_se(), off = r.read_se();
                if (!in_range(dw, -128, 127) || !in_range(off, -128, 127)) return r.fail("pred_weight_table out of range");
                w.luma_weight += dw;
                w.luma_offset = off;
            }
            if (chroma_flags[i]) {
                for (int c = 0; c < 2; ++c) {
                    const int32_t dw = r.read_se(), doff = r.read_se();
                    if (!in_range(dw, -128, 127) || !in_range(doff, -512, 511))
                        return r.fail("pred_weight_table out of range");
                    w.chroma_weight[c] += dw;
                    // The chroma offset is coded relative to a prediction from the weight. With
                    // denominator 6, weight 96 and doff 10 it is 138 - (128 * 96 >> 6) = 138 - 192
                    // = -54. The weight must be updated first, and the result is clamped to the
                    // 8-bit range.
                    const int32_t off = (128 + doff) - ((128 * w.chroma_weight[c]) >> chroma_denom);
                    w.chroma_offset[c] = std::clamp(off, -128, 127);
                }
            }
        }
        (list == 0 ? t.l0 : t.l1) = std::move(entries);
    }
    if (r.failed()) return r.error();
    return t;
}

// Errors come back as a result, and previous is only read: a dependent segment works on a copy of
// it.
Result<SliceSegmentHeader> parse_slice_nal(std::span<const uint8_t> nal, const ParamSetLookup& lookup,
                                           const SliceSegmentHeader* previous) {
    const auto nh = NalHeader::read(nal);
    if (!nh || nh->forbidden_zero_bit || nh->temporal_id_plus1 == 0) return invalid("NAL header");
    if (!nal_type::is_slice(nh->type)) return invalid("not a slice NAL unit");
    std::vector<uint8_t> rbsp;
    std::vector<uint64_t> removed;
    remove_emulation_prevention(nal, rbsp, removed);
    BitReader r(std::span<const uint8_t>(rbsp).subspan(2));

    const uint8_t first = r.read_flag();
    // This flag is coded only for NAL types 16 to 23, and it sits before the PPS id, so the type
    // must be known first.
    const uint8_t no_output = nh->type >= 16 && nh->type <= 23 ? r.read_flag() : 0;
    const uint32_t pps_id = r.read_ue();
    if (pps_id >= 64) return r.fail("slice_pic_parameter_set_id");
    if (r.failed()) return r.error();
    const auto sets = lookup(pps_id);
    if (!sets) return invalid("slice refers to a parameter set that is missing");
    // These references stay valid because sets holds shared ownership until the function returns.
    const Pps& pps = *sets->pps;
    const Sps& sps = *sets->sps;

    uint8_t dependent = 0;
    uint32_t address = 0;
    // The first segment of a picture codes neither field: it is independent and starts at address
    // 0.
    if (!first) {
        dependent = pps.dependent_slice_segments_enabled_flag ? r.read_flag() : 0;
        address = r.read_bits(sps.slice_address_bits());
        if (address >= sps.pic_size_in_ctbs()) return r.fail("slice_segment_address");
    }
    SliceSegmentHeader h;
    if (dependent) {
        if (!previous) return r.fail("a dependent slice segment without an independent one before it");
        // The copy supplies everything parse_header_body would have read. Entry points are dropped
        // because this segment codes its own.
        h = *previous;
        h.entry_points.clear();
    } else {
        h.slice_pic_parameter_set_id = uint8_t(pps_id);
    }
    // Set after the copy, so that the values of this NAL unit replace those inherited from the
    // previous segment.
    h.nal_unit_type = nh->type;
    h.nuh_layer_id = nh->layer_id;
    h.temporal_id = nh->temporal_id();
    h.no_output_of_prior_pics_flag = no_output;
    h.first_slice_segment_in_pic_flag = first;
    h.dependent_slice_segment_flag = dependent;
    h.slice_segment_address = address;
    if (!dependent)
        if (auto e = parse_header_body(r, pps, sps, h); !e) return std::unexpected(e.error());
    if (auto e = parse_entry_points(r, pps, h); !e) return std::unexpected(e.error());
    locate_slice_data(h, r.position() / 8, removed);
    return h;
}

}  // namespace slice
}  // namespace kwz::hevc
