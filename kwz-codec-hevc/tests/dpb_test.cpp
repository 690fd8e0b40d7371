/*
 * Checks the bookkeeping around decoded pictures without decoding any: buffer reuse in the pool,
 * marking, reference lists, output order and picture order count (POC) arithmetic. Tests that need
 * a Dpb fill it through add and then drive it; the others call the pool or the dpb functions
 * directly. mark_references turns POC lists into a CurrentRefs whose index lists point into its
 * own entries, and build_ref_lists arranges those indices for a slice.
 */
#include <gtest/gtest.h>

#include "kwz-codec-hevc/src/dpb.h"

namespace kwz::hevc {
namespace {

std::shared_ptr<const Sps> small_sps() {
    auto sps = std::make_shared<Sps>();
    sps->pic_width_in_luma_samples = 16;
    sps->pic_height_in_luma_samples = 16;
    return sps;
}

// Keeps what the buffer hands out.
struct RecordingSink final : PictureSink {
    void output(const HevcDpbEntry& entry) override { output_pts.push_back(entry.pts); }
    void release(std::shared_ptr<HevcPicture>&&) override {}
    std::vector<int64_t> output_pts;
};

// Writes straight into the entries, so the order of calls fixes the positions that tests index
// later. Pictures go in with marking 1; mark_references leaves 2 on a long-term reference and 0 on
// an unused picture.
void add(Dpb& dpb, int32_t poc, uint8_t marking, bool output, int64_t pts = 0) {
    static const auto sps = small_sps();
    HevcDpbEntry e;
    e.pts = pts;
    e.picture = HevcPicture::create(*sps);
    e.sps = sps;
    e.poc = poc;
    e.marking = marking;
    e.output = output;
    dpb.entries().push_back(std::move(e));
}

// The bit depth sets the sample size: a buffer of bytes must not come back for a 10-bit picture
// of the same size, nor words for an 8-bit one.
TEST(HevcDpb, PoolReusesBuffersOnlyOfTheSameDepth) {
    auto pool = std::make_shared<HevcPicturePool>();
    Sps eight = *small_sps(), ten = eight;
    eight.bit_depth_luma = eight.bit_depth_chroma = 8;
    ten.bit_depth_luma = ten.bit_depth_chroma = 10;
    const HevcPicture* first = nullptr;
    {
        auto p = pool->take(eight);
        // Only the address is kept for comparison: p leaves its scope next, which returns the
        // picture to the pool for the last take to find.
        first = p.get();
        EXPECT_EQ(p->bit_depth, 8);
    }
    auto words = pool->take(ten);
    EXPECT_NE(words.get(), first);
    EXPECT_EQ(words->bit_depth, 10);
    EXPECT_GE(words->planes[0].storage.size(), 16u * 16u);
    auto bytes = pool->take(eight);
    EXPECT_EQ(bytes.get(), first);
}

TEST(HevcDpb, LongTermWithoutMsbMatchesModuloMaxPocLsb) {
    RecordingSink sink;
    Dpb dpb(sink);
    add(dpb, -20, 1, false);  // -20 mod 16 = 12
    add(dpb, 33, 1, false);
    RpsPocLists lists;
    // The flag tells whether the value is a full POC: 12 is compared modulo 16 and finds -20,
    // while 33 must match whole.
    lists.lt_curr.push_back({12, false});
    lists.lt_foll.push_back({33, true});
    const CurrentRefs refs = dpb.mark_references(lists, 16);
    ASSERT_EQ(refs.lt_curr.size(), 1u);
    EXPECT_EQ(refs.entries[refs.lt_curr[0]].poc, -20);
    EXPECT_EQ(refs.entries[refs.lt_curr[0]].marking, 2);
    EXPECT_EQ(dpb.entries()[1].marking, 2);
}

TEST(HevcDpb, UnreferencedPicturesLeaveUnlessWaitingForOutput) {
    RecordingSink sink;
    Dpb dpb(sink);
    add(dpb, 0, 1, false);
    add(dpb, 1, 1, true);
    add(dpb, 2, 1, false);
    RpsPocLists lists;
    lists.st_curr_before.push_back(2);
    lists.st_curr_before.push_back(7);  // never decoded: left out
    const CurrentRefs refs = dpb.mark_references(lists, 16);
    // POC 0 is gone, so POC 1 moves to index 0, kept solely by its pending output.
    ASSERT_EQ(dpb.entries().size(), 2u);
    EXPECT_EQ(dpb.entries()[0].poc, 1);
    EXPECT_EQ(dpb.entries()[0].marking, 0);
    EXPECT_EQ(refs.st_curr_before.size(), 1u);

    // A P slice with two active references repeats the one picture that is present.
    SliceSegmentHeader h;
    h.slice_type = SliceP;
    h.num_ref_idx_active[0] = 3;
    const auto [l0, l1] = dpb::build_ref_lists(h, refs);
    // The indices refer to refs.entries; in dpb.entries() the same picture sits at 1.
    EXPECT_EQ(l0, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_TRUE(l1.empty());
}

TEST(HevcDpb, BuildsListsFromBeforeAfterAndLongTermWithModification) {
    CurrentRefs refs;
    refs.entries.resize(4);
    refs.st_curr_before = {0, 1};
    refs.st_curr_after = {2};
    refs.lt_curr = {3};
    SliceSegmentHeader h;
    h.slice_type = SliceB;
    h.num_ref_idx_active[0] = 5;
    h.num_ref_idx_active[1] = 2;
    // Entries are positions in the default order of list 1, which is after, before, long-term =
    // {2, 0, 1, 3}: position 3 gives 3 and position 0 gives 2.
    h.list_entry_l1 = std::vector<uint32_t>{3, 0};
    const auto [l0, l1] = dpb::build_ref_lists(h, refs);
    EXPECT_EQ(l0, (std::vector<uint8_t>{0, 1, 2, 3, 0}));
    EXPECT_EQ(l1, (std::vector<uint8_t>{3, 2}));
}

TEST(HevcDpb, OutputsSmallestPocFirstAndTheEarlierOfEqualPocs) {
    RecordingSink sink;
    Dpb dpb(sink);
    add(dpb, 4, 1, true, 400);
    add(dpb, 2, 1, true, 200);
    add(dpb, 2, 1, true, 201);
    while (dpb.any_waiting()) dpb.output_one();
    EXPECT_EQ(sink.output_pts, (std::vector<int64_t>{200, 201, 400}));
}

TEST(HevcDpb, PocSplitAndRpsPocs) {
    // The low part stays within 0..15 for a negative POC too: -3 = 13 - 16.
    EXPECT_EQ(dpb::split_poc(-3, 16), (std::pair<uint32_t, int32_t>{13, -16}));
    SliceSegmentHeader h;
    h.nal_unit_type = 1;
    h.st_rps.delta_poc_s0 = {-1, -3};
    h.st_rps.used_s0 = {1, 0};
    h.st_rps.delta_poc_s1 = {2};
    h.st_rps.used_s1 = {1};
    h.long_term.push_back({5, 1, 1, 1});
    // 20 - 1 = 19 and 20 + 2 = 22 are used by this picture; 20 - 3 = 17 has its used flag clear
    // and is merely kept.
    const RpsPocLists l = dpb::apply_rps(h, 20, 16);
    EXPECT_EQ(l.st_curr_before, (std::vector<int32_t>{19}));
    EXPECT_EQ(l.st_foll, (std::vector<int32_t>{17}));
    EXPECT_EQ(l.st_curr_after, (std::vector<int32_t>{22}));
    ASSERT_EQ(l.lt_curr.size(), 1u);
    EXPECT_EQ(l.lt_curr[0].value, 5 + 20 - 16 - 4);  // PocLsbLt + POC - cycle * MaxLsb - POC mod MaxLsb
    h.nal_unit_type = nal_type::IDR_W_RADL;
    EXPECT_TRUE(dpb::apply_rps(h, 20, 16).st_curr_before.empty());
}

}  // namespace
}  // namespace kwz::hevc
