// Deblocking boundary strengths: where the motion of two slices meets, which edges of a picture
// of several slices are filtered at all, and none next to CTBs no slice decoded.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-codec-hevc/src/sw/deblock.h"
#include "kwz-codec-hevc/src/sw/rows.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc {
namespace {

// Sizes the maps and the picture for a w x h picture of CTBs of 2^ctb_log2 (whole CTBs).
void size_picture(PictureMaps& maps, HevcPicture& pic, uint32_t w, uint32_t h, uint8_t ctb_log2) {
    PictureGeometry& g = maps.geo;
    g.width = w;
    g.height = h;
    g.width4 = w / 4;
    g.height4 = h / 4;
    g.width_ctbs = w >> ctb_log2;
    g.height_ctbs = h >> ctb_log2;
    g.ctb_log2 = ctb_log2;
    pic.planes[0].resize(w, h, 1);
    pic.planes[1].resize(w / 2, h / 2, 1);
    pic.planes[2].resize(w / 2, h / 2, 1);
}

// A 32x16 picture of two 16x16 CTBs, each a slice of its own with its own reference lists, every
// unit an uncoded inter unit; the vertical edge between the slices is a prediction edge. The
// units left and right of it name their references by their slice's indices: the strength
// must follow the pictures those name, not the indices.
struct TwoSlices {
    PictureMaps maps;
    SliceSegmentHeader left_slice, right_slice;
    HevcPicture pic;
    Pps pps;
    sw::Workspace ws;

    TwoSlices() {
        size_picture(maps, pic, 32, 16, 4);
        maps.slice_addr_rs = {0, 1};
        maps.header_idx = {0, 1};
        maps.tile_id = {0, 0};
        left_slice.slice_loop_filter_across_slices_enabled_flag = 1;
        right_slice.slice_loop_filter_across_slices_enabled_flag = 1;
        maps.headers = {&left_slice, &right_slice};
        maps.blocks.assign(32, BlockInfo{.pred_mode = 2, .qp_y = 30});
        for (uint32_t j = 0; j < 4; ++j) maps.block(16, j * 4).flags = block_flag::pu_left | block_flag::tu_left;
        maps.motion.assign(32, PuMotion{});
        maps.ref_pocs[0] = 8;
        maps.ref_pocs[1] = 4;
        maps.ref_pocs[2] = 4;  // a second place holding the same POC
        maps.ref_pocs[3] = 12;
    }

    // The strength of the edge between the slices with the given motion on either side.
    int edge_strength(PuMotion left, PuMotion right) {
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 4; ++j) maps.pu(i * 4, j * 4) = i < 4 ? left : right;
        deblock::filter_rows(maps, pic, pps, 8, ws, 0, 1);
        return ws.bs_vertical[4];
    }
};

PuMotion one_list(int8_t ref_idx, uint8_t ref_pos, Mv mv) {
    PuMotion m;
    m.ref_idx[0] = ref_idx;
    m.ref_pos[0] = ref_pos;
    m.mv[0] = mv;
    return m;
}

PuMotion two_lists(uint8_t pos0, uint8_t pos1, Mv mv0, Mv mv1) {
    PuMotion m;
    m.ref_idx[0] = 0;
    m.ref_idx[1] = 0;
    m.ref_pos[0] = pos0;
    m.ref_pos[1] = pos1;
    m.mv[0] = mv0;
    m.mv[1] = mv1;
    return m;
}

TEST(HevcDeblockStrength, ComparesTheReferencePicturesOfTwoSlices) {
    TwoSlices t;
    struct Case {
        const char* what;
        PuMotion left, right;
        int strength;
    };
    const Mv still{}, moved{4, 0}, nudged{3, -3};
    const Case cases[] = {
        {"one picture by two indices", one_list(0, 1, still), one_list(1, 1, still), 0},
        {"two pictures by one index", one_list(0, 0, still), one_list(0, 1, still), 1},
        {"two places of one POC", one_list(0, 1, still), one_list(0, 2, still), 0},
        {"one picture, motion 4 apart", one_list(0, 1, still), one_list(1, 1, moved), 1},
        {"one picture, motion under 4 apart", one_list(0, 1, still), one_list(1, 1, nudged), 0},
        {"two lists crossed", two_lists(0, 1, still, moved), two_lists(1, 0, moved, still), 0},
        {"two lists, one picture differs", two_lists(0, 1, still, still), two_lists(0, 3, still, still), 1},
        {"one list against two", one_list(0, 0, still), two_lists(0, 0, still, still), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.edge_strength(c.left, c.right), c.strength) << c.what;
}

// A 96x64 picture of 3x2 CTBs of 32x32, every unit intra. CTB 1 is a slice that turns deblocking
// off; CTB 2 a slice that filters across slices; the lower row a slice that does not. Edges of
// intra units have strength 2 wherever they are marked and filtered.
TEST(HevcDeblockStrength, FollowsMarksAndSliceBordersAcrossThePicture) {
    PictureMaps maps;
    HevcPicture pic;
    size_picture(maps, pic, 96, 64, 5);
    SliceSegmentHeader first, off, across, apart;
    off.slice_deblocking_filter_disabled_flag = 1;
    off.slice_loop_filter_across_slices_enabled_flag = 1;
    across.slice_loop_filter_across_slices_enabled_flag = 1;
    maps.headers = {&first, &off, &across, &apart};
    maps.slice_addr_rs = {0, 1, 2, 3, 3, 3};
    maps.header_idx = {0, 1, 2, 3, 3, 3};
    maps.tile_id.assign(6, 0);
    maps.motion.assign(24 * 16, PuMotion{});
    const Pps pps;
    auto filtered = [&](uint32_t i, uint32_t j, bool vertical) {
        const uint32_t c = (j / 8) * 3 + i / 8;
        if (c == 1) return false;
        const bool border = vertical ? i % 8 == 0 : j % 8 == 0;
        if (!border) return true;
        const uint32_t n = vertical ? c - 1 : c - 3;
        return maps.slice_addr_rs[n] == maps.slice_addr_rs[c] || maps.headers[maps.header_idx[c]] == &across;
    };
    struct Marks {
        const char* what;
        bool (*left)(uint32_t i);
        bool (*top)(uint32_t i);
    };
    // Sparse marks sit last in the runs of units the scan may pass over at once.
    const Marks cases[] = {
        {"every edge", [](uint32_t) { return true; }, [](uint32_t) { return true; }},
        {"last of a run", [](uint32_t i) { return i % 8 == 6; }, [](uint32_t i) { return i % 4 == 3; }},
    };
    for (const Marks& m : cases) {
        maps.blocks.assign(24 * 16, BlockInfo{.pred_mode = 1, .qp_y = 30});
        for (uint32_t j = 0; j < 16; ++j)
            for (uint32_t i = 0; i < 24; ++i)
                maps.blocks[j * 24 + i].flags = uint8_t((m.left(i) ? block_flag::tu_left : 0) |
                                                        (m.top(i) ? block_flag::tu_top : 0));
        sw::Workspace ws;
        deblock::filter_rows(maps, pic, pps, 8, ws, 0, 2);
        for (uint32_t j = 0; j < 16; ++j)
            for (uint32_t i = 0; i < 24; ++i) {
                const bool v = i % 2 == 0 && i > 0 && m.left(i) && filtered(i, j, true);
                const bool h = j % 2 == 0 && j > 0 && m.top(i) && filtered(i, j, false);
                EXPECT_EQ(ws.bs_vertical[j * 24 + i], v ? 2 : 0) << m.what << " vertical " << i << "," << j;
                EXPECT_EQ(ws.bs_horizontal[j * 24 + i], h ? 2 : 0) << m.what << " horizontal " << i << "," << j;
            }
    }
}

// A 32x32 picture of 16x16 CTBs whose lower row no slice decoded. The maps are those of the
// picture decoded before (intra units with edges everywhere): the lower row must come out mid
// grey with its records cleared, so that deblocking finds no edge along it, even with filtering
// across slices on, and leaves the upper row's samples as decoded.
TEST(HevcDeblockStrength, FindsNoEdgeNextToCtbsNoSliceDecoded) {
    PictureMaps maps;
    HevcPicture pic;
    size_picture(maps, pic, 32, 32, 4);
    SliceSegmentHeader slice;
    slice.slice_loop_filter_across_slices_enabled_flag = 1;
    maps.headers = {&slice};
    maps.slice_addr_rs = {0, 0, -1, -1};
    maps.header_idx.assign(4, 0);
    maps.tile_id.assign(4, 0);
    maps.motion.assign(64, PuMotion{});
    maps.blocks.assign(64, BlockInfo{.pred_mode = 1, .qp_y = 40, .flags = block_flag::tu_left | block_flag::tu_top});
    // The decoded row: units without edges, flat samples far from grey.
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 8; ++i) maps.block(i * 4, j * 4).flags = 0;
    for (Plane& p : pic.planes) std::fill_n(p.row<uint8_t>(0), p.width * p.height, uint8_t(200));
    Sps sps;
    const Pps pps;
    sw::Workspace ws;
    sw::RowFilter rows(maps, pic, sps, pps, ws, true, false);
    ASSERT_TRUE(rows.ctb_done(0));
    ASSERT_TRUE(rows.ctb_done(1));
    rows.finish();
    for (size_t c = 0; c < 3; ++c) {
        const Plane& p = pic.planes[c];
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                ASSERT_EQ(p.row<uint8_t>(y)[x], y < p.height / 2 ? 200 : 128)
                    << "plane " << c << " at " << x << "," << y;
    }
    for (uint32_t j = 4; j < 8; ++j)
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(maps.block(i * 4, j * 4).flags, 0) << i << "," << j;
}

}  // namespace
}  // namespace kwz::hevc
