// Blocks of every size class come zeroed, are usable to their end and are given back; the large
// ones start on a huge-page boundary, where the kernel can back them with huge pages (except in
// sanitized builds, which keep every block on the heap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kwz-core/src/page_allocator.h"

namespace kwz::core {
namespace {

TEST(PageAllocator, BlocksOfEachSizeAreWholeAndLargeOnesHugePageAligned) {
    struct Case {
        size_t bytes;
        bool huge_aligned;
    };
    // heap, small-page mapping, rounded up to a huge page, several huge pages
    for (const Case c : {Case{1000, false}, Case{(64 << 10) + 1, false}, Case{(1 << 20) + 3, true}, Case{(5 << 20) + 64, true}}) {
        auto* raw = static_cast<uint8_t*>(page_allocate(c.bytes));
        EXPECT_TRUE(std::all_of(raw, raw + c.bytes, [](uint8_t b) { return b == 0; })) << c.bytes;
        page_free(raw, c.bytes);
        std::vector<uint8_t, PageAllocator<uint8_t>> v(c.bytes, 128);
        v.back() = 7;
        EXPECT_EQ(v.front(), 128) << c.bytes;
        if (c.huge_aligned && large_blocks_mapped()) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (2 << 20), 0u) << c.bytes;
        }
        v.resize(2 * c.bytes, 1);  // moves to a block of the next size and frees the first
        EXPECT_EQ(v[c.bytes - 1], 7) << c.bytes;
        EXPECT_EQ(v.back(), 1) << c.bytes;
    }
}

}  // namespace
}  // namespace kwz::core
