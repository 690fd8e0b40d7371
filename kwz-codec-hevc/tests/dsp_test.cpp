// Every vector kernel against its plain twin on random inputs and edge sizes; a mismatch
// reports the first differing sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::dsp {
namespace {

class HevcDsp : public ::testing::Test {
protected:
    void SetUp() override {
        vec = avx2_table();
        if (!vec) GTEST_SKIP() << "no AVX2 on this CPU";
    }
    template <class T>
    std::vector<T> random(size_t n, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        std::vector<T> v(n);
        for (auto& x : v) x = T(d(rng));
        return v;
    }
    template <class T>
    static void expect_same(const std::vector<T>& a, const std::vector<T>& b, const std::string& what) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                ADD_FAILURE() << what << ": first difference at " << i << ": " << a[i] << " vs " << b[i];
                return;
            }
    }
    const Table& ref = scalar_table();
    const Table* vec = nullptr;
    std::mt19937 rng{1234};
};

constexpr int widths[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};
constexpr ptrdiff_t stride = 80;

TEST_F(HevcDsp, InterpolationFilters) {
    for (const int bd : {8, 10})
        for (const int w : widths)
            for (const int h : {2, 4, 8, 64}) {
                const auto src = random<uint16_t>(size_t(stride) * (h + 8) + 16, 0, (1 << bd) - 1);
                const auto mid = random<int16_t>(size_t(stride) * (h + 8) + 16, -6200, 22600);
                const uint16_t* s = src.data() + 3 * stride + 3;
                const int16_t* m = mid.data() + 3 * stride + 3;
                const int shift = bd - 8;
                for (int frac = 1; frac < 8; ++frac) {
                    std::vector<int16_t> a(size_t(stride) * h), b(a.size());
                    const std::string at = "w " + std::to_string(w) + " h " + std::to_string(h) + " bd " +
                                           std::to_string(bd) + " frac " + std::to_string(frac);
                    if (frac < 4) {
                        ref.mc_luma_h(a.data(), stride, s, stride, w, h, frac, shift);
                        vec->mc_luma_h(b.data(), stride, s, stride, w, h, frac, shift);
                        expect_same(a, b, "luma h " + at);
                        ref.mc_luma_v(a.data(), stride, s, stride, w, h, frac, shift);
                        vec->mc_luma_v(b.data(), stride, s, stride, w, h, frac, shift);
                        expect_same(a, b, "luma v " + at);
                        ref.mc_luma_v16(a.data(), stride, m, stride, w, h, frac);
                        vec->mc_luma_v16(b.data(), stride, m, stride, w, h, frac);
                        expect_same(a, b, "luma v16 " + at);
                    }
                    ref.mc_chroma_h(a.data(), stride, s, stride, w, h, frac, shift);
                    vec->mc_chroma_h(b.data(), stride, s, stride, w, h, frac, shift);
                    expect_same(a, b, "chroma h " + at);
                    ref.mc_chroma_v(a.data(), stride, s, stride, w, h, frac, shift);
                    vec->mc_chroma_v(b.data(), stride, s, stride, w, h, frac, shift);
                    expect_same(a, b, "chroma v " + at);
                    ref.mc_chroma_v16(a.data(), stride, m, stride, w, h, frac);
                    vec->mc_chroma_v16(b.data(), stride, m, stride, w, h, frac);
                    expect_same(a, b, "chroma v16 " + at);
                }
                std::vector<int16_t> a(size_t(stride) * h), b(a.size());
                ref.mc_copy(a.data(), stride, s, stride, w, h, bd);
                vec->mc_copy(b.data(), stride, s, stride, w, h, bd);
                expect_same(a, b, "copy");
            }
}

TEST_F(HevcDsp, WeightedPrediction) {
    for (const int bd : {8, 10})
        for (const int w : widths) {
            const int h = 8;
            // The whole int16 range, so saturation and clamping paths are exercised too.
            const auto p0 = random<int16_t>(size_t(stride) * h, -32768, 32767);
            const auto p1 = random<int16_t>(size_t(stride) * h, -32768, 32767);
            std::vector<uint16_t> a(size_t(stride) * h, 7), b(a);
            const std::string at = "w " + std::to_string(w) + " bd " + std::to_string(bd);
            ref.put_uni(a.data(), stride, p0.data(), stride, w, h, bd);
            vec->put_uni(b.data(), stride, p0.data(), stride, w, h, bd);
            expect_same(a, b, "uni " + at);
            ref.put_bi(a.data(), stride, p0.data(), p1.data(), stride, w, h, bd);
            vec->put_bi(b.data(), stride, p0.data(), p1.data(), stride, w, h, bd);
            expect_same(a, b, "bi " + at);
            for (const int denom : {0, 3, 7}) {
                const int log2_wd = denom + 14 - bd;
                for (const auto [w0, w1, o0, o1] : {std::array{1 << denom, 1 << denom, 0, 0}, std::array{-128, 255, -128, 127},
                                                    std::array{255, -3, 508, -512}}) {
                    ref.put_uni_weighted(a.data(), stride, p0.data(), stride, w, h, w0, o0, log2_wd, bd);
                    vec->put_uni_weighted(b.data(), stride, p0.data(), stride, w, h, w0, o0, log2_wd, bd);
                    expect_same(a, b, "uni weighted " + at);
                    ref.put_bi_weighted(a.data(), stride, p0.data(), p1.data(), stride, w, h, w0, w1, o0, o1, log2_wd, bd);
                    vec->put_bi_weighted(b.data(), stride, p0.data(), p1.data(), stride, w, h, w0, w1, o0, o1, log2_wd, bd);
                    expect_same(a, b, "bi weighted " + at);
                }
            }
        }
}

TEST_F(HevcDsp, SampleAdaptiveOffset) {
    for (const int bd : {8, 10})
        for (const int w : {1, 7, 16, 31, 32, 64})
            for (const int band_position : {0, 13, 30}) {
                const int h = 9;
                const int max = (1 << bd) - 1;
                const auto src = random<uint16_t>(size_t(stride) * (h + 2), 0, max);
                const int16_t offsets[4] = {int16_t(-31 + band_position), 7, -7, 31};
                std::vector<uint16_t> a(size_t(stride) * h), b(a.size());
                ref.sao_band(a.data(), stride, src.data(), stride, w, h, offsets, band_position, bd);
                vec->sao_band(b.data(), stride, src.data(), stride, w, h, offsets, band_position, bd);
                expect_same(a, b, "band");
                for (int cls = 0; cls < 4; ++cls) {
                    ref.sao_edge(a.data(), stride, src.data() + stride + 1, stride, w, h, offsets, cls, bd);
                    vec->sao_edge(b.data(), stride, src.data() + stride + 1, stride, w, h, offsets, cls, bd);
                    expect_same(a, b, "edge class " + std::to_string(cls));
                }
            }
}

TEST_F(HevcDsp, InverseTransformsAndReconstruction) {
    for (const int bd : {8, 10})
        for (int log2 = 2; log2 <= 5; ++log2) {
            const int n = 1 << log2;
            for (const auto [max_x, max_y] : {std::array{0, 0}, std::array{n - 1, n - 1}, std::array{n / 2, 1},
                                              std::array{2, n - 1}}) {
                std::vector<int16_t> in(size_t(n) * n, 0);
                std::uniform_int_distribution<int> d(-32768, 32767);
                for (int y = 0; y <= max_y; ++y)
                    for (int x = 0; x <= max_x; ++x) in[size_t(y * n + x)] = int16_t(d(rng));
                std::vector<int16_t> a(in.size()), b(in.size());
                ref.idct[log2 - 2](in.data(), a.data(), max_x, max_y, bd);
                vec->idct[log2 - 2](in.data(), b.data(), max_x, max_y, bd);
                expect_same(a, b, "idct " + std::to_string(n));
                const auto pred = random<uint16_t>(size_t(stride) * n, 0, (1 << bd) - 1);
                std::vector<uint16_t> pa = pred, pb = pred;
                ref.add_residual(pa.data(), stride, a.data(), log2, bd);
                vec->add_residual(pb.data(), stride, a.data(), log2, bd);
                expect_same(pa, pb, "add residual " + std::to_string(n));
            }
        }
}

TEST_F(HevcDsp, NarrowsRows) {
    for (const uint32_t n : {1u, 31u, 32u, 33u, 1920u}) {
        const auto src = random<uint16_t>(n, 0, 255);
        std::vector<uint8_t> a(n), b(n);
        ref.narrow_row(a.data(), src.data(), n);
        vec->narrow_row(b.data(), src.data(), n);
        expect_same(a, b, "narrow");
    }
}

}  // namespace
}  // namespace kwz::hevc::dsp
