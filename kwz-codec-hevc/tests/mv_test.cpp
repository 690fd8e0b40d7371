// Motion candidate helpers against the maps they stand in for.
#include <gtest/gtest.h>

#include <utility>

#include "kwz-codec-hevc/src/sw/mv.h"

namespace kwz::hevc {
namespace {

// Every pair of minimum transform blocks in the CTBs of a picture of partial CTBs, for each
// size of CTB and of minimum transform block, against the z-scan order map.
TEST(HevcMotionCandidates, ZOrderFromCoordinatesMatchesTheZScanMap) {
    for (const auto& [ctb_log2, min_tb_log2] : {std::pair{4, 2}, {5, 2}, {6, 2}, {5, 3}, {6, 4}, {6, 5}}) {
        Sps sps;
        sps.pic_width_in_luma_samples = 3u << ctb_log2 >> 1;
        sps.pic_height_in_luma_samples = 1u << ctb_log2;
        sps.ctb_log2_size = uint8_t(ctb_log2);
        sps.min_tb_log2_size = uint8_t(min_tb_log2);
        PictureMaps m;
        ASSERT_TRUE(m.build_layout(sps, Pps{}));
        const uint32_t ctb = 1u << ctb_log2, step = 1u << min_tb_log2;
        int mismatches = 0;
        for (uint32_t x0 = 0; x0 < sps.pic_width_in_luma_samples; x0 += ctb)
            for (uint32_t yc = 0; yc < ctb; yc += step)
                for (uint32_t xc = x0; xc < x0 + ctb && xc < sps.pic_width_in_luma_samples; xc += step)
                    for (uint32_t yn = 0; yn < ctb; yn += step)
                        for (uint32_t xn = x0; xn < x0 + ctb && xn < sps.pic_width_in_luma_samples; xn += step)
                            mismatches += mv::z_order_not_after(m, xn + step - 1, yn, xc, yc + step - 1) !=
                                          (m.zscan(xn, yn) <= m.zscan(xc, yc));
        EXPECT_EQ(mismatches, 0) << "CTB log2 " << ctb_log2 << ", minimum transform block log2 " << min_tb_log2;
    }
}

}  // namespace
}  // namespace kwz::hevc
