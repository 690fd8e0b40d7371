// The per-picture maps' block writers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc {
namespace {

bool same_blocks(const PictureMaps& a, const PictureMaps& b) {
    return std::memcmp(a.blocks.data(), b.blocks.data(), a.blocks.size() * sizeof(BlockInfo)) == 0;
}

// fill_blocks against fill_units then mark_edges, over a map holding other values, for blocks
// inside a picture of partial 8x8 units and clipped at its right and bottom edges (down to one
// unit row or column).
TEST(HevcPictureMaps, FillBlocksIsAFillWithItsEdgesMarked) {
    PictureMaps fused, steps;
    for (PictureMaps* m : {&fused, &steps}) {
        m->geo.width = 40;
        m->geo.height = 24;
        m->geo.width4 = 10;
        m->geo.height4 = 6;
        m->blocks.resize(60);
        for (size_t i = 0; i < m->blocks.size(); ++i) m->blocks[i] = {.qp_y = int8_t(i), .flags = uint8_t(i * 37)};
    }
    struct Block {
        uint32_t x, y, n;
    };
    const BlockInfo v{.cu_skip_flag = 1, .pred_mode = 2, .ct_depth = 3, .qp_y = -5, .flags = block_flag::bypass};
    using namespace block_flag;
    for (const Block b : std::array<Block, 6>{{{0, 0, 16}, {16, 0, 8}, {32, 16, 16}, {8, 20, 8}, {36, 0, 8}, {24, 8, 64}}}) {
        fused.fill_blocks(b.x, b.y, b.n, b.n, v, tu_left | pu_left, tu_top | pu_top);
        steps.fill_units(steps.blocks, b.x, b.y, b.n, b.n, v);
        steps.mark_edges(b.x, b.y, b.n, b.n, tu_left | pu_left, tu_top | pu_top);
        EXPECT_TRUE(same_blocks(fused, steps)) << "block at " << b.x << "," << b.y << " size " << b.n;
    }
}

}  // namespace
}  // namespace kwz::hevc
