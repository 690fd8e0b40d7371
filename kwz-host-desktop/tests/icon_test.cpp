#include <gtest/gtest.h>

#include "kwz-host-desktop/src/icon.h"

namespace kwz::host {
namespace {

TEST(WindowIcon, CompiledInAndDecoded) {
    const auto icon = window_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    EXPECT_EQ(icon->pixels.size(), 256u * 256 * 4);
    // Read as a cover: transparency laid onto black, every pixel opaque.
    EXPECT_EQ(std::vector<uint8_t>(icon->pixels.begin(), icon->pixels.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(icon->pixels[(128 * 256 + 128) * 4 + 3], 255);  // an opaque middle
}

}  // namespace
}  // namespace kwz::host
