// The canvas's clip box: a primitive drawn under it writes, inside the box, exactly the bytes
// it writes unclipped, and leaves every pixel outside the box as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kwz-core/tests/frames.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/font.h"
#include "kwz-ui/src/icon.h"
#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

// Checks clipping by drawing the same thing twice over identical noise, once freely and once under
// a clip box, and comparing the two canvases pixel by pixel. The main test runs a table of draw
// functions over a table of boxes, with the images, mask, fonts and caches shared between them.
// Inside the box the free draw is the reference, and outside it the untouched background is. Two
// smaller tests cover how clip scopes nest and end, and how a fractional rectangle becomes a pixel
// box.
constexpr uint32_t W = 480, H = 300;  // large enough for threaded blits

// A canvas of random opaque pixels, so that any blend shows where it happened.
Canvas noise(uint32_t seed) {
    // The generator is seeded by the argument, so equal seeds give equal canvases and a failure
    // can be repeated.
    std::mt19937 rng(seed);
    Canvas c(W, H);
    std::ranges::generate(c.pixels(), [&] { return uint8_t(rng()); });
    // Pixels are four bytes with alpha last, so every fourth byte from index 3 is made opaque.
    for (size_t i = 3; i < c.pixels().size(); i += 4) c.pixels()[i] = 255;
    return c;
}

// The first pixel that differs from what a clipped draw must leave, or empty.
std::string clipped_fault(const Canvas& before, const Canvas& whole, const Canvas& clipped, const PixelBox& box) {
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            // The box is half open: {123, 77, 124, 78} holds just the pixel (123, 77), and a box
            // whose ends meet holds none.
            const bool inside = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
            const Rgba want = inside ? whole.pixel(x, y) : before.pixel(x, y);
            if (clipped.pixel(x, y) != want)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + (inside ? ") inside" : ") outside");
        }
    }
    return {};
}

// Boxes that cut shapes through corners and edges, run along the canvas's edges, hold one
// pixel, or lie partly or wholly outside the canvas.
const PixelBox boxes[] = {
    {0, 0, W, H},         {97, 61, 301, 187}, {0, 0, 23, 17},       {440, 10, W, 290},
    {150, 299, 330, 300}, {123, 77, 124, 78}, {470, 290, 900, 700}, {600, 0, 700, 50},
    {},                   {31, 0, 32, H},     {0, 140, W, 141},   {57, 33, 259, 71},
};

// One entry is drawn once unclipped and once for each of the twelve boxes, so draw must give the
// same bytes on every call and keep no state that changes its result.
struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
};

// Every primitive over every box; `picture` cases draw threaded blits through the pool.
TEST(CanvasClip, EveryPrimitiveWritesTheWholeDrawsBytesInsideAndNothingOutside) {
    // A fixed seed, with the buffers filled in a fixed order, gives the same test data on every
    // run.
    std::mt19937 rng(7);
    par::WorkerPool pool(3);
    const std::vector<uint8_t> picture = random_bytes(size_t(67) * 41 * 4, rng);
    const core::VideoFrame frame = core::testing::random_frame(161, 91, 4);
    std::vector<uint8_t> square = random_bytes(size_t(16) * 16 * 4, rng);
    // Each colour channel is cut down to its pixel's alpha: 200, 50, 90 with alpha 100 becomes
    // 100, 50, 90. The alpha byte itself is never changed, so the order of the channels does not
    // matter.
    for (size_t i = 0; i < square.size(); i += 4)  // premultiplied: no channel above alpha
        for (size_t c = 0; c < 3; ++c) square[i + c] = std::min(square[i + c], square[i + 3]);
    // One coverage byte per pixel, in the 90 by 70 size that both mask cases pass.
    std::vector<uint8_t> mask = random_bytes(size_t(90) * 70, rng);
    FontSet fonts = FontSet::load();
    IconCache icons;
    // One translucent and one opaque colour, so that both blending and plain overwriting are
    // exercised.
    const Rgba ink = Rgba::from_rgba(200, 120, 40, 190), solid = Rgba::from_rgb_hex(0x30c0f0);
    const GradientStops stops{{{{0, Rgba::from_rgba(255, 0, 80, 255)}, {0.5f, Rgba::from_rgba(0, 90, 255, 120)},
                                {1, Rgba::from_rgba(250, 250, 0, 230)}}}};
    const RadialGradient glow{stops, 120, 90, 50, -10};
    GradientCache cache;
    // Painting once into a scratch canvas of the same size fills the cache; the gradient cache
    // case expects repaint to succeed without a paint of its own.
    Canvas scratch(W, H);
    cache.paint(scratch, glow);
    // The seed differs from the background's. With the same seed the copy case would change
    // nothing and fail the check that it draws.
    const Canvas layer = noise(99);
    // The fractional edges give the card partly covered border pixels. The hole, 70 to 350 across
    // and 50 to 210 down, lies wholly inside the card.
    const Rect card{60.3f, 40.6f, 300.2f, 180.7f}, hole{70, 50, 280, 160};

    // The functions capture the data above by reference, so it must outlive this table.
    const Case cases[] = {
        {"fill solid", [&](Canvas& c) { c.fill_rect({20.4f, 10.7f, 400.2f, 250.5f}, Paint::solid(ink), 0.8f); }},
        {"fill opaque", [&](Canvas& c) { c.fill_rect({-5, -5, 300.5f, 200.5f}, Paint::solid(solid), 1); }},
        {"fill vertical", [&](Canvas& c) { c.fill_rect(card, Paint::vertical(ink, solid), 1); }},
        {"fill horizontal", [&](Canvas& c) { c.fill_rect(card, Paint::horizontal(solid, ink), 0.7f); }},
        {"fill angled", [&](Canvas& c) { c.fill_rect(card, Paint::angled(stops, 120), 1); }},
        {"round solid", [&](Canvas& c) { c.fill_round_rect(card, 24, Paint::solid(ink), 1); }},
        {"round opaque long sides", [&](Canvas& c) { c.fill_round_rect({10.3f, 12.7f, 440.2f, 260.6f}, 8, Paint::solid(solid), 1); }},
        {"round angled alpha", [&](Canvas& c) { c.fill_round_rect(card, 40, Paint::angled_alpha(stops, 120, 0.9f), 1); }},
        {"round horizontal", [&](Canvas& c) { c.fill_round_rect(card, 16, Paint::horizontal(ink, solid), 0.9f); }},
        {"circle", [&](Canvas& c) { c.fill_round_rect({100.5f, 50.5f, 150, 150}, 75, Paint::solid(ink), 1); }},
        {"stroke", [&](Canvas& c) { c.stroke_round_rect(card, 20, 1.5f, ink, 1); }},
        {"stroke wide", [&](Canvas& c) { c.stroke_round_rect({5.5f, 3.2f, 470, 290}, 30, 6, solid, 0.6f); }},
        {"mask", [&](Canvas& c) { c.blend_mask(-20, 40, 90, 70, mask, ink, 0.8f); }},
        {"mask corner", [&](Canvas& c) { c.blend_mask(420, 260, 90, 70, mask, solid, 1); }},
        {"text", [&](Canvas& c) { fonts.draw_text(c, 2, 40, 12.3f, 120.6f, "Clip Wgy 42 éß", ink, 1, 1); }},
        {"slanted text", [&](Canvas& c) { fonts.draw_text_slanted(c, 0, 36, 80.2f, 180.4f, "Slanted Ag", solid, 0.9f, 0.2f); }},
        {"icons", [&](Canvas& c) {
             icon::draw(icons, c, 13, 120.4f, 80.6f, 64, ink, 1, false);
             icon::draw(icons, c, 24, 300, 150, 90, solid, 0.8f, true);
         }},
        {"shadow sharp", [&](Canvas& c) { c.draw_shadow(card, 0, 5, 0, ink, 1); }},
        {"shadow soft", [&](Canvas& c) { c.draw_shadow(card, 20, 12, 12, ink, 0.9f); }},
        {"shadow hidden", [&](Canvas& c) { c.draw_shadow(card, 20, 18, 44, Rgba::from_rgba(5, 2, 15, 190), 1, &hole); }},
        {"shadow beneath", [&](Canvas& c) {
             // The callback paints the rows it is asked for across the full canvas width and
             // leaves the cutting to the clip set on c. A clipped draw may ask for fewer rows than
             // the free one, yet the pixels inside the box must match.
             c.draw_shadow(card, 16, 10, 24, ink, 1, &hole, [&](uint32_t row0, uint32_t row1) {
                 c.fill_rect({0, float(row0), float(W), float(row1 - row0)}, Paint::horizontal(solid, ink), 1);
             });
         }},
        {"blit up", [&](Canvas& c) { c.blit_scaled({10.5f, 8.25f, 430.3f, 277.6f}, picture, 67, 41, &pool); }},
        {"blit left of the canvas", [&](Canvas& c) { c.blit_scaled({-40.5f, 20, 300, 200}, picture, 67, 41, nullptr); }},
        {"blit own width", [&](Canvas& c) { c.blit_scaled({100, 30.5f, 67, 200}, picture, 67, 41, nullptr); }},
        {"blit rounded", [&](Canvas& c) { c.blit_scaled_rounded(card, 40, picture, 67, 41, &pool); }},
        {"blit rounded at the edge", [&](Canvas& c) { c.blit_scaled_rounded({-10.5f, 200.3f, 200, 120}, 30, picture, 67, 41, nullptr); }},
        {"frame", [&](Canvas& c) { c.blit_frame({0, 0, float(W), float(H)}, frame, &pool); }},
        {"frame rounded", [&](Canvas& c) { c.blit_frame_rounded({90.7f, 60.2f, 290.6f, 163.4f}, 12, frame, &pool); }},
        {"square image", [&](Canvas& c) { c.draw_square_image({30.5f, 20.2f, 250.3f, 250.3f}, square, 16, 0.8f); }},
        {"radial gradient", [&](Canvas& c) { c.fill_radial_gradient(glow); }},
        {"gradient cache", [&](Canvas& c) { EXPECT_TRUE(cache.repaint(c)); }},
        {"copy", [&](Canvas& c) { c.copy_from(layer); }},
    };
    const Canvas before = noise(1);
    for (const Case& k : cases) {
        Canvas whole = before;
        k.draw(whole);
        // With an empty box every pixel counts as outside, so this compares the free draw with the
        // background. No difference would mean that the case draws nothing and that its clip
        // checks prove nothing.
        ASSERT_NE(clipped_fault(before, whole, whole, PixelBox{}), "") << k.name << " draws nothing";
        for (const PixelBox& box : boxes) {
            // Each box starts from a clean background, or pixels left by an earlier box would show
            // up as faults.
            Canvas clipped = before;
            {
                // The inner block ends the scope, and with it the clip, before the canvas is
                // compared.
                const Canvas::ClipScope scope(clipped, box);
                k.draw(clipped);
            }
            EXPECT_EQ(clipped_fault(before, whole, clipped, box), "")
                << k.name << " clipped to " << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1;
        }
    }
}

// Scopes nest to their intersection and give the clip back; `beneath` is asked only for the
// clip's rows, each once.
TEST(CanvasClip, ScopesNestAndBeneathPaintsOnlyTheClipsRows) {
    Canvas c(W, H);
    {
        const Canvas::ClipScope outer(c, {10, 20, 200, 100});
        {
            const Canvas::ClipScope inner(c, {150, 0, 400, 50});
            // The larger starts and the smaller ends win: x runs from max(10, 150) to min(200,
            // 400), y from max(20, 0) to min(100, 50).
            EXPECT_EQ(c.clip(), (PixelBox{150, 20, 200, 50}));
            std::vector<uint32_t> rows;
            c.draw_shadow({100, 100, 50, 50}, 10, 0, 30, Rgba::from_rgb_hex(0xffffff), 1, nullptr,
                          [&](uint32_t row0, uint32_t row1) {
                              // Rows are noted one by one, so it does not matter how many calls
                              // the range is split into. The sequence is compared as it stands, so
                              // a row that is skipped, repeated or out of order fails.
                              for (uint32_t r = row0; r < row1; ++r) rows.push_back(r);
                          });
            std::vector<uint32_t> want(30);
            // The lambda keeps its own counter, which gives 20 to 49, the 30 rows of the nested
            // clip.
            std::ranges::generate(want, [r = 20u]() mutable { return r++; });
            EXPECT_EQ(rows, want);
        }
        // Ending the inner scope brings back the outer clip, not the full canvas.
        EXPECT_EQ(c.clip(), (PixelBox{10, 20, 200, 100}));
    }
    EXPECT_EQ(c.clip(), (PixelBox{0, 0, W, H}));
    // After a resize the clip is the whole of the new canvas; the old 480 by 300 box would reach
    // beyond its pixels.
    c.resize(4, 3);
    EXPECT_EQ(c.clip(), (PixelBox{0, 0, 4, 3}));
}

TEST(CanvasClip, CoveringBoxRoundsOutwardsWithinTheCanvas) {
    // Starts round down and ends round up: x covers 10.5 to 30.5, giving 10 and 31, and y covers
    // 2.25 to 6.75, giving 2 and 7.
    EXPECT_EQ(covering_box({10.5f, 2.25f, 20, 4.5f}, 100, 50), (PixelBox{10, 2, 31, 7}));
    // The results are then held to the canvas: -3.5 becomes 0, 196.5 becomes 100 and 70 becomes
    // 50.
    EXPECT_EQ(covering_box({-3.5f, 40, 200, 30}, 100, 50), (PixelBox{0, 40, 100, 50}));
    // A rectangle wholly to the right of the canvas must give an empty box rather than one with
    // its ends reversed.
    EXPECT_TRUE(covering_box({120, 10, 5, 5}, 100, 50).empty());
}

}  // namespace
}  // namespace kwz::ui
