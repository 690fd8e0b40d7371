/*
 * Checks the H.264 header layer from the bits upwards: the bit reader, removal of emulation
 * prevention bytes, SPS and PPS parsing, scaling list fall-back and the first steps of the inverse
 * transform. Most inputs are built bit by bit with BitWriter, so each expected value can be worked
 * out by hand from the code that writes it. The tests share no state. Malformed input is expected
 * to come back as a particular DecodeError, not merely as a failure.
 */
#include <gtest/gtest.h>

#include <random>

#include "bit_writer.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-h264/src/params/pps.h"
#include "kwz-codec-h264/src/params/scaling.h"
#include "kwz-codec-h264/src/transform.h"

namespace kwz::h264 {
namespace {

using test::BitWriter;

TEST(H264BitReader, ExpGolombCodes) {
    // The codes 1, 010, 011 and 00100 take 1 + 3 + 3 + 5 = 12 bits and stand for 0 to 3.
    auto data = BitWriter().bits(0b1'010'011'00100, 12).take();
    BitReader r(data);
    for (uint32_t want : {0u, 1u, 2u, 3u}) EXPECT_EQ(*r.read_ue(), want);

    // Signed codes map odd k to (k + 1) / 2 and even k to -k / 2, so 1, 2, 3, 4 become 1, -1, 2,
    // -2.
    auto se = BitWriter().ue(1).ue(2).ue(3).ue(4).ue(0).take();
    BitReader s(se);
    for (int32_t want : {1, -1, 2, -2, 0}) EXPECT_EQ(*s.read_se(), want);

    // The longest legal prefix: 31 zeros give 2^31 - 1, and the suffix adds 2^31 - 1, which just
    // fits 32 bits.
    auto longest = BitWriter().bits(0, 31).bit(1).bits(0x7fffffff, 31).take();
    BitReader l(longest);
    EXPECT_EQ(*l.read_ue(), 4294967294u);

    auto too_long = BitWriter().bits(0, 32).bit(1).bits(0, 40).take();
    BitReader t(too_long);
    EXPECT_EQ(t.read_ue().error(), DecodeError::invalid("exp-golomb code too long"));

    auto cut = BitWriter().bits(0, 5).bit(1).bits(0, 2).take();  // suffix needs 5 bits, 2 left
    BitReader c(cut);
    EXPECT_EQ(c.read_ue().error(), DecodeError::unexpected_end());
}

TEST(H264BitReader, FixedReadsAndStopBit) {
    std::vector<uint8_t> data{0xa5, 0x3c};
    BitReader r(data);
    EXPECT_EQ(*r.read_bits(3), 5u);
    EXPECT_FALSE(r.read_bits(14));  // 13 bits left: fails without moving
    EXPECT_EQ(*r.read_bits(13), 0x53cu & 0x1fff);
    // Peeking with no bits left yields zeros instead of an error.
    EXPECT_EQ(r.peek_u32(), 0u);
    // The result is the bit index of the last 1: trailing zero bytes are passed over, and data
    // with no 1 at all also gives 0.
    EXPECT_EQ(rbsp_stop_bit_position(std::vector<uint8_t>{0x65, 0x80}), 8u);
    EXPECT_EQ(rbsp_stop_bit_position(std::vector<uint8_t>{0x80, 0, 0}), 0u);
    EXPECT_EQ(rbsp_stop_bit_position(std::vector<uint8_t>{0, 0}), 0u);
}

// A minimal SPS: profile, constraint, level, then the fields after level_idc.
std::vector<uint8_t> sps_bytes(uint8_t profile, uint32_t width_mbs, uint32_t height_mbs, uint8_t level = 40,
                               uint32_t max_refs = 4) {
    BitWriter w;
    w.bits(profile, 8).bits(0, 8).bits(level, 8).ue(0);
    // Only the high profile carries these fields: 4:2:0 chroma, 8-bit luma and chroma, no
    // transform bypass and no scaling matrix.
    if (profile == 100) w.ue(1).ue(0).ue(0).bit(0).bit(0);
    // Width and height are coded in macroblocks minus one. The closing flags say frames only, 8x8
    // direct inference, no cropping and no VUI.
    w.ue(0).ue(0).ue(0).ue(max_refs).bit(0).ue(width_mbs - 1).ue(height_mbs - 1).bit(1).bit(1).bit(0).bit(0);
    return w.trailing().take();
}

// Every 03 after two zeros is dropped, and the zero count restarts after a dropped byte.
TEST(H264Rbsp, RemovesEmulationPreventionBytes) {
    struct Case {
        std::vector<uint8_t> in, out;
    };
    // In {0, 0, 3, 3, 0, 3} only the first 3 goes: dropping it resets the count, so the next 3
    // follows no zeros and the last follows one.
    const Case cases[] = {
        {{}, {}},
        {{0, 3}, {0, 3}},
        {{0, 0, 3}, {0, 0}},
        {{0, 0, 3, 1, 0, 0, 3}, {0, 0, 1, 0, 0}},
        {{0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
        {{0, 0, 3, 3, 0, 3}, {0, 0, 3, 0, 3}},
        {{0, 0, 0, 3, 5}, {0, 0, 0, 5}},
        {{0, 0, 3, 0, 3}, {0, 0, 0, 3}},
        {{7, 0, 1, 0, 3, 0, 0, 2}, {7, 0, 1, 0, 3, 0, 0, 2}},
    };
    std::vector<uint8_t> out{9, 9};  // stale contents must go
    for (const Case& c : cases) {
        remove_emulation_prevention(c.in, out);
        EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    }

    // Dense zeros and threes against the byte-at-a-time definition.
    std::mt19937 rng(61);
    // The generator's seed is fixed, so a failing round fails again on the next run.
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> in(rng() % 64), want;
        // Zero is listed twice, making about half the bytes zero, so runs of two or more before a
        // 3 are common.
        for (uint8_t& b : in) b = std::array<uint8_t, 4>{0, 0, 3, 1}[rng() % 4];
        int zeros = 0;
        for (uint8_t b : in) {
            if (b == 3 && zeros >= 2) {
                zeros = 0;
                continue;
            }
            want.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        remove_emulation_prevention(in, out);
        ASSERT_EQ(out, want) << ::testing::PrintToString(in);
    }
}

TEST(H264Sps, SizesAndLimits) {
    auto s = params::parse_sps(sps_bytes(66, 120, 68));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chroma_format_idc, 1u);
    EXPECT_EQ(s->bit_depth_luma, 8u);
    EXPECT_EQ(s->max_dpb_frames(), 4u);  // level 4.0: 32768 / 8160
    // Only 1025 macroblocks in area, so it is the width that is refused.
    EXPECT_EQ(params::parse_sps(sps_bytes(66, 1025, 1)).error(), DecodeError::unsupported("picture too large"));
    // The two sides of the area limit: 1024 x 136 = 139264 macroblocks pass, one more row does
    // not.
    EXPECT_FALSE(params::parse_sps(sps_bytes(100, 1024, 137)));
    EXPECT_TRUE(params::parse_sps(sps_bytes(100, 1024, 136)));
    // Six reference frames asked for by the SPS outweigh the four the level allows.
    EXPECT_EQ(params::parse_sps(sps_bytes(66, 120, 68, 40, 6))->max_dpb_frames(), 6u);
    EXPECT_EQ(params::parse_sps(std::vector<uint8_t>{66, 0}).error(), DecodeError::unexpected_end());
}

TEST(H264Sps, ScalingListRepeatsLastValue) {
    // Deltas add to a running value that starts at 8: 8 + 8 = 16, two zeros keep 16, and -16
    // reaches 0, which repeats 16 to the end. In the second list -8 reaches 0 at the first
    // position, which selects the default list.
    auto data = BitWriter().bit(1).se(8).se(0).se(0).se(-16).bit(1).se(-8).take();
    BitReader r(data);
    auto lists = params::parse_scaling_lists(r, 2);
    ASSERT_TRUE(lists);
    EXPECT_EQ((*lists)[0].kind, ScalingListEntry::Kind::Explicit);
    EXPECT_EQ((*lists)[0].values, std::vector<uint8_t>(16, 16));
    EXPECT_EQ((*lists)[1].kind, ScalingListEntry::Kind::UseDefault);
    auto bad = BitWriter().bit(1).se(128).take();
    BitReader b(bad);
    EXPECT_EQ(params::parse_scaling_lists(b, 1).error(), DecodeError::invalid("delta_scale out of range"));
}

TEST(H264Pps, ShortFormAndRanges) {
    ParamSetTables tables;
    // The data stops before the optional 8x8 transform fields, so that flag is off and the second
    // chroma offset copies the first, -3.
    auto p = params::parse_pps(BitWriter().ue(0).ue(0).bit(1).bit(0).ue(0).ue(0).ue(0).bit(0).bits(0, 2).se(0).se(0).se(-3).bit(1).bit(0).bit(0).trailing().take(), tables);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->transform_8x8_mode_flag);
    EXPECT_EQ(p->second_chroma_qp_index_offset, -3);
    EXPECT_EQ(params::parse_pps(BitWriter().ue(256).ue(0).trailing().take(), tables).error(),
              DecodeError::invalid("parameter set id out of range"));
    // One is coded for two slice groups; parsing succeeds although nothing but the trailing bits
    // follows the count.
    auto fmo = params::parse_pps(BitWriter().ue(1).ue(0).bit(0).bit(0).ue(1).trailing().take(), tables);
    ASSERT_TRUE(fmo);
    EXPECT_EQ(fmo->num_slice_groups, 2u);
    // The value is coded relative to 26, so 26 would mean QP 52, one above the maximum of 51.
    EXPECT_EQ(params::parse_pps(BitWriter().ue(0).ue(0).bit(0).bit(0).ue(0).ue(0).ue(0).bit(0).bits(0, 2).se(26).trailing().take(), tables)
                  .error(),
              DecodeError::invalid("pic_init_qp out of range"));
}

TEST(H264Scaling, FallBackRules) {
    // PPS matrix with only entry 0 explicit and no SPS matrix: 1, 2 copy 0; 3 is the default.
    std::vector<ScalingListEntry> pps(6);
    pps[0] = {ScalingListEntry::Kind::Explicit, std::vector<uint8_t>(16, 7)};
    ScalingLists s = scaling::effective_lists(std::nullopt, pps);
    EXPECT_EQ(s.list4x4[2][5], 7);
    EXPECT_EQ(s.list4x4[3][0], 10);  // Default_4x4_Inter
    EXPECT_EQ(s.list4x4[5][0], 10);
    // SPS matrix all explicit, PPS entry 3 absent: rule B takes the SPS's list 3.
    std::vector<ScalingListEntry> sps(8);
    for (auto& e : sps) e = {ScalingListEntry::Kind::Explicit, std::vector<uint8_t>(16, 20)};
    // Entries 6 and 7 are the 8x8 lists and need 64 values in place of the 16 just given.
    for (int i = 6; i < 8; ++i) sps[i].values.assign(64, 21);
    std::vector<ScalingListEntry> pps2(6);
    pps2[0] = {ScalingListEntry::Kind::UseDefault, {}};
    ScalingLists t = scaling::effective_lists(sps, pps2);
    EXPECT_EQ(t.list4x4[3][0], 20);
    EXPECT_EQ(transform::build_dequant_tables(t)->level4x4[0][0][0], 60);  // default intra 6 x 10
    // A flat list holds 16 everywhere: 16 x 10 = 160.
    EXPECT_EQ(transform::build_dequant_tables(ScalingLists::flat())->level4x4[0][0][0], 160);
}

TEST(H264Transform, DcRoundingAndLumaDc) {
    uint8_t block[16];
    std::fill_n(block, 16, 100);
    // The DC is rounded as (dc + 32) >> 6: 31 adds 0 and 32 adds 1, on either side of the step.
    transform::add_dc_4x4(31, block, 4);
    EXPECT_EQ(block[0], 100);
    transform::add_dc_4x4(32, block, 4);
    EXPECT_EQ(block[15], 101);
    int32_t dc[16] = {30000, 30000};
    // The first output sums both inputs to 60000; times 160 and shifted left by 51 / 6 - 6 = 2,
    // that is 38400000.
    transform::luma_dc_transform(dc, 51, 160);  // far beyond 16 bits: clamped
    EXPECT_EQ(dc[0], 32767);
}

}  // namespace
}  // namespace kwz::h264
