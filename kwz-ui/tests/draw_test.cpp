#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <cmath>
#include <tuple>
#include <random>

#include "kwz-core/src/color.h"
#include "kwz-core/tests/frames.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/lib_ui/scaled_covers.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

constexpr Rgba white = Rgba::from_rgb_hex(0xffffff);
constexpr Rgba black = Rgba::from_rgb_hex(0x000000);

std::vector<uint8_t> picture(std::initializer_list<Rgba> pixels) {
    std::vector<uint8_t> out;
    for (const Rgba p : pixels) out.insert(out.end(), {p.r(), p.g(), p.b(), p.a()});
    return out;
}

std::vector<uint8_t> red_row(const Canvas& c, uint32_t row) {
    std::vector<uint8_t> out;
    for (uint32_t x = 0; x < c.width(); ++x) out.push_back(c.pixel(x, row).r());
    return out;
}

TEST(BlitScaled, OnePixelFillsTheRectangleOpaque) {
    Canvas c(10, 10);
    const auto pic = picture({Rgba::from_rgba(10, 20, 30, 0)});
    c.blit_scaled({2, 3, 5, 4}, pic, 1, 1);
    EXPECT_EQ(c.pixel(2, 3), Rgba::from_rgba(10, 20, 30));
    EXPECT_EQ(c.pixel(6, 6), Rgba::from_rgba(10, 20, 30));
    EXPECT_EQ(c.pixel(7, 6), Rgba::from_rgb_hex(0x07060d));
}

TEST(BlitScaled, BilinearWeightsAreTruncated) {
    Canvas c(4, 4);
    c.blit_scaled({0, 0, 4, 1}, picture({black, white}), 2, 1);
    EXPECT_EQ(red_row(c, 0), (std::vector<uint8_t>{0, 63, 191, 255}));
    // The same along rows: a blended source row first.
    c.blit_scaled({0, 0, 1, 4}, picture({black, white}), 1, 2);
    EXPECT_EQ((std::vector<uint8_t>{c.pixel(0, 0).g(), c.pixel(0, 1).g(), c.pixel(0, 2).g(), c.pixel(0, 3).g()}),
              (std::vector<uint8_t>{0, 63, 191, 255}));
}

TEST(BlitScaled, LeftClipKeepsTheTrueSourcePosition) {
    Canvas c(20, 1);
    c.blit_scaled({-10, 0, 20, 1}, picture({black, white}), 2, 1);
    // Column 0 samples u = (0.5 + 10) x 0.1 - 0.5 = 0.55: weight 140.
    EXPECT_EQ(c.pixel(0, 0).r(), (255 * 140) >> 8);
    EXPECT_EQ(c.pixel(9, 0).r(), 255);
    EXPECT_EQ(c.pixel(10, 0), Rgba::from_rgb_hex(0x07060d));
}

TEST(BlitScaled, PictureAtItsOwnWidthMatchesTheGeneralPath) {
    // Doubling every pixel across and drawing at half that width gives weights 128 + 128
    // of one pixel through the general kernel: it must equal the one-to-one copy.
    std::mt19937 rng(5);
    const uint32_t w = 37, h = 5;
    const std::vector<uint8_t> pic = random_bytes(size_t(w) * h * 4, rng);
    std::vector<uint8_t> doubled;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < 2 * w; ++x) doubled.insert(doubled.end(), &pic[(y * w + x / 2) * 4], &pic[(y * w + x / 2) * 4] + 4);
    Canvas direct(50, 20), general(50, 20);
    direct.blit_scaled({3, 0.4f, float(w), 13}, pic, w, h);
    general.blit_scaled({3, 0.4f, float(w), 13}, doubled, 2 * w, h);
    EXPECT_TRUE(std::ranges::equal(direct.pixels(), general.pixels()));
}

TEST(BlitScaled, RefusesBadPicturesAndThinRectangles) {
    Canvas c(4, 4);
    const auto pic = picture({white, white, white});
    c.blit_scaled({0, 0, 4, 4}, pic, 2, 2);              // 3 pixels, 4 needed
    c.blit_scaled({0, 0, 4, 4}, pic, 0, 1);
    c.blit_scaled({0, 0, 0.9f, 4}, pic, 1, 1);
    c.blit_scaled({0, 0, 4, std::nanf("")}, pic, 1, 1);
    c.blit_scaled({5, 0, 4, 4}, pic, 1, 1);
    EXPECT_TRUE(all_pixels(c, Rgba::from_rgb_hex(0x07060d)));
}

TEST(BlitScaled, BandRows) {
    EXPECT_EQ(blit_band_rows(1920, 1080, 8), 68u);
    EXPECT_EQ(blit_band_rows(300, 400, 8), 400u);   // 120,000 pixels: one band
    EXPECT_EQ(blit_band_rows(1920, 1080, 1), 1080u);
    EXPECT_EQ(blit_band_rows(4096, 40, 8), 8u);     // never below 8 rows
    EXPECT_EQ(blit_band_rows(512, 256, 2), 64u);    // exactly 131,072 pixels
}

TEST(BlitScaled, ThreadedBandsMatchTheSerialBlit) {
    std::mt19937 rng(7);
    const struct {
        uint32_t pw, ph;
        Rect rect;
    } cases[] = {
        {1280, 720, {0, 0, 1920, 1080}},
        {333, 181, {-17.3f, 40.6f, 1500.2f, 900.9f}},  // odd source, fractional placement
        {4000, 3, {0, 0, 1920, 1080}},                  // shrink along x, stretch along y
        {1920, 700, {0, 0, 1920, 1080}},                // at its own width
    };
    par::WorkerPool pool(4);
    for (const auto& k : cases) {
        const std::vector<uint8_t> pic = random_bytes(size_t(k.pw) * k.ph * 4, rng);
        Canvas serial(1920, 1080), threaded(1920, 1080);
        serial.blit_scaled(k.rect, pic, k.pw, k.ph, nullptr);
        threaded.blit_scaled(k.rect, pic, k.pw, k.ph, &pool);
        EXPECT_TRUE(std::ranges::equal(serial.pixels(), threaded.pixels())) << k.pw << "x" << k.ph;
    }
}

// A frame drawn straight from its planes equals the frame converted whole and then blitted,
// on one thread and over the pool.
TEST(BlitFrame, MatchesConvertingWholeThenScaling) {
    core::VideoFrame ten = core::testing::uniform_frame(641, 359, core::PixelFormat::Yuv420p10, false,
                                                        core::ColorMatrix::Bt2020, {700, 300, 600});
    std::mt19937 rng(3);
    core::VideoFrame rgba;  // a tone-mapped picture: packed RGBA rows
    rgba.planes[0] = random_bytes(size_t(97) * 61 * 4, rng);
    rgba.strides[0] = 97 * 4;
    rgba.width = 97;
    rgba.height = 61;
    rgba.format = core::PixelFormat::Rgba8;
    const struct {
        core::VideoFrame frame;
        Rect rect;
    } cases[] = {
        {core::testing::random_frame(3840, 2160, 1), {0, 0, 1920, 1080}},          // 4K shown at 1080p
        {core::testing::random_frame(1279, 719, 2, true), {-3.5f, 20.2f, 1930.4f, 1001}},  // odd size, grown
        {core::testing::random_frame(1920, 1081, 4), {0, 0, 1920, 1081}},          // at its own size
        {core::testing::random_frame(333, 5, 5), {10, 0, 700, 1080}},              // few rows, stretched
        {ten, {100, 100, 900, 500}},
        {rgba, {0, 0, 1920, 1080}},
    };
    par::WorkerPool pool(4);
    for (const auto& k : cases) {
        std::vector<uint8_t> whole(size_t(k.frame.width) * k.frame.height * 4);
        core::to_rgba(k.frame, whole, nullptr);
        Canvas want(1920, 1080), serial(1920, 1080), threaded(1920, 1080);
        want.blit_scaled(k.rect, whole, k.frame.width, k.frame.height, nullptr);
        serial.blit_frame(k.rect, k.frame, nullptr);
        threaded.blit_frame(k.rect, k.frame, &pool);
        EXPECT_TRUE(std::ranges::equal(want.pixels(), serial.pixels())) << k.frame.width << "x" << k.frame.height;
        EXPECT_TRUE(std::ranges::equal(want.pixels(), threaded.pixels())) << k.frame.width << "x" << k.frame.height;

        Canvas want_round(1920, 1080), round(1920, 1080);
        want_round.blit_scaled_rounded(k.rect, 40, whole, k.frame.width, k.frame.height, &pool);
        round.blit_frame_rounded(k.rect, 40, k.frame, &pool);
        EXPECT_TRUE(std::ranges::equal(want_round.pixels(), round.pixels())) << k.frame.width << "x" << k.frame.height;
    }
}

TEST(BlitScaledRounded, SmallRadiusIsAPlainBlitAndLargeRoundsTheCorners) {
    const std::vector<uint8_t> pic(16 * 16 * 4, 255);
    Canvas plain(20, 20), rounded(20, 20);
    plain.blit_scaled({2, 2, 16, 16}, pic, 16, 16);
    rounded.blit_scaled_rounded({2, 2, 16, 16}, 0.5f, pic, 16, 16);
    EXPECT_TRUE(std::ranges::equal(plain.pixels(), rounded.pixels()));

    Canvas circle(20, 20);
    circle.fill_rect({0, 0, 20, 20}, Paint::solid(black), 1);
    circle.blit_scaled_rounded({2, 2, 16, 16}, 8, pic, 16, 16);
    EXPECT_EQ(circle.pixel(2, 2).r(), 0);     // outside the circle: what lay beneath
    EXPECT_EQ(circle.pixel(10, 10).r(), 255);
    EXPECT_EQ(circle.pixel(10, 3).r(), 255);
    const uint8_t rim = circle.pixel(4, 4).r();  // 7.8 px from the centre: partly covered
    EXPECT_GT(rim, 0);
    EXPECT_LT(rim, 255);
}

// A picture drawn again and again through its copy gives, draw after draw, the pixels of scaling
// it afresh, over whatever lies beneath this time: at one place, moved, under clips, off the edge.
TEST(BlitScaledRounded, ThroughACopyEachDrawMatchesScalingAgain) {
    std::mt19937 rng(9);
    const std::vector<uint8_t> pic = random_bytes(size_t(37) * 23 * 4, rng);
    const Rect at{10.3f, 7.6f, 60, 44}, moved{11.3f, 7.6f, 60, 44}, off_edge{-9.5f, 40, 60, 44};
    const PixelBox all{0, 0, 96, 80}, left{0, 0, 40, 80}, lower{30, 30, 96, 80};
    const struct {
        Rect rect;
        PixelBox clip;
        bool kept;  // the copy holds pixels after the draw
    } draws[] = {
        {at, all, false},       {at, all, true},       {at, all, true},        {at, left, true},
        {moved, left, false},   {moved, lower, false}, {moved, all, true},     {moved, lower, true},
        {at, all, false},       {off_edge, all, false}, {off_edge, all, true}, {off_edge, lower, true},
        {off_edge, all, true},
    };
    ScaledCopy copy;
    for (size_t i = 0; i < std::size(draws); ++i) {
        const auto& d = draws[i];
        Canvas want(96, 80), got(96, 80);
        const std::vector<uint8_t> beneath = random_bytes(size_t(96) * 80 * 4, rng);
        for (Canvas* c : {&want, &got}) {
            std::ranges::copy(beneath, c->pixels().begin());
            const Canvas::ClipScope clip(*c, d.clip);
            if (c == &want) c->blit_scaled_rounded(d.rect, 9, pic, 37, 23, nullptr);
            else c->blit_scaled_rounded(d.rect, 9, pic, 37, 23, copy);
        }
        EXPECT_TRUE(std::ranges::equal(want.pixels(), got.pixels())) << "draw " << i;
        EXPECT_EQ(!copy.pixels.empty(), d.kept) << "draw " << i;
    }
}

TEST(ScaledCovers, StaysWithinItsBudgetAndKeepsThePictureDrawnLast) {
    const auto make = [](uint8_t shade) {
        auto p = std::make_shared<library::DrawableThumbnail>();
        p->width = p->height = 16;
        p->pixels.assign(16 * 16 * 4, shade);
        return std::shared_ptr<const library::DrawableThumbnail>(std::move(p));
    };
    ScaledCovers covers(20'000);  // about four pictures with their copies
    Canvas c(64, 64);
    std::vector<std::shared_ptr<const library::DrawableThumbnail>> shown;
    for (uint8_t i = 0; i < 12; ++i) {
        shown.push_back(make(uint8_t(i * 20)));
        for (int again = 0; again < 2; ++again)
            c.blit_scaled_rounded({0, 0, 30, 30}, 4, shown.back()->pixels, 16, 16, covers.copy_for(shown.back()));
        EXPECT_LE(covers.bytes(), 20'000u + 2 * 30 * 30 * 4) << int(i);
    }
    // The last picture's copy was kept, and is found again.
    EXPECT_FALSE(covers.copy_for(shown.back()).pixels.empty());
    // Pictures let go are no longer held by the cache.
    EXPECT_EQ(shown.front().use_count(), 1);
}

TEST(DrawSquareImage, PremultipliedOverWithOpacity) {
    Canvas c(4, 4);
    c.fill_rect({0, 0, 4, 4}, Paint::solid(white), 1);
    const auto logo = picture({black, black, black, black});
    c.draw_square_image({0, 0, 4, 4}, logo, 2, 0.5f);
    EXPECT_EQ(c.pixel(1, 1).r(), 128);  // 255 x 0.5 + 0.5 truncated
    Canvas d = c;
    c.draw_square_image({0, 0, 4, 4}, logo, 1, 1);                       // n below 2
    c.draw_square_image({0, 0, 4, 4}, std::span(logo).first(12), 2, 1);  // too short
    EXPECT_TRUE(std::ranges::equal(c.pixels(), d.pixels()));
}

TEST(DrawShadow, BlurZeroIsHalfOnTheOutline) {
    Canvas c(40, 40);
    c.fill_rect({0, 0, 40, 40}, Paint::solid(black), 1);
    c.draw_shadow({9.5f, 5, 20, 20}, 0, 5, 0, white, 1);
    // Column 9's centre is on the left edge; 10 is a pixel inside, 8 a pixel outside.
    EXPECT_EQ(c.pixel(9, 20).r(), 128);
    EXPECT_EQ(c.pixel(10, 20).r(), 247);
    EXPECT_EQ(c.pixel(8, 20).r(), 8);
    EXPECT_EQ(c.pixel(9, 5).r(), 0);  // above the moved shape, beyond the margin's reach
}

TEST(DrawShadow, CoarseGridStaysSmoothAndBounded) {
    Canvas c(200, 200);
    c.fill_rect({0, 0, 200, 200}, Paint::solid(black), 1);
    c.draw_shadow({50, 50, 100, 100}, 14, 8, 28, white, 1);
    EXPECT_GE(c.pixel(100, 108).r(), 250);
    uint8_t prev = 255;
    for (uint32_t x = 100; x > 0; --x) {  // fades monotonically towards the left
        EXPECT_LE(c.pixel(x, 108).r(), prev) << x;
        prev = c.pixel(x, 108).r();
    }
    EXPECT_EQ(c.pixel(0, 108).r(), 0);
}

// What lies beneath is painted once over every row, each row before the shadow blends it: the
// same pixels as painting it all first, for a shadow inside, partly off the canvas, wholly off
// it and around a hidden card.
TEST(DrawShadow, BeneathIsPaintedRowByRowFirst) {
    struct Case {
        Rect rect;
        bool hide;
    };
    for (const Case& k : {Case{{40, 30, 80, 60}, false}, Case{{40, 30, 80, 60}, true}, Case{{-30, -50, 90, 70}, false},
                          Case{{300, 20, 40, 40}, false}, Case{{40, 500, 40, 40}, false}}) {
        std::mt19937 rng(7);
        Canvas want(160, 120), got(160, 120);
        std::ranges::copy(random_bytes(want.pixels().size(), rng), want.pixels().begin());
        std::ranges::copy(want.pixels(), got.pixels().begin());
        const Paint dim = Paint::solid(Rgba::from_rgba(20, 10, 40, 200));
        const Rect hidden{k.rect.x + 1, k.rect.y + 10, k.rect.w - 2, k.rect.h - 20};
        const Rect* hole = k.hide ? &hidden : nullptr;
        want.fill_rect({0, 0, 160, 120}, dim, 0.6f);
        want.draw_shadow(k.rect, 12, 10, 24, Rgba::from_rgba(5, 2, 15, 190), 1, hole);
        std::vector<int> painted(120, 0);
        got.draw_shadow(k.rect, 12, 10, 24, Rgba::from_rgba(5, 2, 15, 190), 1, hole, [&](uint32_t row0, uint32_t row1) {
            for (uint32_t r = row0; r < row1; ++r) ++painted[r];
            got.fill_rect({0, float(row0), 160, float(row1 - row0)}, dim, 0.6f);
        });
        EXPECT_TRUE(std::ranges::equal(want.pixels(), got.pixels())) << k.rect.x << "," << k.rect.y << " " << k.hide;
        EXPECT_EQ(std::ranges::count(painted, 1), 120) << k.rect.x << "," << k.rect.y;
    }
}

// A large shadow drawn in bands over the pool has the pixels of drawing it on one thread:
// around a hidden card with what lies beneath painted row by row, under a clip, partly off the
// canvas and over deferred tiles.
TEST(DrawShadow, BandsOverThePoolMatchOneThread) {
    struct Counting final : core::ParallelExecutor {
        par::WorkerPool pool{4};
        uint64_t most = 0;
        uint64_t threads() const override { return pool.threads(); }
        void par_for(uint64_t count, const core::IndexJob& job) override {
            most = std::max(most, count);
            pool.par_for(count, job);
        }
    } bands;
    constexpr uint32_t W = 960, H = 540;
    const Rect card{200, 80, 560, 380};
    const Rect hidden{card.x + 1, card.y + 23, card.w - 2, card.h - 46};
    const Paint dim = Paint::solid(Rgba::from_rgba(20, 10, 40, 255));
    const auto tiles = [](uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
        for (uint32_t row = row0; row < row1; ++row)
            for (uint32_t col = col0; col < col1; ++col) {
                uint8_t* p = pixels + (size_t(row) * W + col) * 4;
                p[0] = uint8_t(row * 3), p[1] = uint8_t(col), p[2] = uint8_t(col ^ row), p[3] = 255;
            }
    };
    struct Case {
        const char* name;
        Rect rect;
        bool hide, under, deferred;
        PixelBox clip;
    };
    const PixelBox whole{0, 0, W, H};
    for (const Case& k : {Case{"plain", card, false, false, false, whole},
                          Case{"hidden", card, true, false, false, whole},
                          Case{"beneath", card, true, true, false, whole},
                          Case{"clipped", card, true, true, false, PixelBox{150, 37, 801, 500}},
                          Case{"off the canvas", {-100, 300, 900, 400}, false, false, false, whole},
                          Case{"deferred", card, true, false, true, PixelBox{0, 20, W, 530}}}) {
        std::mt19937 rng(11);
        Canvas serial(W, H), threaded(W, H);
        std::ranges::copy(random_bytes(serial.pixels().size(), rng), serial.pixels().begin());
        std::ranges::copy(serial.pixels(), threaded.pixels().begin());
        std::vector<int> painted(H, 0);
        const auto draw = [&](Canvas& c, core::ParallelExecutor* executor) {
            const Canvas::ClipScope scope(c, k.clip);
            if (k.deferred) c.defer_tiles(tiles);
            Canvas::RowPainter beneath;
            if (k.under)
                beneath = [&](uint32_t row0, uint32_t row1) {
                    for (uint32_t r = row0; r < row1; ++r) ++painted[r];
                    c.fill_rect({0, float(row0), float(W), float(row1 - row0)}, dim, 0.6f);
                };
            c.draw_shadow(k.rect, 44, 40, 112, Rgba::from_rgba(5, 2, 15, 190), 1, k.hide ? &hidden : nullptr, beneath,
                          executor);
        };
        draw(serial, nullptr);
        std::ranges::fill(painted, 0);
        bands.most = 0;
        draw(threaded, &bands);
        EXPECT_GT(bands.most, 1u) << k.name;
        EXPECT_TRUE(std::ranges::equal(std::as_const(serial).pixels(), std::as_const(threaded).pixels())) << k.name;
        for (uint32_t r = 0; r < H && k.under; ++r)
            ASSERT_EQ(painted[r], r >= k.clip.y0 && r < k.clip.y1 ? 1 : 0) << k.name << " row " << r;
    }
}

TEST(RadialGradient, ZeroRadiiDivideByOne) {
    const GradientStops stops{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    Canvas c(1, 1);
    c.fill_radial_gradient({stops, 0, 0, 0, 0});
    EXPECT_EQ(c.pixel(0, 0), stops.sample(std::sqrt(0.5f)));
    Canvas wide(100, 50);
    wide.fill_radial_gradient({stops, 50, 50, 50, 50});
    EXPECT_LT(wide.pixel(50, 25).r(), 20);  // near the centre: the first stop
    EXPECT_EQ(wide.pixel(0, 0), white);     // beyond the ellipse: the last stop
}

// The cache keeps each row as runs of the pixels that differ from the row above: painted
// again, it gives the gradient's own pixels, for rows that all differ, rows equal to the one
// above (a flat gradient), one-pixel rows and empty ones, and is made again for another size
// or description only.
TEST(GradientCache, PaintsTheGradientsOwnPixels) {
    const GradientStops stops{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    const GradientStops other{{{{0, white}, {0.3f, Rgba::from_rgb_hex(0x2040ff)}, {1, black}}}};
    const GradientStops flat{{{{0, white}, {0.5f, white}, {1, white}}}};
    const auto drawn = [](uint32_t w, uint32_t h, const RadialGradient& g) {
        Canvas c(w, h);
        c.fill_radial_gradient(g);
        return c;
    };
    GradientCache cache;
    for (const auto& [w, h, g] : {std::tuple{97u, 61u, RadialGradient{stops, 120, 90, 50, -10}},
                                  std::tuple{97u, 61u, RadialGradient{other, 120, 90, 50, -10}},
                                  std::tuple{1u, 3u, RadialGradient{other, 120, 90, 50, -10}},
                                  std::tuple{400u, 9u, RadialGradient{stops, 30, 60, 20, 40}},
                                  std::tuple{400u, 9u, RadialGradient{flat, 30, 60, 20, 40}},
                                  std::tuple{0u, 3u, RadialGradient{flat, 30, 60, 20, 40}}}) {
        Canvas c(w, h);
        cache.paint(c, g);
        EXPECT_TRUE(std::ranges::equal(c.pixels(), drawn(w, h, g).pixels())) << w << "x" << h;
        Canvas again(w, h), smaller(w, h - 1);
        EXPECT_TRUE(cache.repaint(again));
        EXPECT_TRUE(std::ranges::equal(again.pixels(), c.pixels()));
        EXPECT_FALSE(cache.repaint(smaller));
    }
    Canvas unpainted(4, 4);
    EXPECT_FALSE(GradientCache{}.repaint(unpainted));
}


// Pixels given by a fill only when drawing first reaches their tile: the primitives, touching
// the canvas in any order and across tile edges, make the pixels of a canvas filled whole
// first; each pixel is written once, and those far from all drawing only when the canvas is read.
TEST(DeferredTiles, DrawingOverThemMatchesWritingThemFirst) {
    constexpr uint32_t W = 300, H = 240, split = 100;  // the last band cut short
    std::vector<int> writes(W * H, 0);
    const auto backdrop = [&](uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
        for (uint32_t row = row0; row < row1; ++row)
            for (uint32_t col = col0; col < col1; ++col) {
                ++writes[row * W + col];
                uint8_t* p = pixels + (size_t(row) * W + col) * 4;
                p[0] = uint8_t(row), p[1] = uint8_t(col), p[2] = uint8_t(200 - row / 2), p[3] = 255;
            }
    };
    std::mt19937 rng(3);
    const std::vector<uint8_t> picture = random_bytes(16 * 16 * 4, rng), mask = random_bytes(30 * 12, rng);
    const Rgba ink = Rgba::from_rgba(250, 40, 120, 200);
    const std::vector<std::function<void(Canvas&)>> draws = {
        [&](Canvas& c) { c.fill_rect({10, 50.5f, 60, 20}, Paint::solid(ink), 0.7f); },
        [&](Canvas& c) { c.blend_mask(-4, 3, 30, 12, mask, ink, 1); },
        [&](Canvas& c) { c.draw_shadow({40, 90, 50, 30}, 8, 6, 20, Rgba::from_rgba(5, 2, 15, 190), 1); },
        [&](Canvas& c) { c.stroke_round_rect({20, 40, 100, 120}, 12, 2, ink, 0.9f); },
        [&](Canvas& c) { c.blit_scaled_rounded({30, 150, 40, 30}, 6, picture, 16, 16); },
        [&](Canvas& c) { c.draw_square_image({110, 140, 30, 30}, picture, 16, 0.8f); },
        [&](Canvas& c) { c.fill_round_rect({5, 170, 150, 30}, 10, Paint::horizontal(ink, white), 0.5f); },
        [&](Canvas& c) { c.fill_rect({280, 230, 40, 20}, Paint::vertical(ink, white), 0.6f); },
        [&](Canvas& c) { c.blend_pixel(7, 205, ink, 0.5f); },
    };
    Canvas want(W, H), got(W, H);
    backdrop(want.pixels().data(), 0, W, 0, H);
    for (const auto& draw : draws) draw(want);
    std::ranges::fill(writes, 0);
    got.defer_tiles(backdrop, split);
    for (const auto& draw : draws) draw(got);
    EXPECT_EQ(std::ranges::count_if(writes, [](int n) { return n > 1; }), 0);
    EXPECT_EQ(writes[0], 1);              // the top left tile: a text
    EXPECT_EQ(writes[299], 0);            // the top right one: nothing drew near it
    EXPECT_EQ(writes[239 * W + 299], 1);  // the bottom right one: a fill
    EXPECT_EQ(writes[239 * W], 0);        // the bottom left one: nothing
    EXPECT_TRUE(std::ranges::equal(std::as_const(got).pixels(), want.pixels()));
    EXPECT_EQ(std::ranges::count(writes, 1), ptrdiff_t(W * H));
    got.settle();
    EXPECT_EQ(std::ranges::count(writes, 1), ptrdiff_t(W * H));

    // Under a clip (its edges inside tiles on both sides of the split), only its pixels are
    // deferred, each written once, and the others keep what the canvas held.
    for (const PixelBox& clip : {PixelBox{60, 45, 250, 200}, PixelBox{120, 0, 300, 31}}) {
        Canvas clipped_want(W, H), clipped(W, H);
        std::ranges::fill(writes, 0);
        {
            const Canvas::ClipScope scope(clipped_want, clip);
            for (uint32_t row = clip.y0; row < clip.y1; ++row) backdrop(clipped_want.pixels().data(), clip.x0, clip.x1, row, row + 1);
            for (const auto& draw : draws) draw(clipped_want);
        }
        std::ranges::fill(writes, 0);
        {
            const Canvas::ClipScope scope(clipped, clip);
            clipped.defer_tiles(backdrop, split);
            for (const auto& draw : draws) draw(clipped);
        }
        EXPECT_TRUE(std::ranges::equal(std::as_const(clipped).pixels(), clipped_want.pixels()));
        for (uint32_t row = 0; row < H; ++row)
            for (uint32_t col = 0; col < W; ++col) {
                const bool inside = col >= clip.x0 && col < clip.x1 && row >= clip.y0 && row < clip.y1;
                ASSERT_EQ(writes[row * W + col], inside ? 1 : 0) << col << "," << row;
            }
    }
}

// Drawing that replaces every pixel, and a new size, leave the deferred pixels unwritten.
TEST(DeferredTiles, ReplacingEveryPixelDropsThem) {
    const GradientStops stops{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    int fills = 0;
    const auto count = [&](uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) { ++fills; };
    Canvas want(40, 30), got(40, 30);
    want.fill_radial_gradient({stops, 120, 90, 50, -10});
    got.defer_tiles(count);
    got.fill_radial_gradient({stops, 120, 90, 50, -10});
    EXPECT_TRUE(std::ranges::equal(got.pixels(), want.pixels()));
    got.defer_tiles(count);
    got.resize(20, 10);
    EXPECT_TRUE(all_pixels(got, Rgba::from_rgb_hex(0x07060d)));
    EXPECT_EQ(fills, 0);
}

// A glow deferred into a canvas, its parts reached in any order (each part made from the key
// row above it, each row of it from the row above), is the glow painted whole: a dim glow,
// whose rows each differ from the one above in a few pixels, and a bright one.
TEST(GradientCache, DeferredPartsInAnyOrder) {
    const GradientStops dim{{{{0, Rgba::from_rgb_hex(0x101018)}, {0.5f, Rgba::from_rgb_hex(0x141020)}, {1, Rgba::from_rgb_hex(0x181428)}}}};
    const GradientStops bright{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    for (const auto& [stops, split] : {std::pair{dim, 0u}, {dim, 120u}, {bright, 0u}, {bright, 120u}}) {
        GradientCache cache;
        Canvas want(300, 100), got(300, 100), smaller(300, 99);
        cache.paint(want, {stops, 120, 90, 50, -10});
        ASSERT_TRUE(cache.defer(got, split));
        EXPECT_FALSE(cache.defer(smaller));
        for (const auto& [col, row] : {std::pair{299u, 99u}, {200u, 50u}, {0u, 70u}, {130u, 5u}, {10u, 33u}})
            (void)got.pixel(col, row);
        EXPECT_TRUE(std::ranges::equal(got.pixels(), want.pixels()));
    }
}

// Under a clip only the clip's pixels change: a copy into the clip box writes the deferred
// pixels around it first and leaves the others to come, and a glow deferred into a clipped
// canvas comes into the clip alone, the rest of the canvas kept.
TEST(DeferredTiles, ClipKeepsThePixelsOutsideIt) {
    constexpr uint32_t W = 90, H = 70;
    const Rgba fill = Rgba::from_rgb_hex(0x336699), copied = Rgba::from_rgb_hex(0xaa2200);
    const auto paint = [&](uint8_t* pixels, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
        for (uint32_t row = row0; row < row1; ++row)
            for (uint32_t col = col0; col < col1; ++col) std::memcpy(pixels + (size_t(row) * W + col) * 4, &fill.value, 4);
    };
    Canvas source(W, H), got(W, H);
    source.fill_rect({0, 0, float(W), float(H)}, Paint::solid(copied), 1);
    got.defer_tiles(paint, 40);
    {
        const Canvas::ClipScope scope(got, {10, 35, 60, 50});
        got.copy_from(source);
    }
    for (const auto& [col, row, want] : {std::tuple{10u, 35u, copied}, {59u, 49u, copied}, {9u, 35u, fill}, {60u, 49u, fill},
                                         {89u, 0u, fill}, {0u, 69u, fill}})
        EXPECT_EQ(got.pixel(col, row), want) << col << "," << row;

    const GradientStops stops{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    GradientCache cache;
    Canvas want(W, H), clipped(W, H);
    cache.paint(want, {stops, 120, 90, 50, -10});
    clipped.fill_rect({0, 0, float(W), float(H)}, Paint::solid(copied), 1);
    {
        const Canvas::ClipScope scope(clipped, {20, 40, 70, 60});
        ASSERT_TRUE(cache.defer(clipped, 30));
    }
    EXPECT_EQ(clipped.pixel(20, 40), want.pixel(20, 40));
    EXPECT_EQ(clipped.pixel(69, 59), want.pixel(69, 59));
    EXPECT_EQ(clipped.pixel(19, 40), copied);
    EXPECT_EQ(clipped.pixel(70, 10), copied);
}
}  // namespace
}  // namespace kwz::ui
