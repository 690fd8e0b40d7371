/*
 * Checks the software canvas and its paints pixel by pixel: plain and rounded fills, strokes, mask
 * blending, gradients and alpha scaling. Small cases compare with values worked out by hand, often
 * white on black so that the red channel reads directly as coverage. The faster drawing paths, row
 * spans in rounded fills and the skipped interior of strokes, are compared with a reference canvas
 * built one pixel at a time from round_rect_distance and blend_pixel. The corner radius factor is
 * global state, and the rounded shapes in the other tests expect it to be 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

constexpr Rgba white = Rgba::from_rgb_hex(0xffffff);
constexpr Rgba black = Rgba::from_rgb_hex(0x000000);
constexpr Rgba backdrop = Rgba::from_rgb_hex(0x07060d);

TEST(Canvas, ResizeClearsToBackdrop) {
    Canvas c(5, 5);
    c.fill_rect({0, 0, 5, 5}, Paint::solid(white), 1);
    c.resize(3, 2);
    // Three by two pixels at four bytes each, in the order red, green, blue, alpha. The assertion
    // ends the test before the loop could index past a shorter buffer.
    ASSERT_EQ(c.pixels().size(), 24u);
    for (size_t i = 0; i < 24; i += 4) {
        EXPECT_EQ(c.pixels()[i], 0x07);
        EXPECT_EQ(c.pixels()[i + 1], 0x06);
        EXPECT_EQ(c.pixels()[i + 2], 0x0d);
        EXPECT_EQ(c.pixels()[i + 3], 0xff);
    }
}

TEST(Canvas, BlendPixelThresholds) {
    // Alphas very close to either end are snapped. Plain rounding would turn 0.002 * 255 = 0.51
    // into 1 and 0.998 * 255 = 254.49 into 254, yet 0 and 255 are expected. In between, the value
    // is rounded: 0.0025 * 255 = 0.64 gives 1. NaN and negative alphas draw nothing.
    const struct {
        float alpha;
        uint8_t expect;  // red channel over black, colour white
    } cases[] = {
        {0.001f, 0}, {0.002f, 0}, {0.0025f, 1}, {0.5f, 128}, {0.998f, 255}, {0.999f, 255},
        {std::nanf(""), 0}, {-1.0f, 0},
    };
    for (const auto& k : cases) {
        Canvas c(1, 1);
        c.fill_rect({0, 0, 1, 1}, Paint::solid(black), 1);
        c.blend_pixel(0, 0, white, k.alpha);
        EXPECT_EQ(c.pixel(0, 0).r(), k.expect) << k.alpha;
    }
    Canvas c(2, 2);
    // One column left of the canvas, and one row below it, since row 2 equals the height. Both
    // must be ignored and not land on some other pixel.
    c.blend_pixel(-1, 0, white, 1);
    c.blend_pixel(0, 2, white, 1);
    EXPECT_TRUE(all_pixels(c, backdrop));
}

TEST(FillRect, FractionalRowsAndSnappedColumns) {
    Canvas c(40, 40);
    c.fill_rect({0, 0, 40, 40}, Paint::solid(black), 1);
    // Vertically this spans 10.25 to 30.75, so rows 10 and 30 are covered by 0.75 and rows 11 to
    // 29 fully. Horizontally there is no partial coverage: 3.5 and 13.5 are rounded to whole
    // columns, giving 4 to 13.
    c.fill_rect({3.5f, 10.25f, 10, 20.5f}, Paint::solid(white), 1);
    // Coverage 0.75 of 255 through the run weight: A = 191, W = 192, 255 * 192 >> 8 = 191.
    EXPECT_EQ(c.pixel(5, 9).r(), 0);
    EXPECT_EQ(c.pixel(5, 10).r(), 191);
    EXPECT_EQ(c.pixel(5, 11).r(), 255);
    EXPECT_EQ(c.pixel(5, 29).r(), 255);
    EXPECT_EQ(c.pixel(5, 30).r(), 191);
    EXPECT_EQ(c.pixel(5, 31).r(), 0);
    EXPECT_EQ(c.pixel(3, 20).r(), 0);  // x = 3.5 starts at column 4
    EXPECT_EQ(c.pixel(4, 20).r(), 255);
    EXPECT_EQ(c.pixel(13, 20).r(), 255);  // ends before round(13.5) = 14
    EXPECT_EQ(c.pixel(14, 20).r(), 0);

    // 3.49 rounds down to 3 and the right edge 4.49 to 4, so just column 3 is drawn.
    c.fill_rect({3.49f, 0, 1, 1}, Paint::solid(white), 1);
    EXPECT_EQ(c.pixel(3, 0).r(), 255);
}

TEST(FillRect, OpaqueIsExactAndEmptyOrTransparentDrawNothing) {
    const Rgba colour = Rgba::from_rgba(0x12, 0x9a, 0xfe);
    Canvas c(16, 16);
    c.fill_rect({1, 1, 14, 14}, Paint::solid(colour), 1);
    EXPECT_EQ(c.pixel(7, 7), colour);
    // Each call below must leave this copy's pixels unchanged: zero opacity, zero width, negative
    // height, a transparent paint, a rectangle wholly outside, and a NaN position.
    Canvas before = c;
    c.fill_rect({0, 0, 16, 16}, Paint::solid(white), 0);
    c.fill_rect({2, 2, 0, 5}, Paint::solid(white), 1);
    c.fill_rect({2, 2, 5, -3}, Paint::solid(white), 1);
    c.fill_rect({2, 2, 5, 5}, Paint::solid(white.with_alpha(0)), 1);
    c.fill_rect({-50, -50, 10, 10}, Paint::solid(white), 1);
    c.fill_rect({std::nanf(""), 0, 5, 5}, Paint::solid(white), 1);
    EXPECT_TRUE(std::ranges::equal(c.pixels(), before.pixels()));
}

TEST(FillRect, PartlyOutsideIsClipped) {
    Canvas c(8, 8);
    // Spans -4 to 4 on both axes, so only columns and rows 0 to 3 are visible.
    c.fill_rect({-4, -4, 8, 8}, Paint::solid(white), 1);
    EXPECT_EQ(c.pixel(3, 3), white);
    EXPECT_EQ(c.pixel(4, 4), backdrop);
    // The far edges lie about a billion pixels out, so the fill has to stop at the canvas edge.
    c.fill_rect({6, 6, 1e9f, 1e9f}, Paint::solid(white), 1);
    EXPECT_EQ(c.pixel(7, 7), white);
}

TEST(Paint, VerticalAndHorizontalGradients) {
    const Rect r{0, 0, 10, 0.5f};
    // A rectangle 0.5 high divides by 1, so the bottom of the rectangle is only halfway.
    const PreparedPaint v = Paint::vertical(black, white).prepare(r);
    EXPECT_EQ(v.color_at(0, 0.5f).r(), 128);
    // Positions beyond the end are clamped: 5 / 1 counts as 1, which is pure white.
    EXPECT_EQ(v.color_at(0, 5).r(), 255);
    const PreparedPaint h = Paint::horizontal(black.with_alpha(0), white).prepare({10, 0, 100, 1});
    // 60 is halfway between 10 and 110. The channels are mixed without weighting by alpha, so red
    // goes from 0 to 255 just as alpha does and both reach 127.5, rounded to 128.
    EXPECT_EQ(h.color_at(60, 0), Rgba::from_rgba(128, 128, 128, 128));
}

TEST(Paint, AngledFollowsTheDirection) {
    const GradientStops stops{{{{0, black}, {0.5f, Rgba::from_rgb_hex(0xff0000)}, {1, white}}}};
    const Rect r{0, 0, 200, 100};
    // Angle 90 runs from left to right and 0 from bottom to top, as in CSS linear gradients. At
    // these angles the first and last stops fall exactly on the edges of the rectangle.
    const PreparedPaint right = Paint::angled(stops, 90).prepare(r);
    EXPECT_EQ(right.color_at(0, 50), black);
    EXPECT_EQ(right.color_at(100, 50), Rgba::from_rgb_hex(0xff0000));
    EXPECT_EQ(right.color_at(200, 50), white);
    const PreparedPaint up = Paint::angled(stops, 0).prepare(r);
    EXPECT_EQ(up.color_at(100, 100), black);
    EXPECT_EQ(up.color_at(100, 0), white);
    const PreparedPaint faded = Paint::angled_alpha(stops, 0, 0.5f).prepare(r);
    // The factor scales the alpha and leaves the colour alone: 255 * 0.5 = 127.5, rounded up to
    // 128.
    EXPECT_EQ(faded.color_at(100, 0), white.with_alpha(128));
    EXPECT_EQ(Paint::angled_alpha(stops, 0, 7).prepare(r).color_at(100, 0), white);  // factor clamped to 1
}

TEST(GradientStops, SampleClampsAndMixesAllChannels) {
    const GradientStops s{{{{0, Rgba::from_rgba(0, 0, 0, 255)}, {0.5f, Rgba::from_rgba(255, 0, 0, 255)},
                            {1, Rgba::from_rgba(255, 255, 255, 255)}}}};
    // 0.25 is halfway between the stops at 0 and 0.5, so red is 127.5, rounded to 128; green and
    // blue are 0 at both.
    EXPECT_EQ(s.sample(0.25f), Rgba::from_rgba(128, 0, 0, 255));
    EXPECT_EQ(s.sample(-1), s.stops[0].color);
    EXPECT_EQ(s.sample(2), s.stops[2].color);
    // The array holds three stops, so a gradient of two colours repeats its last one. 0.5 is then
    // still halfway from the first to the second.
    const GradientStops alpha{{{{0, white.with_alpha(0)}, {1, white}, {1, white}}}};
    EXPECT_EQ(alpha.sample(0.5f).a(), 128);
    // Coinciding stops make the colour jump.
    const GradientStops jump{{{{0, black}, {0.5f, black}, {0.5f, white}}}};
    // Exactly on the shared position the earlier stop wins; anything beyond it takes the later
    // one.
    EXPECT_EQ(jump.sample(0.5f), black);
    EXPECT_EQ(jump.sample(0.5001f), white);
}

// Puts the global radius factor back to 1 after each test, even when an expectation failed, so
// that rounded shapes drawn by later tests keep their nominal radius.
class RadiusFactor : public ::testing::Test {
protected:
    void TearDown() override { set_radius_factor(1.0f); }
};

TEST_F(RadiusFactor, ScalesRoundedCornersAndRejectsNan) {
    // Gives the red of the corner pixel: 255 when the corner is square, 0 when the pixel lies
    // outside the arc. The factor is set before drawing and stays set after the call.
    const auto corner_ink = [](float factor) {
        set_radius_factor(factor);
        Canvas c(40, 40);
        c.fill_rect({0, 0, 40, 40}, Paint::solid(black), 1);
        c.fill_round_rect({0, 0, 40, 40}, 6, Paint::solid(white), 1);
        return c.pixel(0, 0).r();
    };
    EXPECT_EQ(corner_ink(0), 255);
    EXPECT_EQ(corner_ink(1), 0);
    // The last corner_ink call left the factor at 1, and NaN must not change that. Other values
    // are clamped to the range 0 to 2.
    set_radius_factor(std::nanf(""));
    EXPECT_EQ(radius_factor(), 1.0f);
    set_radius_factor(5);
    EXPECT_EQ(radius_factor(), 2.0f);
    set_radius_factor(-1);
    EXPECT_EQ(radius_factor(), 0.0f);
    // Factor 2 with radius 6 draws radius 12: pixel (2, 2) lies outside that arc, inside radius 6's.
    set_radius_factor(2);
    Canvas c(40, 40);
    c.fill_rect({0, 0, 40, 40}, Paint::solid(black), 1);
    c.fill_round_rect({0, 0, 40, 40}, 6, Paint::solid(white), 1);
    // The pixel centre is (2.5, 2.5). From the arc centre (12, 12) it is 9.5 * 1.414 = 13.4 away,
    // beyond 12.5 where coverage ends. With radius 6 the distance from (6, 6) would be 4.9, fully
    // inside.
    EXPECT_EQ(c.pixel(2, 2).r(), 0);
    EXPECT_EQ(c.pixel(12, 12).r(), 255);
}

TEST(FillRoundRect, StadiumRunsAndEdges) {
    Canvas c(60, 30);
    c.fill_rect({0, 0, 60, 30}, Paint::solid(black), 1);
    c.fill_round_rect({5.5f, 5.5f, 50, 20}, 100, Paint::solid(white), 1);  // radius limited to 10
    EXPECT_EQ(c.pixel(30, 15).r(), 255);
    EXPECT_EQ(c.pixel(5, 5).r(), 0);
    EXPECT_EQ(c.pixel(15, 5).r(), 128);  // top edge centred on the outline: half coverage
    // The left edge is at x = 5.5, the centre of column 5, and row 15 is at the tip of the half
    // circle, so this is also half coverage: 127.5, rounded to 128.
    EXPECT_EQ(c.pixel(5, 15).r(), 128);
    // Runs and per-pixel edges agree on the interior.
    for (uint32_t col = 14; col < 46; ++col) EXPECT_EQ(c.pixel(col, 15).r(), 255) << col;
}

// Fills go by row spans (runs, gradient rows, even edges): every pixel must still be the one
// the per-pixel rule gives (colour at the pixel centre, blended at its coverage).
TEST(FillRoundRect, SpansMatchThePixelRule) {
    const GradientStops stops{{{{0, Rgba::from_rgba(255, 0, 128, 255)},
                                 {0.5f, Rgba::from_rgba(20, 200, 90, 180)},
                                 {1, Rgba::from_rgba(60, 30, 255, 255)}}}};
    const Paint paints[] = {Paint::angled(stops, 120), Paint::angled_alpha(stops, 35, 0.9f),
                            Paint::solid(Rgba::from_rgba(200, 100, 50, 160)), Paint::vertical(white, black),
                            Paint::vertical(Rgba::from_rgba(90, 200, 30, 40), Rgba::from_rgba(250, 10, 120, 230)),
                            Paint::horizontal(white, black),
                            Paint::horizontal(Rgba::from_rgba(90, 200, 30, 40), Rgba::from_rgba(250, 10, 120, 230))};
    // Inside the canvas, and hanging over its left and top and its right and bottom edges.
    for (const Rect& r : {Rect{7.3f, 4.6f, 141, 37}, Rect{-9.6f, -7.2f, 80.4f, 44}, Rect{110.5f, 20.3f, 61, 41.2f}}) {
        for (const float radius : {6.0f, 100.0f}) {
            for (const Paint& paint : paints) {
                // The same seed for every case gives a repeatable noise background, so a mismatch
                // can be reproduced. Uneven pixels below the shape also reveal blending errors
                // that a flat colour could hide.
                std::mt19937 rng(7);
                Canvas drawn(160, 50), want(160, 50);
                for (uint32_t y = 0; y < 50; ++y)
                    for (uint32_t x = 0; x < 160; ++x) drawn.blend_pixel(int32_t(x), int32_t(y), Rgba{uint32_t(rng())}, 1);
                std::copy(drawn.pixels().begin(), drawn.pixels().end(), want.pixels().begin());
                drawn.fill_round_rect(r, radius, paint, 0.8f);
                // Every rectangle here is wider than high, so half the height is the only limit
                // needed: 100 becomes 18.5 for the first one. The radius factor is left out, which
                // is right only while it is 1.
                const float rr = std::min(radius, r.h / 2);
                const PreparedPaint prepared = paint.prepare(r);
                for (uint32_t y = 0; y < 50; ++y) {
                    for (uint32_t x = 0; x < 160; ++x) {
                        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                        // The distance equals rr on the outline, so a pixel centred there gets
                        // 0.5, one half a pixel further in reaches 1, and one half a pixel further
                        // out gets 0.
                        const float c = rr - round_rect_distance(r, rr, px, py) + 0.5f;
                        // Written as a negated comparison so that a NaN coverage would be skipped
                        // as well.
                        if (!(c > 0)) continue;
                        const Rgba colour = prepared.color_at(px, py);
                        // The paint's own alpha, the edge coverage and the opacity 0.8 form one
                        // weight: alpha 160 at half coverage gives 160 / 255 * 0.5 * 0.8 = 0.25.
                        want.blend_pixel(int32_t(x), int32_t(y), colour, float(colour.a()) / 255 * std::min(c, 1.0f) * 0.8f);
                    }
                }
                // Fully covered pixels of solid and vertical paints may be integer runs, so there
                // only the partly covered edges follow the rule.
                const bool runs = prepared.uniform_rows();
                for (uint32_t y = 0; y < 50; ++y) {
                    for (uint32_t x = 0; x < 160; ++x) {
                        const float d = round_rect_distance(r, rr, float(x) + 0.5f, float(y) + 0.5f);
                        // This is the same bound at which the coverage above reaches 1, so exactly
                        // the partly covered and outside pixels are still compared. Paints without
                        // uniform rows are compared at every pixel.
                        if (runs && d <= rr - 0.5f) continue;
                        ASSERT_EQ(drawn.pixel(x, y), want.pixel(x, y)) << x << "," << y << " radius " << radius;
                    }
                }
            }
        }
    }
}

TEST(FillRoundRect, ZeroWidthLeavesATraceAndNanRadiusActsAsZero) {
    Canvas c(20, 20);
    c.fill_rect({0, 0, 20, 20}, Paint::solid(black), 1);
    // The shape has no width but lies at x = 5.5, the centre of column 5, so the edge formula
    // still gives that column partial coverage. fill_rect draws nothing at zero width.
    c.fill_round_rect({5.5f, 5, 0, 10}, 2, Paint::solid(white), 1);
    EXPECT_GT(c.pixel(5, 10).r(), 0);
    EXPECT_LT(c.pixel(5, 10).r(), 255);
    Canvas d(20, 20);
    d.fill_round_rect({2, 2, 16, 16}, std::nanf(""), Paint::solid(white), 1);
    EXPECT_EQ(d.pixel(2, 2), white);  // square corner
}

TEST(StrokeRoundRect, InteriorSkipLosesNoInk) {
    // The skip is an optimisation: compare against the plain coverage formula everywhere, for
    // a shape inside the canvas and ones hanging over its edges.
    for (const Rect& r : {Rect{3.3f, 4.6f, 70.2f, 40.7f}, Rect{-6.4f, -5.3f, 50.2f, 30.5f}, Rect{41.7f, 22.2f, 46, 33}}) {
        for (const float width : {1.0f, 2.5f}) {
            for (const float radius : {0.0f, 6.0f, 30.0f}) {
                Canvas c(80, 50);
                c.fill_rect({0, 0, 80, 50}, Paint::solid(black), 1);
                c.stroke_round_rect(r, radius, width, white, 1);
                Canvas ref(80, 50);
                ref.fill_rect({0, 0, 80, 50}, Paint::solid(black), 1);
                // The radius is limited to half the shorter side: 30 becomes 20.35 for the first
                // rectangle, which is 40.7 high.
                const float rr = std::max(std::min({radius, r.w / 2, r.h / 2}), 0.0f);
                for (int32_t y = 0; y < 50; ++y) {
                    for (int32_t x = 0; x < 80; ++x) {
                        // Signed distance to the outline: negative inside, positive outside.
                        const float e = round_rect_distance(r, rr, float(x) + 0.5f, float(y) + 0.5f) - rr;
                        // The first factor fades out across the outline, the second across the
                        // inner edge, so the stroke lies inside the rectangle. With width 1, a
                        // pixel at e = 0 gets 0.5 * 1, at e = -0.5 it gets 1 * 1, at e = -1 it
                        // gets 1 * 0.5, and at e = -1.5 nothing.
                        const float cov = std::clamp(0.5f - e, 0.0f, 1.0f) * std::clamp(e + width + 0.5f, 0.0f, 1.0f);
                        ref.blend_pixel(x, y, white, cov * 1.0f * 255.0f / 255);
                    }
                }
                EXPECT_TRUE(std::ranges::equal(c.pixels(), ref.pixels())) << width << " " << radius << " at " << r.x;
                // Clamping keeps the lookup within the 80 by 50 canvas for shapes that hang over
                // its edges.
                const float mid_x = std::clamp(r.x + r.w / 2, 0.0f, 79.0f), mid_y = std::clamp(r.y + r.h / 2, 0.0f, 49.0f);
                EXPECT_EQ(c.pixel(uint32_t(mid_x), uint32_t(mid_y)).r(), 0);  // the inside stays clear
            }
        }
    }
}

TEST(BlendMask, ClipsAtNegativeCoordinates) {
    Canvas c(4, 4);
    c.fill_rect({0, 0, 4, 4}, Paint::solid(black), 1);
    const uint8_t mask[9] = {255, 255, 255, 255, 128, 255, 255, 255, 0};
    // The mask is stored row by row. Placed at (-1, -1), its first row and column fall off the
    // canvas, its centre 128 lands on (0, 0) and its final 0 on (1, 1).
    c.blend_mask(-1, -1, 3, 3, mask, white, 1);
    EXPECT_EQ(c.pixel(0, 0).r(), 128);
    EXPECT_EQ(c.pixel(1, 0).r(), 255);
    EXPECT_EQ(c.pixel(1, 1).r(), 0);
    EXPECT_EQ(c.pixel(2, 2).r(), 0);
    c.blend_mask(0, 0, 3, 3, std::span<const uint8_t>(mask, 8), white, 1);  // too short: nothing
    c.blend_mask(0, 0, 0, 3, mask, white, 1);
    // Either call, had it drawn from (0, 0), could have put the mask's centre value 128 here. The
    // 0 shows that eight bytes for a 3 by 3 mask are refused as a whole, not drawn as far as they
    // go.
    EXPECT_EQ(c.pixel(1, 1).r(), 0);
}

TEST(Rgba, TimesScalesAlphaHalfUp) {
    // 127.5 is rounded up to 128. Factors above 1 are allowed, so 0x14, which is 20, doubles to
    // 40, but the result stops at 255 instead of wrapping. NaN gives a transparent colour.
    EXPECT_EQ(white.times(0.5f).a(), 128);
    EXPECT_EQ(white.with_alpha(0x14).times(2).a(), 40);
    EXPECT_EQ(white.times(3).a(), 255);
    EXPECT_EQ(white.times(std::nanf("")).a(), 0);
}

}  // namespace
}  // namespace kwz::ui
