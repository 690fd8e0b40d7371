// Vector kernels against their plain twins on random input, at every fraction, block size
// and at the picture edges; intra prediction's row forms against the sample equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kwz-codec-h264/src/decoder/deblock.h"
#include "kwz-codec-h264/src/decoder/inter.h"
#include "kwz-codec-h264/src/decoder/intra.h"
#include "kwz-codec-h264/src/transform.h"

namespace kwz::h264 {
namespace {

struct Plane {
    std::vector<uint8_t> samples;
    PlaneView view;
    Plane(int width, int height, std::mt19937& rng) : samples(static_cast<size_t>(width) * height + 64) {
        for (auto& s : samples) s = static_cast<uint8_t>(rng());
        view = {samples.data(), static_cast<size_t>(width), width, height};
    }
};

// Runs a kernel into a picture-sized destination that starts and stays random around the
// block, so a store past the block's width shows.
template <class Run>
std::vector<uint8_t> output_of(Run run, std::mt19937::result_type seed) {
    std::vector<uint8_t> dst(40 * 24);
    std::mt19937 fill(seed);
    for (auto& d : dst) d = static_cast<uint8_t>(fill());
    run(dst.data() + 40 * 2 + 3, size_t{40});
    return dst;
}

struct VectorTable {
    const char* name;
    const inter::Kernels* kernels;
};

void PrintTo(const VectorTable& t, std::ostream* os) { *os << t.name; }

// The vector tables this build and CPU have.
std::vector<VectorTable> vector_inter_kernels() {
    std::vector<VectorTable> out;
    if (inter::sse2_kernels()) out.push_back({"sse2", inter::sse2_kernels()});
    if (inter::avx2_kernels()) out.push_back({"avx2", inter::avx2_kernels()});
    return out;
}

class H264InterKernels : public testing::TestWithParam<VectorTable> {};

struct Shape {
    int width, height;
};

// The luma blocks one call predicts: partitions, sub-partitions and the halves of a macroblock.
constexpr Shape kLumaShapes[] = {{4, 4}, {8, 8}, {16, 16}, {16, 8}, {8, 16}, {8, 4}, {4, 8}};

TEST_P(H264InterKernels, MotionCompensationMatchesThePlainTwin) {
    const inter::Kernels* vec = GetParam().kernels;
    const inter::Kernels& plain = inter::scalar_kernels();
    std::mt19937 rng(7);
    Plane plane(48, 32, rng), other(48, 32, rng);
    // Inside, at each edge and far outside the plane.
    const int xs[] = {-40, -3, -1, 0, 1, 2, 3, 17, 29, 30, 31, 32, 33, 44, 47, 90};
    const int ys[] = {-30, -2, 0, 2, 9, 13, 15, 16, 17, 24, 28, 31, 60};
    for (const auto [w, h] : kLumaShapes) {
        for (int x : xs) {
            for (int y : ys) {
                for (int f = 0; f < 16; ++f) {
                    auto seed = rng();
                    auto luma = [&](const inter::Kernels& k) {
                        return output_of([&](uint8_t* d, size_t s) { k.luma_mc(plane.view, x, y, f & 3, f >> 2, w, h, d, s); }, seed);
                    };
                    ASSERT_EQ(luma(*vec), luma(plain)) << "luma " << w << "x" << h << " at " << x << "," << y << " fraction " << f;
                }
                for (int f = 0; f < 64; f += 3) {  // whole-sample motion (0) among them
                    auto seed = rng();
                    // Cb at the top of the output, Cr below it.
                    auto chroma = [&](const inter::Kernels& k) {
                        return output_of([&](uint8_t* d, size_t s) {
                            k.chroma_mc(plane.view, other.view, x, y, f & 7, f >> 3, w / 2, h / 2, d, d + 12 * s, s);
                        }, seed);
                    };
                    ASSERT_EQ(chroma(*vec), chroma(plain))
                        << "chroma " << w / 2 << "x" << h / 2 << " at " << x << "," << y << " fraction " << f;
                }
            }
        }
    }
}

// The one-call 16x16 prediction of all three planes, with vectors reaching past every edge.
TEST_P(H264InterKernels, WholeMacroblockPredictionMatchesThePlainTwin) {
    const inter::Kernels* vec = GetParam().kernels;
    const inter::Kernels& plain = inter::scalar_kernels();
    std::mt19937 rng(17);
    Plane luma(48, 32, rng), cb(24, 16, rng), cr(24, 16, rng);
    const PictureView ref{luma.view, cb.view, cr.view};
    std::uniform_int_distribution<int> vector(-4 * 70, 4 * 70);
    for (int trial = 0; trial < 3000; ++trial) {
        const int x = 16 * (trial % 3), y = 16 * (trial / 3 % 2);
        const int mv_x = trial % 7 == 0 ? 4 * (vector(rng) / 4) : vector(rng), mv_y = vector(rng);  // some whole-sample
        auto seed = rng();
        // Luma at the output's top left, Cb right of it, Cr below Cb.
        auto run = [&](const inter::Kernels& k) {
            return output_of([&](uint8_t* d, size_t s) {
                uint8_t* const dst[3] = {d, d + 18, d + 18 + 10 * s};
                k.predict_16x16(ref, x, y, mv_x, mv_y, dst, s, s);
            }, seed);
        };
        ASSERT_EQ(run(*vec), run(plain)) << "block at " << x << "," << y << " vector " << mv_x << "," << mv_y;
    }
}

TEST_P(H264InterKernels, WeightingMatchesThePlainTwin) {
    const inter::Kernels* vec = GetParam().kernels;
    const inter::Kernels& plain = inter::scalar_kernels();
    std::mt19937 rng(11);
    std::vector<PredWeights> weights = {{1, 1, 0, 0, 0}, {32, 32, 0, 0, 5}, {-64, 128, 0, 0, 5}, {128, -64, 0, 0, 5},
                                        {127, 127, 127, 127, 7}, {-128, -128, -128, -128, 7}, {-128, 127, 100, -90, 0},
                                        // either side of the largest sums 16-bit lanes hold
                                        {126, 1, 127, 127, 7}, {127, 1, 127, 127, 7}, {-128, 0, -128, -128, 7}};
    for (int i = 0; i < 200; ++i) {
        std::uniform_int_distribution<int> weight(-128, 127), offset(-128, 127), log_wd(0, 7);
        weights.push_back({weight(rng), weight(rng), offset(rng), offset(rng), log_wd(rng)});
    }
    for (const PredWeights& w : weights) {
        for (const auto [width, height] : {Shape{2, 2}, Shape{4, 4}, Shape{8, 8}, Shape{16, 16}, Shape{16, 8},
                                           Shape{8, 16}, Shape{8, 4}, Shape{4, 8}}) {
            // A scratch block (stride 16) and a block of a picture (wider stride) that ends
            // where the block does: the sanitizers catch a read past a row's last sample.
            const size_t stride0 = 16, stride1 = 40;
            std::vector<uint8_t> s0((height - 1) * stride0 + width), s1((height - 1) * stride1 + width);
            for (auto& v : s0) v = static_cast<uint8_t>(rng());
            for (auto& v : s1) v = static_cast<uint8_t>(rng());
            if (w.log_wd == 7) std::fill(s0.begin(), s0.end(), 255);  // the extremes
            const inter::PredBlock p0{s0.data(), stride0}, p1{s1.data(), stride1};
            auto seed = rng();
            auto run = [&](const inter::Kernels& k, int which) {
                return output_of(
                    [&](uint8_t* d, size_t s) {
                        if (which == 0) k.average_bipred(d, s, p0, p1, width, height);
                        else if (which == 1) k.weighted_bipred(d, s, p0, p1, width, height, w);
                        else k.combine_prediction(d, s, which == 3 ? p1 : p0, which == 3, width, height, w);
                    },
                    seed);
            };
            for (int which = 0; which < 4; ++which)
                ASSERT_EQ(run(*vec, which), run(plain, which))
                    << "kernel " << which << " size " << width << "x" << height << " weights " << w.w0 << "," << w.w1 << "," << w.o0 << ","
                    << w.o1 << " log_wd " << w.log_wd;
        }
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(H264InterKernels);
INSTANTIATE_TEST_SUITE_P(Vector, H264InterKernels, testing::ValuesIn(vector_inter_kernels()),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernels this build and processor have.
template <class Kernel>
std::vector<Kernel> present(std::initializer_list<Kernel> kernels) {
    std::vector<Kernel> out;
    for (Kernel k : kernels)
        if (k) out.push_back(k);
    return out;
}

// Samples around a loop filter edge: smooth areas (small steps, so the filter mostly applies)
// and, every third trial, rough ones.
std::vector<uint8_t> edge_samples(std::mt19937& rng, int trial, size_t size) {
    int spread = trial % 3 == 0 ? 256 : 1 + static_cast<int>(rng() % 12);
    int base = static_cast<int>(rng() % 256);
    std::vector<uint8_t> block(size);
    for (auto& v : block) v = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
    return block;
}

TEST(H264DeblockKernels, EdgeFilterMatchesThePlainTwin) {
    const auto vectors = present({deblock::sse2_edge_filter()});
    if (vectors.empty()) GTEST_SKIP() << "no vector kernels in this build";
    deblock::EdgeFilter plain = deblock::scalar_edge_filter();
    std::mt19937 rng(3);
    constexpr size_t kStride = 32;
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> block = edge_samples(rng, trial, kStride * 24);
        bool chroma = trial % 2;
        uint8_t bs[4];
        for (auto& b : bs) b = static_cast<uint8_t>(rng() % 5);
        int index_a = static_cast<int>(rng() % 52), index_b = static_cast<int>(rng() % 52);
        bool vertical = (trial / 2) % 2;
        auto run = [&](deblock::EdgeFilter f) {
            auto b = block;
            uint8_t* edge = b.data() + 4 * kStride + 8;
            if (vertical) f(edge, 1, kStride, bs, index_a, index_b, chroma);
            else f(edge, kStride, 1, bs, index_a, index_b, chroma);
            return b;
        };
        for (size_t v = 0; v < vectors.size(); ++v)
            ASSERT_EQ(run(vectors[v]), run(plain)) << "kernel " << v << " trial " << trial << (vertical ? " vertical" : " horizontal")
                                                   << (chroma ? " chroma" : " luma") << " indices " << index_a << "," << index_b;
    }
}

// Random strengths of a macroblock's edges, some edges without any.
deblock::MbStrengths random_strengths(std::mt19937& rng) {
    deblock::MbStrengths st{};
    for (auto& dir : st.bs)
        for (auto& edge : dir)
            if (rng() % 3)
                for (auto& b : edge) b = static_cast<uint8_t>(rng() % 5);
    return st;
}

// Random indices of a macroblock's edges; below 16, alpha is 0 and the edge keeps its samples.
deblock::EdgeIndices random_indices(std::mt19937& rng) {
    deblock::EdgeIndices indices{};
    for (int i = 0; i < 3; ++i) {
        indices.a[i] = static_cast<int>(rng() % 56) % 52;
        indices.b[i] = static_cast<int>(16 + rng() % 36);
    }
    return indices;
}

// Whole macroblocks: edges filtered in order (each reads what the one before wrote), some
// without strength, each outer edge and the inner ones with their own indices; the samples
// around the block must change only as the plain walk changes them.
TEST(H264DeblockKernels, LumaMbFilterMatchesThePlainTwin) {
    const deblock::LumaMbFilter vector = deblock::avx2_luma_mb_filter();
    if (!vector) GTEST_SKIP() << "no vector kernel in this build or processor";
    std::mt19937 rng(6);
    constexpr ptrdiff_t kStride = 48;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::vector<uint8_t> block = edge_samples(rng, trial, kStride * 28);
        const deblock::MbStrengths st = random_strengths(rng);
        const deblock::EdgeIndices indices = random_indices(rng);
        auto run = [&](deblock::LumaMbFilter f) {
            auto b = block;
            f(b.data() + 6 * kStride + 16, kStride, st, indices);
            return b;
        };
        ASSERT_EQ(run(vector), run(deblock::scalar_luma_mb_filter())) << "trial " << trial;
    }
}

// Both planes, each with its own indices: a mix-up of the planes shows as soon as they differ.
TEST(H264DeblockKernels, ChromaMbFilterMatchesThePlainTwin) {
    const deblock::ChromaMbFilter vector = deblock::avx2_chroma_mb_filter();
    if (!vector) GTEST_SKIP() << "no vector kernel in this build or processor";
    std::mt19937 rng(7);
    constexpr ptrdiff_t kStride = 24;
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<std::vector<uint8_t>, 2> planes;
        for (auto& plane : planes) plane = edge_samples(rng, trial, kStride * 16);
        const deblock::MbStrengths st = random_strengths(rng);
        const deblock::EdgeIndices indices[2] = {random_indices(rng), random_indices(rng)};
        auto run = [&](deblock::ChromaMbFilter f) {
            auto b = planes;
            f(b[0].data() + 4 * kStride + 8, b[1].data() + 4 * kStride + 8, kStride, st, indices);
            return b;
        };
        ASSERT_EQ(run(vector), run(deblock::scalar_chroma_mb_filter())) << "trial " << trial;
    }
}

// Both planes' edges at once, each with its own indices: a mix-up of the halves or of the
// planes' parameters shows as soon as the indices differ.
TEST(H264DeblockKernels, ChromaPairFilterMatchesThePlainTwin) {
    const auto vectors = present({deblock::sse2_chroma_pair_filter()});
    if (vectors.empty()) GTEST_SKIP() << "no vector kernels in this build";
    deblock::ChromaPairFilter plain = deblock::scalar_chroma_pair_filter();
    std::mt19937 rng(4);
    constexpr size_t kStride = 16;
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<std::vector<uint8_t>, 2> planes;
        for (auto& plane : planes) plane = edge_samples(rng, trial, kStride * 12);
        uint8_t bs[4];
        for (auto& b : bs) b = static_cast<uint8_t>(rng() % 5);
        // Indices below 16 give alpha 0, which leaves one plane alone.
        int index_a[2], index_b[2];
        for (int p = 0; p < 2; ++p) {
            index_a[p] = static_cast<int>(rng() % 52);
            index_b[p] = static_cast<int>(rng() % 52);
        }
        bool vertical = trial % 2;
        auto run = [&](deblock::ChromaPairFilter f) {
            auto b = planes;
            uint8_t* cb = b[0].data() + 2 * kStride + 4;
            uint8_t* cr = b[1].data() + 2 * kStride + 4;
            if (vertical) f(cb, cr, 1, kStride, bs, index_a, index_b);
            else f(cb, cr, kStride, 1, bs, index_a, index_b);
            return b;
        };
        for (size_t v = 0; v < vectors.size(); ++v)
            ASSERT_EQ(run(vectors[v]), run(plain)) << "kernel " << v << " trial " << trial << (vertical ? " vertical" : " horizontal")
                                                   << " indices " << index_a[0] << "," << index_b[0] << " " << index_a[1] << "," << index_b[1];
    }
}

TEST(H264TransformKernels, InverseTransformAndAddMatchThePlainTwin) {
    std::vector<const transform::Kernels*> vectors;
    for (const transform::Kernels* k : {transform::sse2_kernels(), transform::avx2_kernels()})
        if (k) vectors.push_back(k);
    if (vectors.empty()) GTEST_SKIP() << "no vector kernels in this build";
    const transform::Kernels& plain = transform::scalar_kernels();
    std::mt19937 rng(5);
    for (int trial = 0; trial < 3000; ++trial) {
        // Small levels as in most blocks, the full 16-bit range, and sparse blocks.
        int range = trial % 3 == 0 ? 32768 : trial % 3 == 1 ? 64 : 2048;
        int16_t coeffs[64];
        for (auto& c : coeffs) c = static_cast<int16_t>(static_cast<int32_t>(rng() % (2 * range)) - range);
        if (trial % 5 == 0)
            for (int i = 1; i < 64; ++i) coeffs[i] = rng() % 4 == 0 ? coeffs[i] : 0;
        // DC-only blocks, which the 4x4 kernels take a shorter way (a stray AC value must not).
        if (trial % 5 == 1) std::fill(coeffs + 1, coeffs + 64, int16_t{0});
        if (trial % 10 == 3) {
            std::fill(coeffs + 1, coeffs + 64, int16_t{0});
            coeffs[1 + rng() % 15] = 1;
        }
        auto seed = rng();
        static constexpr std::pair<const char*, transform::AddTransformed transform::Kernels::*> kKernels[] = {
            {"4x4", &transform::Kernels::add_4x4},
            {"8x8", &transform::Kernels::add_8x8}};
        for (auto [name, kernel] : kKernels) {
            auto run = [&](const transform::Kernels& k) {
                return output_of([&](uint8_t* d, size_t s) { (k.*kernel)(coeffs, d, s); }, seed);
            };
            for (size_t v = 0; v < vectors.size(); ++v)
                ASSERT_EQ(run(*vectors[v]), run(plain)) << name << " kernel " << v << " trial " << trial;
        }
        // Two side-by-side 4x4 blocks in one step, the right one at times DC-only beside a full one.
        if (trial % 10 == 6) std::fill(coeffs + 17, coeffs + 32, int16_t{0});
        auto pair = [&](const transform::Kernels& k) {
            return output_of([&](uint8_t* d, size_t s) { k.add_4x4_pair(coeffs, coeffs + 16, d, s); }, seed);
        };
        for (size_t v = 0; v < vectors.size(); ++v) ASSERT_EQ(pair(*vectors[v]), pair(plain)) << "4x4 pair kernel " << v << " trial " << trial;
    }
}

// The directional modes are predicted from edge lines filtered once; the sample-by-sample
// equations are their twin. Edges at the
// extremes catch a line entry taken from the wrong neighbour, not just a rounding slip.
TEST(H264IntraKernels, EdgeLineFormsMatchTheSampleEquations) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 400; ++trial) {
        intra::Edges e;
        for (auto& v : e.top) v = static_cast<uint8_t>(trial % 4 == 0 ? (rng() & 1) * 255 : rng());
        for (auto& v : e.left) v = static_cast<uint8_t>(trial % 4 == 0 ? (rng() & 1) * 255 : rng());
        e.corner = static_cast<uint8_t>(rng());
        const int avail = intra::kAbove | intra::kLeft | intra::kCorner;
        for (int n : {4, 8}) {
            for (int mode = 3; mode <= 8; ++mode) {
                uint8_t got[8 * 8], want[8 * 8];
                auto predicted = n == 4 ? intra::predict_4x4(got, 8, mode, e, avail) : intra::predict_8x8(got, 8, mode, e, avail);
                ASSERT_TRUE(predicted);
                intra::directional(want, 8, n, mode, e);
                for (int y = 0; y < n; ++y)
                    ASSERT_TRUE(std::equal(got + 8 * y, got + 8 * y + n, want + 8 * y))
                        << n << "x" << n << " mode " << mode << " row " << y << " trial " << trial;
            }
        }
    }
}

// Every mix of neighbours, with and without the above right ones, on samples at the
// extremes that show a carry lost in the vector form's byte averages.
TEST(H264IntraKernels, FilteredNeighboursMatchThePlainTwin) {
    std::mt19937 rng(17);
    constexpr size_t kStride = 32;
    std::vector<uint8_t> picture(kStride * 12);
    uint8_t* const at = picture.data() + kStride + 4;  // an 8x8 block with room on every side
    for (int trial = 0; trial < 300; ++trial) {
        for (auto& v : picture) v = static_cast<uint8_t>(trial % 3 == 0 ? (rng() & 1) * 255 : rng());
        for (int avail = 0; avail < 8; ++avail)
            for (bool above_right : {false, true}) {
                const intra::Edges got = intra::filtered_8x8_edges(at, kStride, avail, above_right);
                const intra::Edges want = intra::filtered_8x8_edges_plain(at, kStride, avail, above_right);
                ASSERT_TRUE(std::equal(got.top, got.top + 16, want.top)) << "top, avail " << avail << " trial " << trial;
                ASSERT_TRUE(std::equal(got.left, got.left + 8, want.left)) << "left, avail " << avail << " trial " << trial;
                ASSERT_EQ(got.corner, want.corner) << "avail " << avail << " trial " << trial;
            }
    }
}

}  // namespace
}  // namespace kwz::h264
