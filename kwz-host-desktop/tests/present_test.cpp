/*
 * Checks the conversion of 32-bit pixels that exchanges the red and blue bytes and clears alpha:
 * one known word first, then each vector kernel against the scalar result on random words.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kwz-core/src/simd/x86.h"
#include "kwz-host-desktop/src/present.h"

namespace kwz::host {
namespace {

TEST(PresentWords, RedAndBlueChangePlacesAlphaGoes) {
    const uint32_t word = 0xFF112233;  // alpha FF, blue 11, green 22, red 33
    uint32_t out = 0;
    present::swap_red_blue(&word, &out, 1);
    EXPECT_EQ(out, 0x00332211u);
}

TEST(PresentWords, VectorKernelsMatchTheScalarOne) {
    std::mt19937 rng(7);
    using Kernel = void (*)(const uint32_t*, uint32_t*, size_t);
    std::vector<std::pair<const char*, Kernel>> kernels = {{"sse2", present::swap_red_blue_sse2}};
    // Calling the AVX2 kernel on a processor without AVX2 would end the test with an illegal
    // instruction.
    if (core::simd::cpu_has_avx2()) kernels.emplace_back("avx2", present::swap_red_blue_avx2);
    // Counts on both sides of multiples of 4 and 8 exercise leftover pixels; 0 must write nothing.
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1280, 1921}) {
        std::vector<uint32_t> src(n + 1);
        for (auto& w : src) w = rng();
        // Word 0 keeps its filler, so comparing whole vectors also catches a write before the
        // start.
        std::vector<uint32_t> want(n + 1, 0xdeadbeef);
        present::swap_red_blue_scalar(src.data() + 1, want.data() + 1, n);  // unaligned start
        for (const auto& [name, kernel] : kernels) {
            std::vector<uint32_t> got(n + 1, 0xdeadbeef);
            kernel(src.data() + 1, got.data() + 1, n);
            EXPECT_EQ(got, want) << name << " n=" << n;
        }
    }
}

}  // namespace
}  // namespace kwz::host
