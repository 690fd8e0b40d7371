#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kwz-ui/src/kernels.h"
#include "kwz-ui/src/pixel_math.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui::kernels {
namespace {

std::vector<const Kernels*> vector_versions() {
    std::vector<const Kernels*> out{&sse2()};
    if (avx2()) out.push_back(avx2());
    return out;
}

// Index of the first differing byte, or -1.
ptrdiff_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : m.first - a.begin();
}

TEST(Kernels, RunBlendMatchesScalar) {
    std::mt19937 rng(1);
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 70; ++n) {
            for (const uint32_t weight : {1u, 2u, 127u, 128u, 129u, 255u, 256u, uint32_t(1 + rng() % 256)}) {
                const Rgba color{uint32_t(rng())};
                const std::vector<uint8_t> src = random_bytes(n * 4 + 8, rng);
                std::vector<uint8_t> want = src, got = src;
                scalar().run_blend(want.data() + 4, n, color, weight);
                k->run_blend(got.data() + 4, n, color, weight);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n << " w=" << weight;
            }
        }
    }
}

TEST(Kernels, RunBlendAtFullWeightCopiesTheColour) {
    for (const Kernels* k : {&scalar(), &sse2(), avx2()}) {
        if (!k) continue;
        std::vector<uint8_t> px(40, 0x5a);
        k->run_blend(px.data(), 10, Rgba::from_rgba(1, 2, 3, 4), 256);
        for (size_t i = 0; i < px.size(); i += 4) {
            EXPECT_EQ(Rgba::from_rgba(px[i], px[i + 1], px[i + 2], px[i + 3]), Rgba::from_rgba(1, 2, 3, 255)) << k->name;
        }
    }
}

TEST(Kernels, BlendRowsMatchesScalar) {
    std::mt19937 rng(2);
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 70; ++n) {
            for (const uint32_t g : {0u, 1u, 128u, 255u, 256u, uint32_t(rng() % 257)}) {
                // Rows of exactly n pixels on the heap, so a read past them is caught by ASan.
                const std::vector<uint8_t> a = random_bytes(n * 4, rng), b = random_bytes(n * 4, rng);
                std::vector<uint8_t> want(n * 4), got(n * 4);
                scalar().blend_rows(want.data(), a.data(), b.data(), n, g);
                k->blend_rows(got.data(), a.data(), b.data(), n, g);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n << " g=" << g;
            }
        }
    }
}

TEST(Kernels, ScaleRowMatchesScalar) {
    std::mt19937 rng(3);
    for (const Kernels* k : vector_versions()) {
        for (const uint32_t src_w : {1u, 2u, 3u, 17u, 64u}) {
            // The source row is exactly src_w pixels: the last column is read as i0 and i1.
            const std::vector<uint8_t> src = random_bytes(size_t(src_w) * 4, rng);
            for (size_t n = 0; n < 40; ++n) {
                std::vector<Column> cols(n);
                for (size_t c = 0; c < n; ++c) {
                    const uint32_t i0 = c % 5 == 0 ? src_w - 1 : rng() % src_w;
                    const uint32_t f = c % 7 == 0 ? 0 : rng() % 256;
                    cols[c] = {i0, std::min(i0 + 1, src_w - 1), pack_weights(f)};
                }
                std::vector<uint8_t> want(n * 4), got(n * 4);
                scalar().scale_row(want.data(), src.data(), cols.data(), n);
                k->scale_row(got.data(), src.data(), cols.data(), n);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " w=" << src_w << " n=" << n;
            }
        }
        // Tables as a blit makes them, in order, enlarging and shrinking, so that the columns of
        // eight span one, two or more loads of the source, up to its last pixel.
        for (const float ratio : {0.3f, 0.77f, 1.0f, 1.1f, 1.5f, 1.9f, 2.0f, 2.2f, 3.0f}) {
            for (const uint32_t src_w : {1u, 9u, 40u, 144u}) {
                const std::vector<uint8_t> src = random_bytes(size_t(src_w) * 4, rng);
                const size_t n = size_t(float(src_w) / ratio) + 1;
                std::vector<Column> cols(n);
                for (size_t c = 0; c < n; ++c) {
                    const float u = std::clamp((float(c) + 0.5f) * ratio - 0.5f, 0.0f, float(src_w - 1));
                    const auto i0 = uint32_t(u);
                    cols[c] = {i0, std::min(i0 + 1, src_w - 1), pack_weights(uint32_t((u - float(i0)) * 256))};
                }
                std::vector<uint8_t> want(n * 4), got(n * 4);
                scalar().scale_row(want.data(), src.data(), cols.data(), n);
                k->scale_row(got.data(), src.data(), cols.data(), n);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " w=" << src_w << " ratio=" << ratio;
            }
        }
    }
}

TEST(Kernels, BlendAlphaRowMatchesScalar) {
    std::mt19937 rng(4);
    // Alphas around both thresholds, in between, outside 0..1 and not a number.
    const float specials[] = {0.0f, 0.002f, 0.0021f, 0.5f, 0.997f, 0.998f, 1.0f, -1.0f, 2.0f, std::nanf("")};
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 70; ++n) {
            for (int mode = 0; mode < 3; ++mode) {
                std::vector<float> alpha(n);
                for (float& a : alpha) {
                    a = mode == 0 ? specials[rng() % std::size(specials)]
                        : mode == 1 ? float(rng() % 1000) / 999.0f
                                    : 0.003f + float(rng() % 990) / 1000.0f;  // all mixed
                }
                const Rgba color{uint32_t(rng())};
                const std::vector<uint8_t> src = random_bytes(n * 4, rng);
                std::vector<uint8_t> want = src, got = src;
                scalar().blend_alpha_row(want.data(), alpha.data(), n, color);
                k->blend_alpha_row(got.data(), alpha.data(), n, color);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n << " mode=" << mode;
            }
        }
    }
}

// Masks with runs of zeros, tables of alphas on both sides of the thresholds and outside 0..1
// (as a table for an opacity past 1 or not a number holds), rows narrower than the mask (a
// clipped glyph), and masks on the heap whose end lies just after the last row's pixels or
// further on, so that a read past the end is caught by ASan.
TEST(Kernels, BlendMaskMatchesScalar) {
    std::mt19937 rng(7);
    for (const Kernels* k : vector_versions()) {
        for (const float scale : {1.0f, 0.37f, 3.0f, std::nanf("")}) {
            std::array<float, 256> table;
            for (uint32_t m = 0; m < 256; ++m) table[m] = float(m) / 255 * scale;
            for (size_t n = 0; n < 40; ++n) {
                const size_t rows = 1 + rng() % 4, mask_stride = n + rng() % 3, beyond = rng() % 2 ? 0 : rng() % 12;
                std::vector<uint8_t> mask((rows - 1) * mask_stride + n + beyond);
                for (uint8_t& m : mask) m = rng() % 3 == 0 ? 0 : uint8_t(rng());
                const MaskRows rows_of{mask.data(), mask_stride, mask.data() + mask.size(), table.data()};
                const size_t stride = n * 4 + 8;
                const Rgba color{uint32_t(rng())};
                const std::vector<uint8_t> src = random_bytes(rows * stride, rng);
                std::vector<uint8_t> want = src, got = src;
                scalar().blend_mask(want.data(), stride, n, rows, rows_of, color);
                k->blend_mask(got.data(), stride, n, rows, rows_of, color);
                ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n << " rows=" << rows << " scale=" << scale;
            }
        }
    }
}

// The one-pixel vector blend of shape edges against the plain one: every old channel value,
// inks at the ends and middle of the range, alphas swept across 0..1 and the specials.
TEST(Kernels, VectorPixelBlendMatchesPlain) {
    std::vector<float> alphas = {0.002f, 0.0021f, 0.997f, 0.998f, 0.9979999f, -1.0f, 2.0f, std::nanf("")};
    for (int k = 0; k <= 1021; ++k) alphas.push_back(float(k) / 1021.0f);
    const uint8_t inks[] = {0, 1, 77, 127, 128, 200, 254, 255};
    for (uint32_t c = 0; c < 256; ++c) {
        for (const uint8_t ink : inks) {
            for (const float a : alphas) {
                uint8_t want[4] = {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5a), uint8_t(c)};
                uint8_t got[4];
                std::memcpy(got, want, 4);
                blend_into(want, ink, uint8_t(255 - ink), uint8_t(ink / 2), a);
                blend_into_sse2(got, ink, uint8_t(255 - ink), uint8_t(ink / 2), a);
                ASSERT_EQ(std::memcmp(want, got, 4), 0) << "c=" << c << " ink=" << int(ink) << " a=" << a;
            }
        }
    }
}

// The colour mix of gradients and vertical paints: every byte against inks at the ends and
// middle of the range, fractions swept across 0..1, outside it and not a number.
TEST(Kernels, VectorColourMixMatchesPlain) {
    std::vector<float> fractions = {-0.5f, 1.5f, 1e30f, std::nanf(""), std::numeric_limits<float>::infinity()};
    for (int k = 0; k <= 257; ++k) fractions.push_back(float(k) / 257.0f);
    const uint8_t inks[] = {0, 1, 77, 127, 128, 200, 254, 255};
    for (uint32_t c = 0; c < 256; ++c) {
        for (const uint8_t ink : inks) {
            const uint32_t a = c | (255 - c) << 8 | (c ^ 0x5a) << 16 | (c * 7 & 0xff) << 24;
            const uint32_t b = ink | uint32_t(255 - ink) << 8 | uint32_t(ink / 2) << 16 | uint32_t(ink ^ 0x33) << 24;
            for (const float f : fractions)
                ASSERT_EQ(mix_bytes(a, b, f), mix_bytes_sse2(a, b, f)) << "c=" << c << " ink=" << int(ink) << " f=" << f;
        }
    }
}

// Bit for bit, for every cell width, row lengths around the vector width, and grids with
// values around the faint-shadow threshold, outside 0..1 and not a number.
TEST(Kernels, ShadowRowMatchesScalar) {
    std::mt19937 rng(5);
    const float specials[] = {0.0f, 0.004f, 0.00401f, 0.5f, 1.0f, -0.5f, 3.0f, std::nanf("")};
    for (const Kernels* k : vector_versions()) {
        for (uint32_t shift = 0; shift <= 2; ++shift) {
            for (size_t n = 0; n < 40; ++n) {
                const size_t cells = ((n + (1u << shift) - 1) >> shift) + 2;
                std::vector<float> g0(cells), g1(cells);
                for (size_t i = 0; i < cells; ++i) {
                    g0[i] = rng() % 4 ? float(rng() % 1000) / 999.0f : specials[rng() % std::size(specials)];
                    g1[i] = float(rng() % 1000) / 999.0f;
                }
                const float fy = float(rng() % (1u << shift)) / float(1u << shift);
                std::vector<float> want(n, -1.0f), got(n, -2.0f);
                scalar().shadow_row(want.data(), g0.data(), g1.data(), n, shift, fy, 0.8f, 190.0f);
                k->shadow_row(got.data(), g0.data(), g1.data(), n, shift, fy, 0.8f, 190.0f);
                ASSERT_TRUE(n == 0 || std::memcmp(want.data(), got.data(), n * sizeof(float)) == 0)
                    << k->name << " shift=" << shift << " n=" << n;
            }
        }
    }
}

// Bit for bit, with stops in order, equal, reversed and outside 0..1, every direction, faded
// and opaque alphas, opacities around the blend's thresholds and columns on either side of 0.
TEST(Kernels, GradientRowMatchesScalar) {
    std::mt19937 rng(6);
    const float positions[] = {0.0f, 0.0f, 0.5f, 1.0f, -0.25f, 1.5f, 0.3f};
    const float opacities[] = {1.0f, 0.5f, 0.001f, 0.999f};
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 40; ++n) {
            GradientRow row;
            for (auto& stop : row.stops.stops) {
                stop = {positions[rng() % std::size(positions)], Rgba{uint32_t(rng())}};
                if (n % 4 == 1) stop.color = stop.color.with_alpha(255);  // whole vectors drawn solid
            }
            if (n % 3 == 0) std::sort(row.stops.stops.begin(), row.stops.stops.end(),
                                      [](const GradientStop& a, const GradientStop& b) { return a.pos < b.pos; });
            row.col0 = int32_t(rng() % 200) - 50;
            row.centre_x = float(rng() % 100);
            row.dir_x = std::sin(float(rng() % 360));
            row.row_term = float(int(rng() % 41) - 20);
            row.length = 1.0f + float(rng() % 120);
            row.scale_alpha = rng() % 2;
            row.alpha_factor = float(rng() % 11) / 10.0f;
            row.opacity = opacities[rng() % std::size(opacities)];
            const std::vector<uint8_t> src = random_bytes(n * 4, rng);
            std::vector<uint8_t> want = src, got = src;
            scalar().gradient_row(want.data(), n, row);
            k->gradient_row(got.data(), n, row);
            ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n;
        }
    }
}

// Bit for bit, fills and strokes, rows above, on and inside the straight part (own terms
// below, at and above 0, and not a number), columns on either side of the centre and of 0,
// and lengths around the vector widths.
TEST(Kernels, EdgeRowMatchesScalar) {
    std::mt19937 rng(8);
    const float row_terms[] = {-7.5f, -0.25f, 0.0f, 0.5f, 3.25f, 11.0f, std::nanf("")};
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 40; ++n) {
            for (const float dy : row_terms) {
                EdgeRow row;
                row.cx = float(rng() % 400) / 8.0f - 10;
                row.r = float(rng() % 200) / 10.0f;
                row.k = row.r - float(rng() % 600) / 10.0f;
                row.dy = dy;
                row.stroke = rng() % 2;
                row.line_width = float(rng() % 60) / 10.0f;
                row.ink = float(rng() % 256);
                row.opacity = float(rng() % 101) / 100.0f;
                const auto col0 = int32_t(rng() % 80) - 30;
                std::vector<float> want(n, -1.0f), got(n, -2.0f);
                scalar().edge_row(want.data(), col0, n, row);
                k->edge_row(got.data(), col0, n, row);
                ASSERT_TRUE(n == 0 || std::memcmp(want.data(), got.data(), n * sizeof(float)) == 0)
                    << k->name << " n=" << n << " dy=" << dy << " stroke=" << row.stroke;
            }
        }
    }
}

// Bit for bit, with texels of every alpha (premultiplied or not), fractions at and between the
// texels, and opacities around the blend's threshold, above 1 and not a number.
TEST(Kernels, SquareRowMatchesScalar) {
    std::mt19937 rng(9);
    const float opacities[] = {1.0f, 0.5f, 0.003f, 0.0f, 1.7f, std::nanf("")};
    for (const Kernels* k : vector_versions()) {
        for (size_t n = 0; n < 24; ++n) {
            const uint32_t side = 2 + rng() % 6;
            const std::vector<uint8_t> row0 = random_bytes(side * 4, rng), row1 = random_bytes(side * 4, rng);
            std::vector<SquareTap> taps(n);
            for (SquareTap& t : taps) {
                t.x0 = rng() % side;
                t.x1 = std::min(t.x0 + 1, side - 1);
                t.fu = rng() % 3 == 0 ? 0.0f : float(rng() % 1000) / 1000.0f;
            }
            const float fv = rng() % 3 == 0 ? 0.0f : float(rng() % 1000) / 1000.0f;
            const float opacity = opacities[rng() % std::size(opacities)];
            const std::vector<uint8_t> src = random_bytes(n * 4, rng);
            std::vector<uint8_t> want = src, got = src;
            scalar().square_row(want.data(), n, row0.data(), row1.data(), taps.data(), fv, opacity);
            k->square_row(got.data(), n, row0.data(), row1.data(), taps.data(), fv, opacity);
            ASSERT_EQ(first_difference(want, got), -1) << k->name << " n=" << n << " opacity=" << opacity;
        }
    }
}

}  // namespace
}  // namespace kwz::ui::kernels
