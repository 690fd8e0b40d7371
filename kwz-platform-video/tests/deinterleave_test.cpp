/*
 * Compares the SSE2 deinterleaving kernels with their scalar twins on the same random bytes, and
 * pins the scalar ones to hand-worked samples, so that an error shared by both twins still shows.
 */
#include <gtest/gtest.h>

#include <random>

#include "kwz-platform-video/src/deinterleave.h"

namespace kwz::platform_video {
namespace {

using Split = void (*)(const uint8_t*, uint8_t*, uint8_t*, size_t);
using Shift = void (*)(const uint8_t*, uint8_t*, size_t);

// Every length up to a few vectors and their tails, from odd offsets, on random bytes.
TEST(Deinterleave, VectorKernelsMatchTheirPlainTwins) {
    // The fixed seed gives the same bytes on each run, so a failing n can be reproduced.
    std::mt19937 rng(5);
    // The longest read is 70 samples of 4 bytes from offset 3, which ends at byte 283 of 323.
    std::vector<uint8_t> src(4 * 80 + 3);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const struct {
        const char* name;
        Split plain, vector;
        size_t bytes_in, bytes_out;  // per output sample
    } splits[] = {
        {"nv12", split_nv12_scalar, split_nv12_sse2, 2, 1},
        {"p010", split_p010_scalar, split_p010_sse2, 4, 2},
    };
    for (size_t n = 0; n <= 70; ++n) {
        for (size_t offset : {0, 1, 3}) {
            const uint8_t* in = src.data() + offset;
            for (const auto& s : splits) {
                // The extra 0xAA byte after the n samples stays as it is unless a kernel writes
                // too far, and it keeps the vectors non-empty at n = 0.
                std::vector<uint8_t> cb1(n * s.bytes_out + 1, 0xAA), cr1 = cb1, cb2 = cb1, cr2 = cb1;
                s.plain(in, cb1.data(), cr1.data(), n);
                s.vector(in, cb2.data(), cr2.data(), n);
                ASSERT_EQ(cb1, cb2) << s.name << " n=" << n;
                ASSERT_EQ(cr1, cr2) << s.name << " n=" << n;
            }
            std::vector<uint8_t> y1(2 * n + 1, 0xAA), y2 = y1;
            shift_p010_scalar(in, y1.data(), n);
            shift_p010_sse2(in, y2.data(), n);
            ASSERT_EQ(y1, y2) << "p010 luma n=" << n;
        }
    }
}

TEST(Deinterleave, PlainKernelsTakeSamplesApart) {
    const std::vector<uint8_t> nv12{1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> cb(3), cr(3);
    split_nv12_scalar(nv12.data(), cb.data(), cr.data(), 3);
    EXPECT_EQ(cb, (std::vector<uint8_t>{1, 3, 5}));
    EXPECT_EQ(cr, (std::vector<uint8_t>{2, 4, 6}));
    // Words 0xFFC0 (1023 << 6) and 0x0040 (1 << 6), the low six bits set as noise.
    const std::vector<uint8_t> p010{0xFF, 0xFF, 0x7F, 0x00};
    std::vector<uint8_t> b(2), r(2), y(4);
    // Little-endian 0xFFFF >> 6 is 1023, stored as FF 03, and 0x007F >> 6 is 1, stored as 01 00.
    split_p010_scalar(p010.data(), b.data(), r.data(), 1);
    EXPECT_EQ(b, (std::vector<uint8_t>{0xFF, 0x03}));
    EXPECT_EQ(r, (std::vector<uint8_t>{0x01, 0x00}));
    shift_p010_scalar(p010.data(), y.data(), 2);
    EXPECT_EQ(y, (std::vector<uint8_t>{0xFF, 0x03, 0x01, 0x00}));
}

}  // namespace
}  // namespace kwz::platform_video
