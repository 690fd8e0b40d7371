/*
 * Checks the bookkeeping around decoded pictures on hand-built buffers: the order of the reference
 * lists, which pictures stay references, and picture order counts. Small builders make buffer
 * entries and slice headers, and the list tests compare pictures by their POC. The marking and POC
 * tests reuse one set of objects from step to step, so their cases depend on running in order.
 */
#include <gtest/gtest.h>

#include "kwz-codec-h264/src/decoder/dpb.h"
#include "kwz-codec-h264/src/decoder/poc.h"

namespace kwz::h264 {
namespace {

DpbEntry ref(uint32_t frame_num, int32_t poc, uint8_t marking = kShortTerm, uint32_t lt_idx = 0) {
    DpbEntry e;
    e.frame_num = frame_num;
    e.poc = poc;
    e.marking = marking;
    e.long_term_frame_idx = lt_idx;
    return e;
}

// An empty list entry shows as -1, so the POCs within one test buffer must differ from that and
// from each other.
std::vector<int32_t> pocs(const std::vector<DpbEntry>& dpb, const std::vector<std::optional<size_t>>& list) {
    std::vector<int32_t> out;
    for (auto& i : list) out.push_back(i ? dpb[*i].poc : -1);
    return out;
}

SliceHeader slice(uint8_t type, uint32_t frame_num, uint32_t n0, uint32_t n1 = 0) {
    SliceHeader h;
    h.slice_type = type;
    h.frame_num = frame_num;
    h.num_ref_idx_l0_active = n0;
    h.num_ref_idx_l1_active = n1;
    return h;
}

TEST(H264RefLists, Initialisation) {
    std::vector<DpbEntry> p{ref(3, 30), ref(5, 50), ref(1, 10), ref(0, 99, kLongTerm, 0)};
    EXPECT_EQ(pocs(p, dpb::build_ref_lists(p, slice(kSliceP, 6, 4), 4, 0).list[0]), (std::vector<int32_t>{50, 30, 10, 99}));
    // Frame number 15 is above the current 1, so it dates from before the wrap and ranks as older
    // than 0.
    std::vector<DpbEntry> wrap{ref(15, 1), ref(0, 2)};
    EXPECT_EQ(pocs(wrap, dpb::build_ref_lists(wrap, slice(kSliceP, 1, 2), 4, 0).list[0]), (std::vector<int32_t>{2, 1}));
    std::vector<DpbEntry> b{ref(0, 0), ref(1, 4), ref(2, 8), ref(3, 12)};
    // The current POC is 6: list 0 takes earlier pictures nearest first (4, 0), then later ones
    // (8, 12); list 1 takes the later side first.
    auto lists = dpb::build_ref_lists(b, slice(kSliceB, 4, 4, 4), 4, 6);
    EXPECT_EQ(pocs(b, lists.list[0]), (std::vector<int32_t>{4, 0, 8, 12}));
    EXPECT_EQ(pocs(b, lists.list[1]), (std::vector<int32_t>{8, 12, 4, 0}));
    std::vector<DpbEntry> before{ref(0, 0), ref(1, 4)};
    // With no later picture both lists would be 4, 0, so list 1 has its first two entries swapped.
    auto swapped = dpb::build_ref_lists(before, slice(kSliceB, 2, 2, 2), 4, 6);
    EXPECT_EQ(pocs(before, swapped.list[1]), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(pocs(before, dpb::build_ref_lists(before, slice(kSliceP, 2, 4), 4, 0).list[0]), (std::vector<int32_t>{4, 0, -1, -1}));
}

TEST(H264RefLists, Modification) {
    std::vector<DpbEntry> p{ref(1, 10), ref(2, 20), ref(3, 30)};
    SliceHeader h = slice(kSliceP, 4, 3);
    // Differences are stored less one: 4 - 3 gives frame 1, then 1 - 8 wraps to 9, which no entry
    // has.
    h.modification[0] = RefPicListModification{{{0, 2}, {0, 7}}};  // frame 1 to the front; then a missing picture
    EXPECT_EQ(pocs(p, dpb::build_ref_lists(p, h, 4, 0).list[0]), (std::vector<int32_t>{10, 30, 20}));
}

TEST(H264Marking, SlidingWindowAndOperations) {
    MarkingParams params{2, 5, 16};
    int32_t max_lt = -1;
    std::vector<DpbEntry> d{ref(3, 0), ref(4, 0)};
    DpbEntry cur = ref(5, 0, kUnused);
    // Two references already fill the limit of 2, so the lowest frame number, 3, goes.
    EXPECT_FALSE(dpb::mark_references(d, cur, nullptr, false, params, max_lt));
    EXPECT_EQ(d[0].marking, kUnused);
    EXPECT_EQ(d[1].marking, kShortTerm);

    DecRefPicMarking m;
    m.adaptive_ref_pic_marking_mode_flag = true;
    m.ops = {{3, 0, 2}, {4, 0, 0}};  // frame 4 to long-term 2, then no long-term allowed
    std::vector<DpbEntry> e{ref(4, 0)};
    EXPECT_FALSE(dpb::mark_references(e, cur, &m, false, params, max_lt));
    EXPECT_EQ(e[0].marking, kUnused);
    EXPECT_EQ(max_lt, -1);

    // Operation 5 drops every reference, which the true result reports; operation 6 then gives the
    // current picture long-term index 1.
    m.ops = {{5, 0, 0}, {6, 1, 0}};
    std::vector<DpbEntry> f{ref(4, 0), ref(2, 0, kLongTerm, 1)};
    EXPECT_TRUE(dpb::mark_references(f, cur, &m, false, params, max_lt));
    EXPECT_EQ(f[0].marking, kUnused);
    EXPECT_EQ(cur.marking, kLongTerm);
    EXPECT_EQ(cur.long_term_frame_idx, 1u);

    DecRefPicMarking idr;
    idr.long_term_reference_flag = true;
    EXPECT_FALSE(dpb::mark_references(f, cur, &idr, true, params, max_lt));
    EXPECT_EQ(max_lt, 0);
}

TEST(H264Poc, AllThreeTypes) {
    Sps sps;
    sps.log2_max_pic_order_cnt_lsb = 4;
    SliceHeader h;
    h.nal_ref_idc = 1;
    h.pic_order_cnt_lsb = 2;
    // Four bits wrap at 16: falling from 14 to 2 is at least half the range, so 16 + 2 = 18.
    EXPECT_EQ(poc::compute_poc({0, 14, 0, 0}, sps, h).top_poc, 18);
    h.pic_order_cnt_lsb = 14;
    EXPECT_EQ(poc::compute_poc({16, 2, 0, 0}, sps, h).top_poc, 14);
    h.pic_order_cnt_lsb = 8;
    // A rise of exactly 8 is no wrap, while a fall of exactly 8, below, is.
    EXPECT_EQ(poc::compute_poc({0, 0, 0, 0}, sps, h).top_poc, 8);
    h.pic_order_cnt_lsb = 0;
    EXPECT_EQ(poc::compute_poc({0, 8, 0, 0}, sps, h).top_poc, 16);

    sps.pic_order_cnt_type = 2;
    h.frame_num = 3;
    EXPECT_EQ(poc::compute_poc({}, sps, h).poc, 6);
    h.nal_ref_idc = 0;
    EXPECT_EQ(poc::compute_poc({}, sps, h).poc, 5);
    h.frame_num = 0;
    EXPECT_EQ(poc::compute_poc({0, 0, 0, 15}, sps, h).frame_num_offset, 16);

    sps.pic_order_cnt_type = 1;
    sps.offset_for_ref_frame = {2, 4};
    h.nal_ref_idc = 1;
    h.frame_num = 3;
    // One full cycle (2 + 4) plus the first offset, 2, makes 8.
    EXPECT_EQ(poc::compute_poc({}, sps, h).poc, 8);
}

}  // namespace
}  // namespace kwz::h264
