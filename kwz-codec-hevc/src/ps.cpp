/*
 * Turns SPS and PPS payloads into plain structs by reading their fields in bitstream order through
 * one BitReader. Each syntax element must be consumed even when its value is dropped, because the
 * position of everything after it depends on it. parse_sps and parse_pps drive the helpers for
 * profile, reference picture sets, scaling lists, VUI and extensions, and hand their errors
 * upward, so a caller gets a complete struct or an error. Values that later size arrays, shifts or
 * loops are bounded here, and unsupported coding tools are refused. The PPS is parsed without its
 * SPS; tile_layout joins the two afterwards.
 */
#include "kwz-codec-hevc/src/ps.h"

#include <algorithm>
#include <bit>

#include "kwz-codec-hevc/src/tables.h"

namespace kwz::hevc {

namespace {

// Pictures beyond the largest level (8192 x 4352 samples) are left to other decoders.
constexpr uint64_t max_luma_picture_size = 35651584;
// Bounds each coded POC step to 32768 once the one is added, so that the 32-bit sums built from
// these steps cannot overflow.
constexpr uint32_t max_rps_delta_minus1 = 32767;

// Caps instead of truncating: 256 becomes 255, where a plain cast would give 0 and make an
// oversized value look like a small one.
uint8_t saturate_u8(uint64_t v) { return uint8_t(std::min<uint64_t>(v, 255)); }

// Keeps the tier, the level and one profile number, and skips the rest. The caller must have set
// sps_max_sub_layers_minus1 already, since it decides how many sub-layer entries follow.
Result<void> parse_profile_tier_level(BitReader& r, Sps& sps) {
    const uint32_t profile_space = r.read_bits(2);
    sps.general_tier_flag = uint8_t(r.read_bits(1));
    const uint32_t profile_idc = r.read_bits(5);
    const uint32_t compat = r.read_bits(32);  // flag j is bit 31 - j
    r.skip_bits(48);
    sps.general_level_idc = uint8_t(r.read_bits(8));
    if (r.failed()) return r.error();
    if (profile_space != 0) return unsupported("profile space");
    uint32_t profile = 0;
    if (profile_idc >= 1 && profile_idc <= 4) {
        // A stated profile of 1 to 4 is taken as it is; with 0, the lowest compatibility flag set
        // among 1 to 4 decides. For example, profile_idc 0 with flags 2 and 3 set gives profile 2.
        // Chroma format, bit depth and extension tools are checked separately, further on in the
        // SPS.
        profile = profile_idc;
    } else if (profile_idc == 0) {
        for (uint32_t j = 1; j <= 4 && profile == 0; ++j)
            if ((compat >> (31 - j)) & 1) profile = j;
    }
    if (profile == 0) return unsupported("HEVC profile other than Main and Main 10");
    sps.profile = uint8_t(profile);

    const uint32_t sub_layers = sps.sps_max_sub_layers_minus1;
    // The present flags of all sub-layers come before the data of the first one, so they have to
    // be stored before anything can be skipped.
    std::array<bool, 8> profile_present{}, level_present{};
    for (uint32_t i = 0; i < sub_layers; ++i) {
        profile_present[i] = r.read_flag();
        level_present[i] = r.read_flag();
    }
    // With at least one sub-layer, the flag pairs are padded to eight pairs. Two sub-layers use 4
    // bits and 12 are skipped, 16 in total; with none, there is no padding.
    if (sub_layers > 0) r.skip_bits(2 * (8 - sub_layers));
    for (uint32_t i = 0; i < sub_layers; ++i) {
        // 88 bits is the size of the general profile part read above: 2 + 1 + 5 + 32 + 48. The
        // level adds 8.
        if (profile_present[i]) r.skip_bits(88);
        if (level_present[i]) r.skip_bits(8);
    }
    if (r.failed()) return r.error();
    return {};
}

// Equations 7-61 and 7-62: a set predicted from an earlier one.
Result<StRefPicSet> parse_predicted_rps(BitReader& r, uint32_t st_rps_idx, uint32_t num_sets,
                                        std::span<const StRefPicSet> sets) {
    // Only a slice header, which passes an index equal to the number of sets, codes the distance
    // to the reference set. Inside the SPS it is the set just before. With 4 sets, index 4 and a
    // coded 1, the reference is 4 - 2 = set 2.
    const uint32_t delta_idx_minus1 = st_rps_idx == num_sets ? r.read_ue() : 0;
    if (r.failed()) return r.error();
    // Computed in 64 bits, since adding one to the largest 32-bit value would wrap to zero and
    // point the set at itself.
    const int64_t ref_idx = int64_t(st_rps_idx) - (int64_t(delta_idx_minus1) + 1);
    if (ref_idx < 0) return invalid("short-term RPS predicts from a set that does not exist");
    // While the SPS is being parsed, the span holds just the sets finished so far, so this also
    // rules out a forward reference.
    if (uint64_t(ref_idx) >= sets.size()) return invalid("short-term RPS reference");
    const StRefPicSet& ref = sets[size_t(ref_idx)];
    const bool sign = r.read_flag();
    const uint32_t abs_minus1 = r.read_ue();
    if (r.failed()) return r.error();
    if (abs_minus1 > max_rps_delta_minus1) return invalid("short-term RPS delta out of range");
    const int32_t delta_rps = (sign ? -1 : 1) * int32_t(abs_minus1 + 1);

    const size_t nn = ref.num_negative(), np = ref.num_positive(), nd = nn + np;
    // An explicit set may hold 16 + 16 pictures, and one more flag pair belongs to the reference
    // set's own picture, hence 33.
    std::array<uint8_t, 33> used{}, use_delta{};
    for (size_t j = 0; j <= nd; ++j) {
        // Entries 0 to nn - 1 belong to S0, nn to nd - 1 to S1, and nd to the picture the
        // reference set was coded for. use_delta is coded only for an unused entry; 0 there drops
        // the picture from the new set altogether.
        used[j] = r.read_flag();
        use_delta[j] = used[j] ? 1 : r.read_flag();
    }
    if (r.failed()) return r.error();

    StRefPicSet out;
    auto add = [](std::vector<int32_t>& d, std::vector<uint8_t>& u, int32_t v, uint8_t f) {
        d.push_back(v);
        u.push_back(f);
    };
    // The walk order keeps S0 sorted from nearest to farthest without a sort: positive deltas from
    // the largest down, then the shift itself, then the old negative ones. Take S0 {-1, -3}, S1
    // {2} and a shift of -1 with everything kept: 2 becomes 1 and is passed over, the shift adds
    // -1, and the old S0 gives -2 and -4, so the new S0 is {-1, -2, -4}.
    for (size_t m = np; m-- > 0;) {
        const int32_t d = ref.delta_poc_s1[m] + delta_rps;
        if (d < 0 && use_delta[nn + m]) add(out.delta_poc_s0, out.used_s0, d, used[nn + m]);
    }
    if (delta_rps < 0 && use_delta[nd]) add(out.delta_poc_s0, out.used_s0, delta_rps, used[nd]);
    for (size_t j = 0; j < nn; ++j) {
        const int32_t d = ref.delta_poc_s0[j] + delta_rps;
        if (d < 0 && use_delta[j]) add(out.delta_poc_s0, out.used_s0, d, used[j]);
    }
    // The mirror image for S1: negative deltas from the farthest up, the shift, then the old
    // positive ones. In the example above only 2 - 1 = 1 is positive, so S1 is {1}. A delta that
    // lands on 0 is the current picture and enters neither list.
    for (size_t j = nn; j-- > 0;) {
        const int32_t d = ref.delta_poc_s0[j] + delta_rps;
        if (d > 0 && use_delta[j]) add(out.delta_poc_s1, out.used_s1, d, used[j]);
    }
    if (delta_rps > 0 && use_delta[nd]) add(out.delta_poc_s1, out.used_s1, delta_rps, used[nd]);
    for (size_t m = 0; m < np; ++m) {
        const int32_t d = ref.delta_poc_s1[m] + delta_rps;
        if (d > 0 && use_delta[nn + m]) add(out.delta_poc_s1, out.used_s1, d, used[nn + m]);
    }
    // Each prediction can add one picture to the set, so the total is checked on the result and
    // not on the input.
    if (out.num_delta_pocs() > 16) return invalid("too many pictures in a short-term RPS");
    return out;
}

// Each delta is coded as the distance to the previous entry minus one, so the lists come out
// strictly ordered with no duplicates. Coded values 0 and 1 in the negative part give -1 and then
// -3.
Result<StRefPicSet> parse_explicit_rps(BitReader& r) {
    const uint32_t num_negative = r.read_ue();
    const uint32_t num_positive = r.read_ue();
    if (r.failed()) return r.error();
    // Checked before the loops because the counts set how many entries are read and stored.
    if (num_negative > 16 || num_positive > 16) return invalid("too many pictures in a short-term RPS");
    StRefPicSet out;
    int32_t poc = 0;
    for (uint32_t i = 0; i < num_negative; ++i) {
        const uint32_t minus1 = r.read_ue();
        // The range check is passed over after a failed read, so that the check behind the loops
        // reports the read error instead.
        if (!r.failed() && minus1 > max_rps_delta_minus1) return invalid("short-term RPS delta out of range");
        poc -= int32_t(minus1) + 1;
        out.delta_poc_s0.push_back(poc);
        out.used_s0.push_back(r.read_flag());
    }
    // The positive side starts again from the current picture, not from the last negative entry.
    poc = 0;
    for (uint32_t i = 0; i < num_positive; ++i) {
        const uint32_t minus1 = r.read_ue();
        if (!r.failed() && minus1 > max_rps_delta_minus1) return invalid("short-term RPS delta out of range");
        poc += int32_t(minus1) + 1;
        out.delta_poc_s1.push_back(poc);
        out.used_s1.push_back(r.read_flag());
    }
    if (r.failed()) return r.error();
    return out;
}

// Steps over one set of buffer model values, `count` entries long, and keeps none of them. The
// sub-picture form has two more values in each entry.
Result<void> parse_sub_layer_hrd(BitReader& r, uint32_t count, bool sub_pic) {
    for (uint32_t i = 0; i < count; ++i) {
        r.read_ue();
        r.read_ue();
        if (sub_pic) {
            r.read_ue();
            r.read_ue();
        }
        r.read_flag();
    }
    if (r.failed()) return r.error();
    return {};
}

// The extension present flag and the four extension flags of an SPS or PPS: whether the range
// extension follows. Multilayer, 3D and screen content extensions are refused.
Result<bool> read_extension_flags(BitReader& r) {
    // A zero from a reader that has failed must not pass for "no extensions", so the failure is
    // checked before returning false.
    if (!r.read_flag()) return r.failed() ? Result<bool>(r.error()) : Result<bool>(false);
    const bool range = r.read_flag();
    const bool multilayer = r.read_flag();
    const bool ext_3d = r.read_flag();
    const bool scc = r.read_flag();
    // The remaining four extension bits are read and ignored, so a stream that sets them is still
    // accepted.
    r.read_bits(4);
    if (r.failed()) return r.error();
    if (multilayer || ext_3d || scc) return unsupported("multilayer, 3D or screen content coding tools");
    return range;
}

// A range extension is accepted only if its nine tool flags are all zero, in which case it changes
// nothing in decoding.
Result<void> parse_sps_extensions(BitReader& r) {
    const auto range = read_extension_flags(r);
    if (!range) return std::unexpected(range.error());
    if (*range) {
        const uint32_t flags = r.read_bits(9);
        if (r.failed()) return r.error();
        if (flags != 0) return unsupported("range extension coding tools");
    }
    return {};
}

}  // namespace

// Addresses run from 0 to n - 1, so the width is that of n - 1. A 1920 x 1088 picture with 64 x 64
// CTBs has 30 x 17 = 510 of them and needs 9 bits; a single CTB needs none.
uint32_t Sps::slice_address_bits() const {
    const uint32_t n = pic_size_in_ctbs();
    return n <= 1 ? 0 : uint32_t(std::bit_width(n - 1));
}

// The lists that apply when scaling is on but none are coded: flat 16 for size 0, and the default
// tables for the others, where matrices 0 to 2 are intra and 3 to 5 inter. All six matrices of
// size 3 are filled, though coded data fills just 0 and 3.
HevcScalingLists default_scaling_lists() {
    HevcScalingLists s;
    for (auto& l : s.lists[0]) l.fill(16);
    for (int size_id = 1; size_id < 4; ++size_id)
        for (int m = 0; m < 6; ++m)
            std::copy_n(m < 3 ? tables::scaling_default_8x8_intra : tables::scaling_default_8x8_inter, 64,
                        s.lists[size_id][m].begin());
    for (auto& d : s.dc) d.fill(16);
    return s;
}

namespace ps {

// Serves both the SPS and slice headers; st_rps_idx equal to the number of sets marks the slice
// header case. `sets` must hold the sets already parsed, in order.
Result<StRefPicSet> parse_st_ref_pic_set(BitReader& r, uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
                                         std::span<const StRefPicSet> sets) {
    // The first set has nothing to predict from, so no flag is coded for it.
    const bool predicted = st_rps_idx != 0 && r.read_flag();
    if (r.failed()) return r.error();
    return predicted ? parse_predicted_rps(r, st_rps_idx, num_short_term_ref_pic_sets, sets) : parse_explicit_rps(r);
}

// Walks the HRD parameters only to find where they end; no value is kept. The number of sub-layers
// comes from the parameter set around them.
Result<void> parse_hrd(BitReader& r, uint32_t max_sub_layers_minus1) {
    const bool nal = r.read_flag();
    const bool vcl = r.read_flag();
    bool sub_pic = false;
    if (nal || vcl) {
        sub_pic = r.read_flag();
        if (sub_pic) r.skip_bits(8 + 5 + 1 + 5);
        r.skip_bits(4 + 4);
        if (sub_pic) r.skip_bits(4);
        r.skip_bits(5 + 5 + 5);
    }
    for (uint32_t i = 0; i <= max_sub_layers_minus1; ++i) {
        const bool fixed_general = r.read_flag();
        // A rate that is fixed in general is also fixed within the sequence, so the second flag is
        // then absent and taken as true.
        const bool fixed_in_cvs = fixed_general ? true : r.read_flag();
        bool low_delay = false;
        if (fixed_in_cvs)
            r.read_ue();
        else
            low_delay = r.read_flag();
        // Low delay leaves the count out, which means one entry.
        const uint32_t cpb_cnt_minus1 = low_delay ? 0 : r.read_ue();
        if (r.failed()) return r.error();
        // Bounds the loops below to 32 entries per sub-layer before the count is used.
        if (cpb_cnt_minus1 > 31) return invalid("cpb_cnt_minus1");
        // The NAL and VCL values share the count but are coded one after the other, each only if
        // its flag was set.
        if (nal)
            if (auto e = parse_sub_layer_hrd(r, cpb_cnt_minus1 + 1, sub_pic); !e) return e;
        if (vcl)
            if (auto e = parse_sub_layer_hrd(r, cpb_cnt_minus1 + 1, sub_pic); !e) return e;
    }
    if (r.failed()) return r.error();
    return {};
}

// Only the colour description is kept; all other fields are read to reach the SPS flags that
// follow the VUI. Colour fields that are not coded keep the defaults of ColourDescription.
Result<ColourDescription> parse_vui(BitReader& r, uint32_t max_sub_layers_minus1) {
    ColourDescription c;
    // Aspect ratio code 255 means an explicit ratio follows, as two 16-bit numbers.
    if (r.read_flag() && r.read_bits(8) == 255) r.skip_bits(32);
    if (r.read_flag()) r.skip_bits(1);
    if (r.read_flag()) {
        r.skip_bits(3);
        c.video_full_range_flag = uint8_t(r.read_bits(1));
        if (r.read_flag()) {
            c.colour_primaries = uint8_t(r.read_bits(8));
            c.transfer_characteristics = uint8_t(r.read_bits(8));
            c.matrix_coeffs = uint8_t(r.read_bits(8));
        }
    }
    if (r.read_flag()) {
        r.read_ue();
        r.read_ue();
    }
    r.skip_bits(3);
    // The default display window is passed over and does not affect the cropping, which comes from
    // the conformance window alone.
    if (r.read_flag())
        for (int i = 0; i < 4; ++i) r.read_ue();
    if (r.read_flag()) {
        r.skip_bits(64);
        if (r.read_flag()) r.read_ue();
        // The HRD is nested in the timing information, so its flag exists only if timing is
        // present.
        if (r.read_flag())
            if (auto e = parse_hrd(r, max_sub_layers_minus1); !e) return std::unexpected(e.error());
    }
    if (r.read_flag()) {
        r.skip_bits(3);
        for (int i = 0; i < 5; ++i) r.read_ue();
    }
    if (r.failed()) return r.error();
    return c;
}

// Reads the lists in increasing size and matrix order, which matters because a list may copy an
// earlier one of the same size. Lists that are not coded for size 3 stay zero.
Result<HevcScalingLists> parse_scaling_list_data(BitReader& r) {
    HevcScalingLists s;
    const HevcScalingLists defaults = default_scaling_lists();
    for (int size_id = 0; size_id < 4; ++size_id) {
        // Gives 16 coefficients for size 0 and 64 for the rest: 16 << 2 is 64 already, and larger
        // sizes are capped there.
        const int coef_num = std::min(64, 16 << (2 * size_id));
        // The largest size codes matrices 0 and 3 only, so the index moves in steps of three.
        for (int m = 0; m < 6; m += size_id == 3 ? 3 : 1) {
            auto& list = s.lists[size_id][m];
            if (!r.read_flag()) {
                const uint32_t delta = r.read_ue();
                if (r.failed()) return r.error();
                // The coded distance counts coded matrices, so for size 3 it is scaled by three:
                // matrix 3 with distance 1 refers to matrix 0. The 64-bit product keeps a huge
                // distance negative instead of wrapping into range.
                const int64_t ref = int64_t(m) - int64_t(delta) * (size_id == 3 ? 3 : 1);
                if (ref < 0) return invalid("scaling list refers to a matrix before the first");
                // Distance 0 selects the default list, not the list itself, which has no content
                // yet. The DC value is taken along in both cases.
                if (delta == 0) {
                    list = defaults.lists[size_id][m];
                    s.dc[size_id][m] = 16;
                } else {
                    list = s.lists[size_id][size_t(ref)];
                    s.dc[size_id][m] = s.dc[size_id][size_t(ref)];
                }
                continue;
            }
            int next = 8;
            if (size_id >= 2) {
                const int32_t dc = r.read_se();
                if (r.failed()) return r.error();
                if (dc < -7 || dc > 247) return invalid("scaling list DC out of range");
                // The allowed range maps to 1 to 255, so a coded DC is never zero. It also serves
                // as the starting point for the first coefficient below, so `next` has to be set
                // before the loop.
                next = dc + 8;
                s.dc[size_id][m] = uint8_t(next);
            }
            // Each coefficient is coded as a difference from the one before, modulo 256. From the
            // start value 8, a delta of -9 gives 255.
            for (int i = 0; i < coef_num; ++i) {
                const int32_t delta = r.read_se();
                next = int((uint32_t(next) + uint32_t(delta)) & 255);  // wraps: delta may be any 32-bit value
                list[i] = uint8_t(next);
            }
            if (r.failed()) return r.error();
        }
    }
    return s;
}

// Expects the payload after the NAL header, with emulation prevention bytes already removed. A
// late check of the reader covers the flags that are read without a check of their own.
Result<Sps> parse_sps(std::span<const uint8_t> rbsp) {
    if (rbsp.empty()) return unexpected_end();
    BitReader r(rbsp);
    Sps sps;
    r.skip_bits(4);
    const uint32_t max_sub_layers_minus1 = r.read_bits(3);
    // Seven would mean eight sub-layers, one more than the syntax allows.
    if (max_sub_layers_minus1 == 7) return r.fail("sps_max_sub_layers_minus1");
    sps.sps_max_sub_layers_minus1 = uint8_t(max_sub_layers_minus1);
    r.skip_bits(1);
    if (auto e = parse_profile_tier_level(r, sps); !e) return std::unexpected(e.error());

    const uint32_t sps_id = r.read_ue();
    if (sps_id > 15) return r.fail("sps id");
    sps.sps_seq_parameter_set_id = uint8_t(sps_id);
    if (r.read_ue() != 1) return r.fail_unsupported("chroma format other than 4:2:0");

    const uint32_t width = r.read_ue();
    const uint32_t height = r.read_ue();
    if (width < 1 || width > 16384 || height < 1 || height > 16384) return r.fail("picture size");
    // The sides are bounded first, then the area, so long and narrow pictures pass: 16384 x 2176
    // is exactly the limit.
    if (uint64_t(width) * height > max_luma_picture_size) return unsupported("picture too large");
    sps.pic_width_in_luma_samples = width;
    sps.pic_height_in_luma_samples = height;

    if (r.read_flag()) {
        // The declarators are evaluated from left to right, so the reads follow the bitstream
        // order; function arguments would not guarantee that. The 64-bit type keeps the sums below
        // from wrapping.
        const uint64_t left = r.read_ue(), right = r.read_ue(), top = r.read_ue(), bottom = r.read_ue();
        // Offsets count chroma samples, two luma samples each in 4:2:0. A coded height of 1088
        // with a bottom offset of 4 loses 8 rows and shows 1080. At least part of the picture must
        // remain in both directions.
        if ((left + right) * 2 >= width || (top + bottom) * 2 >= height) return r.fail("conformance window");
        sps.conf_win_left = uint32_t(left * 2);
        sps.conf_win_right = uint32_t(right * 2);
        sps.conf_win_top = uint32_t(top * 2);
        sps.conf_win_bottom = uint32_t(bottom * 2);
    }

    const uint64_t depth_y = uint64_t(r.read_ue()) + 8, depth_c = uint64_t(r.read_ue()) + 8;
    if ((depth_y != 8 && depth_y != 10) || depth_c != depth_y) return r.fail_unsupported("bit depth other than 8 or 10");
    sps.bit_depth_luma = sps.bit_depth_chroma = uint8_t(depth_y);

    const uint64_t log2_poc = uint64_t(r.read_ue()) + 4;
    if (log2_poc > 16) return r.fail("log2_max_pic_order_cnt_lsb");
    // At most 65536, so the low POC bits fit the 16 bits that log2_poc allows.
    sps.max_pic_order_cnt_lsb = 1u << log2_poc;

    const bool ordering_all = r.read_flag();
    uint32_t dec_minus1 = 0, reorder = 0;
    // Each round overwrites the last, so the values of the highest sub-layer remain. If only one
    // entry is coded, it is for that sub-layer, and the loop runs once.
    for (uint32_t i = ordering_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
        dec_minus1 = r.read_ue();
        reorder = r.read_ue();
        sps.sps_max_latency_increase_plus1 = r.read_ue();
    }
    if (dec_minus1 > 15 || dec_minus1 < reorder) return r.fail("decoded picture buffer sizes");
    sps.sps_max_dec_pic_buffering_minus1 = uint8_t(dec_minus1);
    sps.sps_max_num_reorder_pics = uint8_t(reorder);

    const uint64_t min_cb = uint64_t(r.read_ue()) + 3;
    const uint64_t ctb = min_cb + r.read_ue();
    const uint64_t min_tb = uint64_t(r.read_ue()) + 2;
    const uint64_t max_tb = min_tb + r.read_ue();
    // CTBs of 16 to 64 samples, transforms of at most 32, and the smallest transform below the
    // smallest coding block. Since ctb is min_cb plus a non-negative number, this also bounds the
    // shift by min_cb below.
    if (ctb < 4 || ctb > 6 || min_tb >= min_cb || max_tb > 5) return r.fail("coding or transform block sizes");
    sps.min_cb_log2_size = uint8_t(min_cb);
    sps.ctb_log2_size = uint8_t(ctb);
    sps.min_tb_log2_size = uint8_t(min_tb);
    sps.max_tb_log2_size = uint8_t(max_tb);
    // Blocks must tile the picture exactly: nothing may be predicted or filtered outside it.
    if (width % (1u << min_cb) != 0 || height % (1u << min_cb) != 0)
        return r.fail("picture size is not a multiple of the minimum coding block");

    sps.max_transform_hierarchy_depth_inter = saturate_u8(r.read_ue());
    sps.max_transform_hierarchy_depth_intra = saturate_u8(r.read_ue());

    sps.scaling_list_enabled_flag = r.read_flag();
    if (sps.scaling_list_enabled_flag) {
        if (r.read_flag()) {
            auto lists = parse_scaling_list_data(r);
            if (!lists) return std::unexpected(lists.error());
            sps.scaling_lists = *lists;
        } else {
            sps.scaling_lists = default_scaling_lists();
        }
    }

    sps.amp_enabled_flag = r.read_flag();
    sps.sample_adaptive_offset_enabled_flag = r.read_flag();
    sps.pcm_enabled_flag = r.read_flag();
    if (sps.pcm_enabled_flag) {
        // Four bits plus one give 1 to 16; the check at the end of this block then limits the PCM
        // depth to that of the picture.
        sps.pcm_bit_depth_luma = uint8_t(r.read_bits(4) + 1);
        sps.pcm_bit_depth_chroma = uint8_t(r.read_bits(4) + 1);
        const uint64_t min_pcm = uint64_t(r.read_ue()) + 3;
        sps.log2_min_ipcm_cb_size = saturate_u8(min_pcm);
        sps.log2_max_ipcm_cb_size = saturate_u8(min_pcm + r.read_ue());
        sps.pcm_loop_filter_disabled_flag = r.read_flag();
        if (sps.pcm_bit_depth_luma > depth_y || sps.pcm_bit_depth_chroma > depth_c) return r.fail("PCM bit depth");
    }

    const uint32_t num_sets = r.read_ue();
    if (num_sets > 64) return r.fail("num_short_term_ref_pic_sets");
    for (uint32_t i = 0; i < num_sets; ++i) {
        // The vector being filled is also the source for prediction: set i can see sets 0 to i -
        // 1. The new set is appended only after the call, so the span stays valid during it.
        auto set = parse_st_ref_pic_set(r, i, num_sets, sps.st_ref_pic_sets);
        if (!set) return std::unexpected(set.error());
        sps.st_ref_pic_sets.push_back(std::move(*set));
    }

    sps.long_term_ref_pics_present_flag = r.read_flag();
    if (sps.long_term_ref_pics_present_flag) {
        const uint32_t num_lt = r.read_ue();
        if (num_lt > 32) return r.fail("num_long_term_ref_pics_sps");
        for (uint32_t i = 0; i < num_lt; ++i) {
            LtRefPicSps lt;
            // The field is as wide as the POC low bits, so log2_poc must have been read and
            // bounded first.
            lt.poc_lsb = r.read_bits(uint32_t(log2_poc));
            lt.used_by_curr = r.read_flag();
            sps.lt_ref_pic_sps.push_back(lt);
        }
    }
    sps.sps_temporal_mvp_enabled_flag = r.read_flag();
    sps.strong_intra_smoothing_enabled_flag = r.read_flag();
    if (r.read_flag()) {
        auto vui = parse_vui(r, max_sub_layers_minus1);
        if (!vui) return std::unexpected(vui.error());
        sps.colour = *vui;
    }
    if (auto e = parse_sps_extensions(r); !e) return std::unexpected(e.error());
    if (r.failed()) return r.error();
    return sps;
}

// Only stores the id of the SPS it refers to; nothing here is checked against that SPS. Fields
// whose controlling flag is off are absent from the bitstream and keep their defaults.
Result<Pps> parse_pps(std::span<const uint8_t> rbsp) {
    BitReader r(rbsp);
    Pps pps;
    const uint32_t pps_id = r.read_ue();
    const uint32_t sps_id = r.read_ue();
    if (pps_id > 63 || sps_id > 15) return r.fail("parameter set id");
    pps.pps_pic_parameter_set_id = uint8_t(pps_id);
    pps.pps_seq_parameter_set_id = uint8_t(sps_id);
    pps.dependent_slice_segments_enabled_flag = r.read_flag();
    pps.output_flag_present_flag = r.read_flag();
    pps.num_extra_slice_header_bits = uint8_t(r.read_bits(3));
    pps.sign_data_hiding_enabled_flag = r.read_flag();
    pps.cabac_init_present_flag = r.read_flag();
    const uint32_t l0 = r.read_ue(), l1 = r.read_ue();
    // Coded minus one, so at most 15 active references per list by default.
    if (l0 > 14 || l1 > 14) return r.fail("default reference counts");
    pps.num_ref_idx_l0_default_active_minus1 = uint8_t(l0);
    pps.num_ref_idx_l1_default_active_minus1 = uint8_t(l1);
    pps.init_qp_minus26 = int8_t(r.read_se());
    pps.constrained_intra_pred_flag = r.read_flag();
    pps.transform_skip_enabled_flag = r.read_flag();
    pps.cu_qp_delta_enabled_flag = r.read_flag();
    if (pps.cu_qp_delta_enabled_flag) pps.diff_cu_qp_delta_depth = saturate_u8(r.read_ue());
    pps.pps_cb_qp_offset = int8_t(r.read_se());
    pps.pps_cr_qp_offset = int8_t(r.read_se());
    pps.pps_slice_chroma_qp_offsets_present_flag = r.read_flag();
    pps.weighted_pred_flag = r.read_flag();
    pps.weighted_bipred_flag = r.read_flag();
    pps.transquant_bypass_enabled_flag = r.read_flag();
    pps.tiles_enabled_flag = r.read_flag();
    pps.entropy_coding_sync_enabled_flag = r.read_flag();
    if (pps.tiles_enabled_flag) {
        const uint32_t cols = r.read_ue(), rows = r.read_ue();
        // Allows up to 20 columns and 22 rows, which bounds the vectors read below.
        if (cols > 19 || rows > 21) return r.fail("tile counts");
        pps.num_tile_columns_minus1 = uint8_t(cols);
        pps.num_tile_rows_minus1 = uint8_t(rows);
        pps.uniform_spacing_flag = r.read_flag();
        if (!pps.uniform_spacing_flag) {
            // The last column and row are not coded; tile_sizes gives them what is left of the
            // picture.
            for (uint32_t i = 0; i < cols; ++i) pps.column_width_minus1.push_back(r.read_ue());
            for (uint32_t i = 0; i < rows; ++i) pps.row_height_minus1.push_back(r.read_ue());
        }
        pps.loop_filter_across_tiles_enabled_flag = r.read_flag();
    }
    pps.pps_loop_filter_across_slices_enabled_flag = r.read_flag();
    pps.deblocking_filter_control_present_flag = r.read_flag();
    if (pps.deblocking_filter_control_present_flag) {
        pps.deblocking_filter_override_enabled_flag = r.read_flag();
        pps.pps_deblocking_filter_disabled_flag = r.read_flag();
        if (!pps.pps_deblocking_filter_disabled_flag) {
            pps.pps_beta_offset_div2 = int8_t(r.read_se());
            pps.pps_tc_offset_div2 = int8_t(r.read_se());
        }
    }
    // Lists are stored only when coded here, so an empty optional tells them apart from lists that
    // happen to equal the defaults.
    if (r.read_flag()) {
        auto lists = parse_scaling_list_data(r);
        if (!lists) return std::unexpected(lists.error());
        pps.scaling_lists = *lists;
    }
    pps.lists_modification_present_flag = r.read_flag();
    const uint32_t merge_level = r.read_ue();
    // The merge level is a shift: anything above the largest CTB is refused.
    if (merge_level > 4) return r.fail("log2_parallel_merge_level");
    pps.log2_parallel_merge_level_minus2 = uint8_t(merge_level);
    pps.slice_segment_header_extension_present_flag = r.read_flag();
    const auto range = read_extension_flags(r);
    if (!range) return std::unexpected(range.error());
    if (*range) {
        // The transform skip size is coded only if transform skip is on. The extension is accepted
        // when all its values are zero, so it may be present without using any of its tools.
        const uint32_t ts_size = pps.transform_skip_enabled_flag ? r.read_ue() : 0;
        const bool cross_component = r.read_flag();
        // Refused on the spot, because the offset lists would come next and are not parsed, so the
        // reader could not go on to the fields behind them.
        if (r.read_flag()) return r.fail_unsupported("chroma QP offset lists");
        const uint32_t sao_luma = r.read_ue(), sao_chroma = r.read_ue();
        if (r.failed()) return r.error();
        if (ts_size || cross_component || sao_luma || sao_chroma) return unsupported("range extension coding tools");
    }
    if (r.failed()) return r.error();
    return pps;
}

// Needs a count of at least 1. The sizes are in CTBs and listed from left to right or top to
// bottom.
std::vector<uint32_t> tile_sizes(bool uniform, uint32_t count, uint32_t size_in_ctbs,
                                 std::span<const uint32_t> explicit_minus1) {
    std::vector<uint32_t> sizes(count);
    // Differences of rounded-down boundaries spread the remainder and always sum to the full size.
    // Ten CTBs in three tiles have boundaries 0, 3, 6 and 10, so the sizes are 3, 3 and 4.
    if (uniform) {
        for (uint32_t i = 0; i < count; ++i)
            sizes[i] = uint32_t(((uint64_t(i) + 1) * size_in_ctbs) / count - (uint64_t(i) * size_in_ctbs) / count);
        return sizes;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        // Entries absent from the span count as one CTB. Ten CTBs in three tiles with coded 1 and
        // 3 give 2, 4 and the remaining 4.
        sizes[i] = i < explicit_minus1.size() ? explicit_minus1[i] + 1 : 1;
        sum += sizes[i];
    }
    // The last tile gets 0 if the coded ones already take up the whole size or more; the
    // comparison keeps the subtraction from wrapping.
    sizes[count - 1] = sum < size_in_ctbs ? uint32_t(size_in_ctbs - sum) : 0;
    return sizes;
}

}  // namespace ps

// Without tiles, the defaults (uniform, both counts zero) give a single tile that covers the
// picture, so callers need no special case.
Pps::TileLayout Pps::tile_layout(const Sps& sps) const {
    return {ps::tile_sizes(uniform_spacing_flag, num_tile_columns_minus1 + 1u, sps.pic_width_in_ctbs(), column_width_minus1),
            ps::tile_sizes(uniform_spacing_flag, num_tile_rows_minus1 + 1u, sps.pic_height_in_ctbs(), row_height_minus1)};
}

}  // namespace kwz::hevc
