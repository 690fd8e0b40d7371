// Reference areas that reach past the plane's edges: every sample must be the plane's sample at
// the coordinates clamped into the plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kwz-codec-hevc/src/sw/inter.h"

namespace kwz::hevc::inter {
namespace {

template <class Pixel>
class HevcInter : public ::testing::Test {};
using PixelTypes = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(HevcInter, PixelTypes);

TYPED_TEST(HevcInter, ClampedAreaCopyMatchesPerSampleClamp) {
    using Pixel = TypeParam;
    Plane plane;
    plane.resize(40, 24, sizeof(Pixel));
    // Neighbours differ, also as bytes.
    for (uint32_t y = 0; y < plane.height; ++y)
        for (uint32_t x = 0; x < plane.width; ++x) plane.row<Pixel>(y)[x] = Pixel(y * 1000 + x * 3);
    const struct {
        int32_t left, top;
        int w, h;
    } cases[] = {
        {5, 5, 10, 10},      // inside
        {-3, 2, 15, 11},     // past the left edge
        {30, 2, 15, 11},     // past the right edge
        {4, -7, 15, 11},     // above
        {4, 20, 15, 11},     // below
        {-20, -20, 8, 8},    // wholly beyond the top-left corner
        {60, 30, 8, 8},      // wholly beyond the bottom-right corner
        {-100, 5, 71, 4},    // wholly left, far away
        {-10, -3, 71, 30},   // wider and taller than the plane
        {39, 23, 1, 1},      // the last sample
        {-8200, 8000, 9, 9}, // the largest motion vectors
    };
    for (const auto& c : cases) {
        std::vector<Pixel> out(size_t(edge_stride) * 80, Pixel(0xffff));
        copy_clamped(plane, out.data(), c.left, c.top, c.w, c.h);
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                const int32_t x = std::clamp(c.left + i, 0, int32_t(plane.width) - 1);
                const int32_t y = std::clamp(c.top + j, 0, int32_t(plane.height) - 1);
                ASSERT_EQ(out[size_t(j * edge_stride + i)], plane.row<Pixel>(uint32_t(y))[x])
                    << "area at " << c.left << "," << c.top << " sample " << i << "," << j;
            }
    }
}

}  // namespace
}  // namespace kwz::hevc::inter
