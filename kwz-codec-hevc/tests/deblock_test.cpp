// Deblocking boundary strengths where the motion of two slices meets.
#include <gtest/gtest.h>

#include "kwz-codec-hevc/src/sw/deblock.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc {
namespace {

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
        PictureGeometry& g = maps.geo;
        g.width = 32;
        g.height = 16;
        g.width4 = 8;
        g.height4 = 4;
        g.width_ctbs = 2;
        g.height_ctbs = 1;
        g.ctb_log2 = 4;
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
        pic.planes[0].resize(32, 16, 1);
        pic.planes[1].resize(16, 8, 1);
        pic.planes[2].resize(16, 8, 1);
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

}  // namespace
}  // namespace kwz::hevc
