/*
 * Checks how parameter sets are parsed by writing them bit by bit and comparing the result, or the
 * exact error, with the expected one. For an SPS a test changes fields of SpsFields, sps_rbsp
 * writes them in syntax order and ps::parse_sps reads the bytes back; pps_rbsp does the same for a
 * PPS, with a callback for its tail. The scaling list tests write the list syntax alone and read
 * it through a BitReader. The writers do not check their input, so out-of-range values can be sent
 * to the parser.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/tests/test_util.h"

namespace kwz::hevc::test {
namespace {

// The defaults describe a 64x64 4:2:0 picture of 8 bits with 8x8 minimum coding blocks (log2 3 +
// 0), 16x16 CTBs (3 + 1) and transform blocks from 4x4 to 16x16. Fields named minus or diff hold
// the coded value. compat is sent from its top bit, so the flag of profile j is bit 31 - j and
// 0x60000000 sets flags 1 and 2.
struct SpsFields {
    uint32_t profile_space = 0, profile_idc = 1, compat = 0x60000000, sub_layers_minus1 = 0;
    uint32_t sps_id = 0, chroma = 1, width = 64, height = 64;
    uint32_t conf[4] = {0, 0, 0, 0};
    uint32_t depth_y_minus8 = 0, depth_c_minus8 = 0, log2_poc_minus4 = 4;
    uint32_t dec_minus1 = 2, reorder = 1;
    uint32_t min_cb_minus3 = 0, diff_cb = 1, min_tb_minus2 = 0, diff_tb = 2;
    bool pcm = false;
    uint32_t pcm_depth_y = 8;
    // Has to write the number of sets as well as the sets, since sps_rbsp adds nothing around it.
    // The default sends a count of 0.
    std::function<void(BitWriter&)> rps = [](BitWriter& w) { w.ue(0); };
    bool extension = false, range = false, multilayer = false;
    uint32_t range_flags = 0;
};

// Nothing in the bitstream labels a field, so the order and width of these writes must follow the
// SPS syntax exactly; one bit too many or too few shifts the meaning of what comes after.
std::vector<uint8_t> sps_rbsp(const SpsFields& f) {
    BitWriter w;
    w.bits(0, 4);
    w.bits(f.sub_layers_minus1, 3);
    w.bit(1);
    w.bits(f.profile_space, 2);
    w.bit(0);
    w.bits(f.profile_idc, 5);
    w.bits(f.compat, 32);
    w.bits(0, 48);
    w.bits(93, 8);
    // Two presence flags for each lower sub-layer, then padding that brings them to 16 bits:
    // sub_layers_minus1 = 2 gives 4 + 12. A single sub-layer sends neither.
    for (uint32_t i = 0; i < f.sub_layers_minus1; ++i) w.bits(0, 2);
    if (f.sub_layers_minus1 > 0) w.bits(0, int(2 * (8 - f.sub_layers_minus1)));
    w.ue(f.sps_id);
    w.ue(f.chroma);
    w.ue(f.width);
    w.ue(f.height);
    const bool conf = f.conf[0] || f.conf[1] || f.conf[2] || f.conf[3];
    w.bit(conf);
    if (conf)
        for (const uint32_t c : f.conf) w.ue(c);
    w.ue(f.depth_y_minus8);
    w.ue(f.depth_c_minus8);
    w.ue(f.log2_poc_minus4);
    // Announces one buffer size entry per sub-layer; with 0 here a single entry would be expected
    // and the loop would write too many.
    w.bit(1);
    for (uint32_t i = 0; i <= f.sub_layers_minus1; ++i) {
        w.ue(f.dec_minus1 + i);  // only the last entry counts
        w.ue(f.reorder);
        w.ue(0);
    }
    w.ue(f.min_cb_minus3);
    w.ue(f.diff_cb);
    w.ue(f.min_tb_minus2);
    w.ue(f.diff_tb);
    w.ue(1);
    w.ue(1);
    w.bit(0);
    w.bit(0);
    w.bit(1);
    w.bit(f.pcm);
    if (f.pcm) {
        // PCM depths are coded minus 1 in 4 bits, so the chroma 7 means 8 bits. The two sizes
        // after them give PCM blocks from 8x8 to 16x16.
        w.bits(f.pcm_depth_y - 1, 4);
        w.bits(7, 4);
        w.ue(0);
        w.ue(1);
        w.bit(1);
    }
    f.rps(w);
    w.bit(0);
    w.bit(1);
    w.bit(1);
    w.bit(0);
    w.bit(f.extension);
    if (f.extension) {
        w.bit(f.range);
        // Only the range extension gets a payload below. The multilayer flag is sent without one,
        // so it serves just for the case that expects a refusal.
        w.bit(f.multilayer);
        w.bit(0);
        w.bit(0);
        w.bits(0, 4);
        if (f.range) w.bits(f.range_flags, 9);
    }
    w.trailing();
    return w.bytes();
}

TEST(HevcSps, ReadsAValidSet) {
    SpsFields f;
    f.conf[1] = 4;
    f.conf[3] = 4;
    f.sub_layers_minus1 = 2;
    const auto sps = ps::parse_sps(sps_rbsp(f));
    ASSERT_TRUE(sps) << sps.error().display();
    EXPECT_EQ(sps->profile, 1);
    // Window offsets are coded in chroma samples, so 4 becomes 8 luma samples in 4:2:0. Below, the
    // sub-layer entries are 2, 3 and 4, the POC LSB has 4 + 4 bits, hence 256, and matrix_coeffs
    // is 2 (unspecified) because no VUI is sent.
    EXPECT_EQ(sps->conf_win_right, 8u);
    EXPECT_EQ(sps->conf_win_bottom, 8u);
    EXPECT_EQ(sps->sps_max_dec_pic_buffering_minus1, 4);  // the third sub-layer's entry
    EXPECT_EQ(sps->max_pic_order_cnt_lsb, 256u);
    EXPECT_EQ(sps->ctb_log2_size, 4);
    EXPECT_EQ(sps->colour.matrix_coeffs, 2);
}

TEST(HevcSps, RefusesWhatTheDecoderCannotDecode) {
    struct Case {
        const char* name;
        std::function<void(SpsFields&)> change;
        DecodeError error;
    };
    using E = DecodeError;
    // Many cases sit just past a limit: 4360 lines is one 8x8 block row above the accepted 4352, a
    // window of 16 + 16 chroma samples removes the whole 64 luma width, diff_cb 4 gives CTBs of
    // 2^7 and diff_tb 4 transform blocks of 2^6. Width 16385 is no multiple of 8 either, so that
    // case also fixes which check answers first.
    const Case cases[] = {
        {"profile space", [](SpsFields& f) { f.profile_space = 1; }, E::unsupported("profile space")},
        {"profile 5 only", [](SpsFields& f) { f.profile_idc = 0, f.compat = 1u << (31 - 5); },
         E::unsupported("HEVC profile other than Main and Main 10")},
        {"profile 9", [](SpsFields& f) { f.profile_idc = 9; }, E::unsupported("HEVC profile other than Main and Main 10")},
        {"4:2:2", [](SpsFields& f) { f.chroma = 2; }, E::unsupported("chroma format other than 4:2:0")},
        {"12 bit", [](SpsFields& f) { f.depth_y_minus8 = f.depth_c_minus8 = 4; }, E::unsupported("bit depth other than 8 or 10")},
        {"mixed depths", [](SpsFields& f) { f.depth_y_minus8 = 2; }, E::unsupported("bit depth other than 8 or 10")},
        {"multilayer", [](SpsFields& f) { f.extension = f.multilayer = true; },
         E::unsupported("multilayer, 3D or screen content coding tools")},
        {"range tools", [](SpsFields& f) { f.extension = f.range = true, f.range_flags = 4; },
         E::unsupported("range extension coding tools")},
        {"too large", [](SpsFields& f) { f.width = 8192, f.height = 4360; }, E::unsupported("picture too large")},
        {"sps id", [](SpsFields& f) { f.sps_id = 16; }, E::invalid("sps id")},
        {"width 0", [](SpsFields& f) { f.width = 0; }, E::invalid("picture size")},
        {"width 16385", [](SpsFields& f) { f.width = 16385; }, E::invalid("picture size")},
        {"window", [](SpsFields& f) { f.conf[0] = 16, f.conf[1] = 16; }, E::invalid("conformance window")},
        {"poc lsb", [](SpsFields& f) { f.log2_poc_minus4 = 13; }, E::invalid("log2_max_pic_order_cnt_lsb")},
        {"dpb", [](SpsFields& f) { f.dec_minus1 = 0, f.reorder = 1; }, E::invalid("decoded picture buffer sizes")},
        {"ctb 128", [](SpsFields& f) { f.diff_cb = 4; }, E::invalid("coding or transform block sizes")},
        {"tb 64", [](SpsFields& f) { f.diff_tb = 4; }, E::invalid("coding or transform block sizes")},
        {"size not a multiple", [](SpsFields& f) { f.width = 68; },
         E::invalid("picture size is not a multiple of the minimum coding block")},
        {"pcm depth", [](SpsFields& f) { f.pcm = true, f.pcm_depth_y = 9; }, E::invalid("PCM bit depth")},
        {"rps count", [](SpsFields& f) { f.rps = [](BitWriter& w) { w.ue(65); }; }, E::invalid("num_short_term_ref_pic_sets")},
        {"rps size", [](SpsFields& f) { f.rps = [](BitWriter& w) { w.ue(1), w.ue(17), w.ue(0); }; },
         E::invalid("too many pictures in a short-term RPS")},
    };
    for (const auto& c : cases) {
        // Starting from fresh defaults keeps one case's change from leaking into the next.
        SpsFields f;
        c.change(f);
        const auto sps = ps::parse_sps(sps_rbsp(f));
        ASSERT_FALSE(sps) << c.name;
        EXPECT_EQ(sps.error(), c.error) << c.name << ": " << sps.error().display();
    }
}

TEST(HevcSps, AcceptsTheLimits) {
    // Counterparts of refusals above: compatibility flag 2 alone stands in for profile_idc, POC
    // LSBs have 4 + 12 = 16 bits, and a range extension is accepted while its nine flags are zero.
    const std::function<void(SpsFields&)> accepted[] = {
        [](SpsFields& f) { f.profile_idc = 0, f.compat = 1u << (31 - 2); },
        [](SpsFields& f) { f.log2_poc_minus4 = 12; },
        [](SpsFields& f) { f.width = 8192, f.height = 4352; },
        [](SpsFields& f) { f.extension = f.range = true; },
        [](SpsFields& f) { f.depth_y_minus8 = f.depth_c_minus8 = 2; },
        [](SpsFields& f) {
            f.rps = [](BitWriter& w) {
                // One set with 16 negative and 16 positive pictures, then a distance (minus 1) and
                // a used flag for each of the 32.
                w.ue(1), w.ue(16), w.ue(16);
                for (int i = 0; i < 32; ++i) w.ue(0), w.bit(1);
            };
        },
    };
    for (const auto& change : accepted) {
        SpsFields f;
        change(f);
        const auto sps = ps::parse_sps(sps_rbsp(f));
        EXPECT_TRUE(sps) << sps.error().display();
    }
}

TEST(HevcSps, PredictsShortTermSetsInTheStandardsOrder) {
    SpsFields f;
    f.rps = [](BitWriter& w) {
        // Two sets follow. The first carries no prediction flag, as it has no earlier set to be
        // predicted from.
        w.ue(2);
        w.ue(2), w.ue(1);          // S0 {-1, -3}, S1 {2}
        w.ue(0), w.bit(1), w.ue(1), w.bit(1), w.ue(1), w.bit(0);
        w.bit(1);                  // predicted from set 0
        w.bit(1), w.ue(0);         // deltaRps = -1
        // Four used flags: one for each of the three pictures of set 0 and a last one for deltaRps
        // itself.
        for (int j = 0; j <= 3; ++j) w.bit(1);
    };
    const auto sps = ps::parse_sps(sps_rbsp(f));
    ASSERT_TRUE(sps) << sps.error().display();
    const StRefPicSet& s = sps->st_ref_pic_sets[1];
    // Adding -1 to set 0 turns 2 into 1, -1 into -2 and -3 into -4, and deltaRps contributes -1.
    // S0 must come out nearest first, so -1 goes ahead of the shifted entries.
    EXPECT_EQ(s.delta_poc_s0, (std::vector<int32_t>{-1, -2, -4}));
    EXPECT_EQ(s.delta_poc_s1, (std::vector<int32_t>{1}));
    EXPECT_EQ(s.used_s0, (std::vector<uint8_t>{1, 1, 1}));
}

// refs and cols are coded minus 1, so 14 means 15 references and 19 means 20 tile columns. The
// caller's tail starts at the scaling list flag and must run to the extension flag.
std::vector<uint8_t> pps_rbsp(const std::function<void(BitWriter&)>& tail, uint32_t pps_id = 0, uint32_t refs = 0,
                              bool tiles = false, uint32_t cols = 0) {
    BitWriter w;
    w.ue(pps_id);
    w.ue(0);
    w.bits(0, 7);
    w.ue(refs);
    w.ue(0);
    w.se(0);
    w.bits(0, 3);
    w.se(0);
    w.se(0);
    w.bits(0, 4);
    w.bit(tiles);
    w.bit(0);
    if (tiles) {
        w.ue(cols);
        w.ue(0);
        w.bit(1);
        w.bit(1);
    }
    w.bit(0);
    w.bit(0);
    tail(w);
    w.trailing();
    return w.bytes();
}

// The shortest valid tail: no scaling lists, no list modification, merge level 0 and no
// extensions.
void plain_tail(BitWriter& w) { w.bit(0), w.bit(0), w.ue(0), w.bit(0), w.bit(0); }

TEST(HevcPps, RefusesOutOfRangeValuesAndUnsupportedTools) {
    using E = DecodeError;
    // The returned lambda captures by copy because it runs after range_ext has returned. No
    // transform skip size is written, since pps_rbsp leaves transform skip off.
    auto range_ext = [](uint32_t sao_luma, bool chroma_lists) {
        return [=](BitWriter& w) {
            w.bit(0), w.bit(0), w.ue(0), w.bit(0);
            w.bit(1);                            // extension present
            w.bit(1), w.bits(0, 3), w.bits(0, 4);  // range extension only
            w.bit(0);                            // cross-component prediction
            w.bit(chroma_lists);
            w.ue(sao_luma), w.ue(0);
        };
    };
    EXPECT_TRUE(ps::parse_pps(pps_rbsp(plain_tail, 63, 14, true, 19)));
    EXPECT_TRUE(ps::parse_pps(pps_rbsp(range_ext(0, false))));
    EXPECT_EQ(ps::parse_pps(pps_rbsp(plain_tail, 64)).error(), E::invalid("parameter set id"));
    EXPECT_EQ(ps::parse_pps(pps_rbsp(plain_tail, 0, 15)).error(), E::invalid("default reference counts"));
    EXPECT_EQ(ps::parse_pps(pps_rbsp(plain_tail, 0, 0, true, 20)).error(), E::invalid("tile counts"));
    EXPECT_EQ(ps::parse_pps(pps_rbsp(range_ext(1, false))).error(), E::unsupported("range extension coding tools"));
    EXPECT_EQ(ps::parse_pps(pps_rbsp(range_ext(0, true))).error(), E::unsupported("chroma QP offset lists"));
}

TEST(HevcPps, ScalingListPredictionAndDcRange) {
    // sizeId 0..2: copy the default (delta 0); sizeId 3: matrix 0 explicit, matrix 3 from matrix 0.
    auto lists = [](int32_t dc, uint32_t delta3) {
        BitWriter w;
        for (int m = 0; m < 18; ++m) w.bit(0), w.ue(0);
        w.bit(1), w.se(dc);
        // The running value starts at the DC, dc + 8, so the first delta brings it to 250 and the
        // zeros keep it there. For dc = 247 the DC is 255 and the delta -5.
        for (int i = 0; i < 64; ++i) w.se(i == 0 ? 250 - (dc + 8) : 0);  // 250 stays, then wraps nothing
        // At sizeId 3 the reference steps back by three matrices per delta: 3 - 1 * 3 = 0 exists,
        // while a delta of 2 points to -3.
        w.bit(0), w.ue(delta3);
        w.trailing();
        return w.bytes();
    };
    const auto ok = lists(247, 1);
    BitReader r(ok);
    const auto s = ps::parse_scaling_list_data(r);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->dc[3][3], 255);
    EXPECT_EQ(s->lists[3][3][63], 250);
    EXPECT_EQ(s->lists[1][4][63], 91);  // default inter list
    // A coded -8 would make the DC 0, one below the smallest allowed value.
    const auto low = lists(-8, 1), bad_ref = lists(0, 2);
    BitReader r2(low), r3(bad_ref);
    EXPECT_EQ(ps::parse_scaling_list_data(r2).error(), DecodeError::invalid("scaling list DC out of range"));
    EXPECT_EQ(ps::parse_scaling_list_data(r3).error(), DecodeError::invalid("scaling list refers to a matrix before the first"));
}

TEST(HevcPps, ScalingListDeltasWrapModulo256WhateverTheirSize) {
    BitWriter w;
    w.bit(1);                              // sizeId 0, matrix 0 explicit
    // The running value starts at 8, and 8 + 242 = 250. 2^31 - 1 is 255 modulo 256, so adding it
    // takes one away and subtracting it adds one. INT32_MIN + 1 is the lowest value se can code.
    const int32_t deltas[] = {242, INT32_MAX, INT32_MIN + 1, -1};
    for (int i = 0; i < 16; ++i) w.se(i < 4 ? deltas[i] : 0);
    for (int m = 1; m < 20; ++m) w.bit(0), w.ue(0);
    w.trailing();
    const auto bytes = w.bytes();
    BitReader r(bytes);
    const auto s = ps::parse_scaling_list_data(r);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->lists[0][0][0], 250);
    EXPECT_EQ(s->lists[0][0][1], 249);  // 250 + 2^31 - 1
    EXPECT_EQ(s->lists[0][0][2], 250);  // minus 2^31 - 1
    EXPECT_EQ(s->lists[0][0][15], 249);
}

TEST(HevcPps, TileSizes) {
    // Uniform borders are i * 10 / 3 rounded down, 0, 3, 6 and 10, so the spare unit lands in the
    // last tile.
    EXPECT_EQ(ps::tile_sizes(true, 3, 10, {}), (std::vector<uint32_t>{3, 3, 4}));
    const std::vector<uint32_t> minus1{3, 3};
    EXPECT_EQ(ps::tile_sizes(false, 3, 10, minus1), (std::vector<uint32_t>{4, 4, 2}));
    // The last size is what the explicit ones leave over. Here 4 + 4 uses up all 8, and the result
    // is a zero entry, not a failure, so a caller has to check for it.
    EXPECT_EQ(ps::tile_sizes(false, 3, 8, minus1), (std::vector<uint32_t>{4, 4, 0}));
}

}  // namespace
}  // namespace kwz::hevc::test
