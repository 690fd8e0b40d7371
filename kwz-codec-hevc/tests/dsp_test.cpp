// Every vector kernel against its plain twin on random inputs and edge sizes; a mismatch
// reports the first differing sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::dsp {
namespace {

constexpr int widths[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};
// Wider than the widest block, so each row ends in at least 16 samples that no kernel should
// touch. Whole buffers are compared, so a vector store running past the block's width shows up as
// a difference there.
constexpr ptrdiff_t stride = 80;

// Each sample type's tables at the depths it serves (words also at 8, which they handle too).
template <class Pixel>
class HevcDsp : public ::testing::Test {
protected:
    // The vector table is absent when the CPU lacks AVX2. Skipping here keeps the test body from
    // running, so the tests may dereference vec without a check of their own.
    void SetUp() override {
        vec = avx2_table<Pixel>();
        if (!vec) GTEST_SKIP() << "no AVX2 on this CPU";
    }
    static std::vector<int> depths() { return sizeof(Pixel) == 1 ? std::vector{8} : std::vector{8, 10}; }
    // Both bounds are inclusive and must fit T, because the draw is made as int and then narrowed.
    // The distribution is not defined for 8-bit types, hence the int.
    template <class T>
    std::vector<T> random(size_t n, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        std::vector<T> v(n);
        for (auto& x : v) x = T(d(rng));
        return v;
    }
    // Stops at the first difference to keep the log short, but the failure is not fatal and the
    // test goes on. The vectors must have equal length, since only the size of a bounds the loop.
    // The unary plus promotes bytes to int so that they print as numbers, not characters.
    template <class T>
    static void expect_same(const std::vector<T>& a, const std::vector<T>& b, const std::string& what) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                ADD_FAILURE() << what << ": first difference at " << i << ": " << +a[i] << " vs " << +b[i];
                return;
            }
    }
    // A motion compensation kernel run by both tables into each destination: intermediates, and
    // uni-, bi- and weighted prediction finished into samples (the first list's intermediates
    // over the whole int16 range, so the sums saturate and clamp).
    template <class Kernel>
    void expect_same_mc(int h, int bd, const std::string& what, Kernel run) {
        // Drawn once and shared by both tables, so that a difference can come only from the
        // kernels.
        const auto other = random<int16_t>(size_t(stride) * h, -32768, 32767);
        std::vector<int16_t> a(size_t(stride) * h), b(a.size());
        // With pred set and pixels left at its default, the kernel stores its 16-bit intermediates
        // instead of finished samples.
        run(ref, McDst<Pixel>{.pred = a.data(), .stride = stride});
        run(*vec, McDst<Pixel>{.pred = b.data(), .stride = stride});
        expect_same(a, b, what);
        const McDst<Pixel> uni{.stride = stride, .bit_depth = bd};
        // Setting other is what turns the single-list finish into the average of two lists.
        McDst<Pixel> bi = uni;
        bi.other = other.data();
        bi.other_stride = stride;
        std::vector<std::pair<std::string, McDst<Pixel>>> finishes = {{" uni", uni}, {" bi", bi}};
        for (const auto [denom, weight, offset] : {std::array{0, 1, 0}, std::array{7, -128, 127}, std::array{3, 255, -512}}) {
            McDst<Pixel> weighted = uni;
            weighted.weighted = true;
            // Offsets are given in 8-bit units and scaled to the depth: 127 becomes 508 at 10
            // bits. The shift undoes both the weight's denominator and the 14-bit intermediate
            // scale: denom 7 gives 13 at 8 bits and 11 at 10 bits.
            weighted.weight = weight, weighted.offset = offset << (bd - 8), weighted.log2_wd = denom + 14 - bd;
            finishes.emplace_back(" weighted " + std::to_string(weight), weighted);
        }
        for (auto [name, d] : finishes) {
            // Both buffers start from the same fill, so samples outside the block compare equal
            // unless one kernel writes there. The destination d is a copy that is pointed at each
            // buffer in turn.
            std::vector<Pixel> pa(size_t(stride) * h, 7), pb(pa);
            d.pixels = pa.data();
            run(ref, d);
            d.pixels = pb.data();
            run(*vec, d);
            expect_same(pa, pb, what + name);
        }
    }
    const Table<Pixel>& ref = scalar_table<Pixel>();
    // Stays null until SetUp has found a vector table.
    const Table<Pixel>* vec = nullptr;
    // The fixed seed makes failures repeatable. GoogleTest builds a new fixture for each test, so
    // the sequence starts afresh and does not depend on which tests ran before.
    std::mt19937 rng{1234};
};

using PixelTypes = ::testing::Types<uint8_t, uint16_t>;
// Each test below is instantiated once for bytes and once for words. The fixture is a dependent
// base there, which is why its members need this-> and its templates this->template.
TYPED_TEST_SUITE(HevcDsp, PixelTypes);

TYPED_TEST(HevcDsp, InterpolationFilters) {
    for (const int bd : this->depths())
        for (const int w : widths)
            for (const int h : {1, 2, 3, 4, 8, 11, 64}) {  // first stages of 2-D filters take h + 3 or h + 7 rows
                const auto src = this->template random<TypeParam>(size_t(stride) * (h + 8) + 16, 0, (1 << bd) - 1);
                // Input for the second stage of 2-D filters. It is drawn independently rather than
                // taken from a first stage, so an error in one stage cannot hide or cause one in
                // the other.
                const auto mid = this->template random<int16_t>(size_t(stride) * (h + 8) + 16, -6200, 22600);
                // Starts three rows and three columns in, because an eight-tap filter reads three
                // samples before and four after each position. At h 64 the last row read is 3 + 63
                // + 4 = 70, within the 72 allocated.
                const TypeParam* s = src.data() + 3 * stride + 3;
                const int16_t* m = mid.data() + 3 * stride + 3;
                // 0 at 8 bits and 2 at 10 bits, which keeps the first-stage sums within 16 bits.
                const int shift = bd - 8;
                const std::string size = "w " + std::to_string(w) + " h " + std::to_string(h) + " bd " + std::to_string(bd);
                // Chroma positions are eighths of a sample and luma positions quarters, so luma
                // stops at 3. Position 0 needs no filter and is covered by the copy kernel below.
                for (int frac = 1; frac < 8; ++frac) {
                    const std::string at = size + " frac " + std::to_string(frac);
                    // Takes a pointer to a table member, so one call runs the same kernel from
                    // both tables. The v16 kernels have no shift parameter and read intermediates,
                    // so they get lambdas of their own.
                    auto same = [&](const std::string& what, auto kernel, const auto* from) {
                        this->expect_same_mc(h, bd, what + " " + at, [&](const Table<TypeParam>& t, const McDst<TypeParam>& d) {
                            (t.*kernel)(d, from, stride, w, h, frac, shift);
                        });
                    };
                    if (frac < 4) {
                        same("luma h", &Table<TypeParam>::mc_luma_h, s);
                        same("luma v", &Table<TypeParam>::mc_luma_v, s);
                        this->expect_same_mc(h, bd, "luma v16 " + at,
                                       [&](const Table<TypeParam>& t, const McDst<TypeParam>& d) { t.mc_luma_v16(d, m, stride, w, h, frac); });
                    }
                    same("chroma h", &Table<TypeParam>::mc_chroma_h, s);
                    same("chroma v", &Table<TypeParam>::mc_chroma_v, s);
                    this->expect_same_mc(h, bd, "chroma v16 " + at,
                                   [&](const Table<TypeParam>& t, const McDst<TypeParam>& d) { t.mc_chroma_v16(d, m, stride, w, h, frac); });
                }
                this->expect_same_mc(h, bd, "copy " + size,
                               [&](const Table<TypeParam>& t, const McDst<TypeParam>& d) { t.mc_copy(d, s, stride, w, h, bd); });
            }
}

TYPED_TEST(HevcDsp, WeightedPrediction) {
    for (const int bd : this->depths())
        for (const int w : widths)
            for (const int h : {3, 8}) {  // an odd height leaves a row without a partner
            // The whole int16 range, so saturation and clamping paths are exercised too.
            const auto p0 = this->template random<int16_t>(size_t(stride) * h, -32768, 32767);
            const auto p1 = this->template random<int16_t>(size_t(stride) * h, -32768, 32767);
            std::vector<TypeParam> a(size_t(stride) * h, 7), b(a);
            const std::string at = "w " + std::to_string(w) + " bd " + std::to_string(bd);
            for (const int denom : {0, 3, 7}) {
                const int log2_wd = denom + 14 - bd;
                // The first set gives both lists the unit weight 1 << denom, which amounts to
                // plain averaging; the others mix signs and large magnitudes to push results past
                // both ends of the sample range. Offsets go in as they stand here, without scaling
                // by depth.
                for (const auto [w0, w1, o0, o1] : {std::array{1 << denom, 1 << denom, 0, 0}, std::array{-128, 255, -128, 127},
                                                    std::array{255, -3, 508, -512}}) {
                    this->ref.put_bi_weighted(a.data(), stride, p0.data(), p1.data(), stride, w, h, w0, w1, o0, o1, log2_wd, bd);
                    this->vec->put_bi_weighted(b.data(), stride, p0.data(), p1.data(), stride, w, h, w0, w1, o0, o1, log2_wd, bd);
                    this->expect_same(a, b, "bi weighted " + at);
                }
            }
        }
}

TYPED_TEST(HevcDsp, WholeSampleAverage) {
    for (const int bd : this->depths())
        for (const int w : widths) {
            const int h = 4;
            const auto p0 = this->template random<TypeParam>(size_t(stride) * h, 0, (1 << bd) - 1);
            const auto p1 = this->template random<TypeParam>(size_t(stride) * h, 0, (1 << bd) - 1);
            std::vector<TypeParam> a(size_t(stride) * h, 7), b(a), bi(a);
            this->ref.average(a.data(), stride, p0.data(), stride, p1.data(), stride, w, h);
            this->vec->average(b.data(), stride, p0.data(), stride, p1.data(), stride, w, h);
            const std::string at = "w " + std::to_string(w) + " bd " + std::to_string(bd);
            this->expect_same(a, b, "average " + at);
            // The same as the 14-bit path: whole-sample copies of both lists, the second
            // finishing the bi-prediction.
            std::vector<int16_t> i0(p0.size());
            // At 8 bits the copy scales samples by 64 and the finish adds 64 and shifts right by
            // 7, which reduces to (a + b + 1) >> 1. For 10 and 13: (640 + 832 + 64) >> 7 = 12, and
            // (10 + 13 + 1) >> 1 = 12.
            this->ref.mc_copy({.pred = i0.data(), .stride = stride}, p0.data(), stride, w, h, bd);
            this->ref.mc_copy({.pixels = bi.data(), .other = i0.data(), .stride = stride, .other_stride = stride, .bit_depth = bd},
                        p1.data(), stride, w, h, bd);
            this->expect_same(a, bi, "average against the 14-bit path " + at);
        }
}

TYPED_TEST(HevcDsp, SampleAdaptiveOffset) {
    for (const int bd : this->depths())
        for (const int w : {1, 7, 16, 31, 32, 64})
            for (const int band_position : {0, 13, 30}) {
                const int h = 9;
                const int max = (1 << bd) - 1;
                // Two extra rows because the edge filter compares each sample with neighbours one
                // row and one column away. It therefore starts at stride + 1, while the band
                // filter needs no neighbours and starts at 0.
                const auto src = this->template random<TypeParam>(size_t(stride) * (h + 2), 0, max);
                // The first offset changes with the band position: -31, -18 and -1. The large
                // values of both signs make samples near 0 and max clamp. Position 30 is the case
                // where four consecutive bands run past the last one, 31.
                const int16_t offsets[4] = {int16_t(-31 + band_position), 7, -7, 31};
                std::vector<TypeParam> a(size_t(stride) * h), b(a.size());
                this->ref.sao_band(a.data(), stride, src.data(), stride, w, h, offsets, band_position, bd);
                this->vec->sao_band(b.data(), stride, src.data(), stride, w, h, offsets, band_position, bd);
                this->expect_same(a, b, "band");
                // The classes are the directions in which neighbours are taken: horizontal,
                // vertical and the two diagonals. The diagonals are the ones that need the corners
                // of the margin.
                for (int cls = 0; cls < 4; ++cls) {
                    this->ref.sao_edge(a.data(), stride, src.data() + stride + 1, stride, w, h, offsets, cls, bd);
                    this->vec->sao_edge(b.data(), stride, src.data() + stride + 1, stride, w, h, offsets, cls, bd);
                    this->expect_same(a, b, "edge class " + std::to_string(cls));
                }
            }
}

TYPED_TEST(HevcDsp, InverseTransformsAndReconstruction) {
    for (const int bd : this->depths())
        for (int log2 = 2; log2 <= 5; ++log2) {
            const int n = 1 << log2;
            // Extents that end inside, at the edge of and past groups of four, eight and sixteen.
            for (const auto [max_x, max_y] : {std::array{0, 0}, std::array{n - 1, n - 1}, std::array{n / 2, 1},
                                              std::array{2, n - 1}, std::array{n - 1, 0}, std::array{3, std::min(4, n - 1)},
                                              std::array{n / 2 + 1, n / 4 + 2}, std::array{n - 2, n - 3},
                                              std::array{n - 3, 2}}) {
                // Everything beyond max_x and max_y must stay zero, because the extents let a
                // kernel skip those columns and rows. With n 8, the pair {n / 2, 1} fills columns
                // 0..4 of rows 0..1 only.
                std::vector<int16_t> in(size_t(n) * n, 0);
                std::uniform_int_distribution<int> d(-32768, 32767);
                for (int y = 0; y <= max_y; ++y)
                    for (int x = 0; x <= max_x; ++x) in[size_t(y * n + x)] = int16_t(d(this->rng));
                std::vector<int16_t> a(in.size()), b(in.size());
                // The tables are indexed from the 4x4 size: log2 2 is entry 0 and log2 5, the
                // 32x32 transform, is entry 3.
                this->ref.idct[log2 - 2](in.data(), a.data(), max_x, max_y, bd);
                this->vec->idct[log2 - 2](in.data(), b.data(), max_x, max_y, bd);
                this->expect_same(a, b, "idct " + std::to_string(n));
                // The sine transform takes no extents. Its output replaces that of the 4x4 cosine
                // transform in a and b, so the residual step below then works on it. The DC check
                // is unaffected, since it requires max_x 0.
                if (n == 4 && max_x == 3) {
                    this->ref.idst4(in.data(), a.data(), bd);
                    this->vec->idst4(in.data(), b.data(), bd);
                    this->expect_same(a, b, "idst 4");
                }
                const auto pred = this->template random<TypeParam>(size_t(stride) * n, 0, (1 << bd) - 1);
                std::vector<TypeParam> pa = pred, pb = pred;
                this->ref.add_residual(pa.data(), stride, a.data(), log2, bd);
                // Both tables add the scalar residual from a, so a mismatch in a transform is not
                // reported a second time here.
                this->vec->add_residual(pb.data(), stride, a.data(), log2, bd);
                this->expect_same(pa, pb, "add residual " + std::to_string(n));
                if (max_x == 0 && max_y == 0) {  // the DC-only shortcut gives the full transform's samples
                    // With only in[0] set, the transform yields one constant over the block, which
                    // dc_residual computes directly. Both tables are held to pa, the scalar result
                    // of the full path.
                    for (const Table<TypeParam>* t : {&this->ref, this->vec}) {
                        std::vector<TypeParam> pd = pred;
                        t->add_dc(pd.data(), stride, dc_residual(in[0], bd), log2, bd);
                        this->expect_same(pa, pd, "add dc " + std::to_string(n));
                    }
                }
            }
        }
}

TYPED_TEST(HevcDsp, IntraPrediction) {
    for (const int bd : this->depths())
        for (int log2 = 2; log2 <= 5; ++log2) {
            const int n = 1 << log2;
            for (int round = 0; round < 3; ++round) {
                // Round 0 at the sample range's ends (the widest intermediate sums), then random.
                const int lo = round == 0 ? (1 << bd) - 2 : 0;
                // 2 * n + 1 neighbours on each side: the corner and twice the block's size. They
                // are 16-bit for both sample types.
                const auto left = this->template random<uint16_t>(size_t(2 * n + 1), lo, (1 << bd) - 1);
                const auto top = this->template random<uint16_t>(size_t(2 * n + 1), lo, (1 << bd) - 1);
                // Mode 0 is planar and modes 2 to 34 are angular, each angular mode with its own
                // direction.
                for (int mode = 0; mode < 35; ++mode) {
                    if (mode == 1) continue;  // DC is a fill, not a table kernel
                    // Sentinels around the block catch writes outside it.
                    std::vector<TypeParam> a(size_t(stride) * (n + 1), TypeParam(0xabcd)), b(a);
                    // The buffer has one row more than the block, so row n and the columns from n
                    // on must keep the fill, which narrows to 0xcd for bytes.
                    if (mode == 0) {
                        this->ref.intra_planar(a.data(), stride, left.data(), top.data(), log2);
                        this->vec->intra_planar(b.data(), stride, left.data(), top.data(), log2);
                    } else {
                        this->ref.intra_angular(a.data(), stride, left.data(), top.data(), log2, mode);
                        this->vec->intra_angular(b.data(), stride, left.data(), top.data(), log2, mode);
                    }
                    this->expect_same(a, b, "mode " + std::to_string(mode) + " n " + std::to_string(n) + " bd " +
                                          std::to_string(bd));
                }
            }
        }
}

// Segments built to reach every filter decision: a ramp on each side with noise of a chosen
// size, a step across the edge, thresholds from their whole range, both edge directions. Luma
// goes in groups of two and four segments, each with its own samples and parameters (tc 0 for
// an edge left alone), so that a decision or threshold of one segment leaking into another, or
// a group of two touching the lines after it, shows.
TYPED_TEST(HevcDsp, Deblocking) {
    // Tallies of how the first segment of each trial came out, used at the end to prove that the
    // random inputs do exercise the filters.
    int strong = 0, normal = 0, unchanged = 0, trials = 0;
    for (const int bd : this->depths())
        for (const bool vertical : {true, false})
            for (int trial = 0; trial < 4000; ++trial) {
                ++trials;
                // Thresholds and steps are picked in 8-bit units; scale brings them to the depth,
                // 1 at 8 bits and 4 at 10.
                const int max = (1 << bd) - 1, scale = 1 << (bd - 8);
                std::uniform_int_distribution<int> level(0, max), noise_pick(0, 5), step_pick(-40, 40);
                std::uniform_int_distribution<int> beta_pick(0, 64), tc_pick(0, 24), flags(0, 3);
                // Sixteen lines of eight samples (p3 .. q3).
                const ptrdiff_t across = vertical ? 1 : 16, along = vertical ? 8 : 1, origin = 4 * across;
                std::vector<TypeParam> block(128, 0);
                LumaSegment seg[4];
                for (int part = 0; part < 4; ++part) {
                    const int noise = (1 << noise_pick(this->rng)) >> 1;  // 0, 1, 2 .. 16
                    std::uniform_int_distribution<int> jitter(-noise, noise);
                    // The step spans -10..10 at 8 bits and -40..40 at 10. The slope is -5..5, and
                    // the truncating division makes it 0 for picks from -7 to 7, so flat sides are
                    // common.
                    const int base = level(this->rng), step = step_pick(this->rng) * scale / 4, slope = step_pick(this->rng) / 8;
                    for (int l = 4 * part; l < 4 * part + 4; ++l)
                        for (int k = 0; k < 8; ++k) {
                            // With base 100, slope 2, step 8 and no jitter a line reads 100, 102,
                            // 104, 106 | 116, 118, 120, 122.
                            const int v = base + slope * k + (k >= 4 ? step : 0) + jitter(this->rng);
                            block[size_t(l * along + k * across)] = TypeParam(std::clamp(v, 0, max));
                        }
                    const int f = flags(this->rng);
                    // The two flag bits independently exclude the p side and the q side from
                    // filtering.
                    seg[part] = {beta_pick(this->rng) * scale, tc_pick(this->rng) * scale, (f & 1) != 0, (f & 2) != 0};
                }
                const std::string at = "bd " + std::to_string(bd) + (vertical ? " vertical" : " horizontal") +
                                       " trial " + std::to_string(trial);
                std::vector<TypeParam> a, b;
                for (const int count : {2, 4}) {
                    // The filters work in place, so each run needs fresh copies. After the loop a
                    // holds the scalar result for four segments, which the classification below
                    // reads.
                    a = block;
                    b = block;
                    this->ref.deblock_luma_lines(a.data() + origin, across, along, seg, count, bd);
                    this->vec->deblock_luma_lines(b.data() + origin, across, along, seg, count, bd);
                    this->expect_same(a, b, "luma " + std::to_string(count) + " segments " + at);
                }
                // How the first segment came out.
                bool first_same = true;
                for (int l = 0; l < 4; ++l)
                    for (int k = 0; k < 8; ++k) first_same &= a[size_t(l * along + k * across)] == block[size_t(l * along + k * across)];
                if (first_same)
                    ++unchanged;
                else if (a[size_t(across)] != block[size_t(across)] || a[size_t(6 * across)] != block[size_t(6 * across)])
                    ++strong;  // p2 or q2 changed
                else
                    ++normal;
                // Chroma starts again from the unfiltered block and uses the parameters of the
                // first segment alone.
                a = block;
                b = block;
                this->ref.deblock_chroma(a.data() + origin, across, along, seg[0].tc, seg[0].no_p, seg[0].no_q, bd);
                this->vec->deblock_chroma(b.data() + origin, across, along, seg[0].tc, seg[0].no_p, seg[0].no_q, bd);
                this->expect_same(a, b, "chroma " + at);
            }
    // The inputs reach each kind of decision often (strong filtering is the rarest, at 8 bits
    // about one segment in forty).
    EXPECT_GT(strong, trials / 100);
    // One percent of the trials: more than 80 of 8000 for bytes, and more than 160 of 16000 for
    // words, which run at two depths.
    EXPECT_GT(normal, trials / 100);
    EXPECT_GT(unchanged, trials / 100);
}

}  // namespace
}  // namespace kwz::hevc::dsp
