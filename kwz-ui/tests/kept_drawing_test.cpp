// A box of drawing put back from a copy: its pixels are always those of drawing it again, and
// the copy is used once two runs in a row asked the same of the canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "kwz-ui/tests/canvas_util.h"

namespace kwz::ui {
namespace {

constexpr uint32_t kWidth = 200, kHeight = 150;
constexpr PixelBox kBox{0, 10, 150, 120};

// What lies under the box: a pattern numbered by `beneath`, deferred in tiles cut at column
// 150 (the box's right edge), as a library frame starts from its backdrop.
void lay_beneath(Canvas& canvas, uint64_t beneath) {
    canvas.defer_tiles(
        [beneath](uint8_t* px, uint32_t col0, uint32_t col1, uint32_t row0, uint32_t row1) {
            for (uint32_t row = row0; row < row1; ++row)
                for (uint32_t col = col0; col < col1; ++col) {
                    uint8_t* p = px + (size_t(row) * kWidth + col) * 4;
                    p[0] = uint8_t(col * 3 + beneath * 50), p[1] = uint8_t(row * 5), p[2] = uint8_t(col ^ row);
                    p[3] = 255;
                }
        },
        150);
}

// The things a run draws; each step of the script changes one of them.
struct KeptScene {
    std::vector<uint8_t> mask = std::vector<uint8_t>(12 * 9, 200);
    Rgba ink = Rgba::from_rgb_hex(0x40c0ff);
    PixelBox inner{0, 0, kWidth, kHeight};  // a clip the run narrows itself to
    bool picture = false;
    uint64_t beneath = 1;

    void draw(Canvas& c) const {
        c.fill_round_rect({10, 5, 150, 100}, 12, Paint::solid(ink), 0.6f);
        const Canvas::ClipScope clip(c, inner);
        c.stroke_round_rect({30, 30, 80, 40}, 8, 2, Rgba::from_rgb_hex(0xff00ff), 1);
        c.blend_mask(60, 80, 12, 9, mask, Rgba::from_rgb_hex(0xffffff), 1);
        if (picture) {
            const std::vector<uint8_t> rgba(16 * 4, 90);
            c.blit_scaled({100, 90, 30, 20}, rgba, 4, 4, nullptr);
        }
    }
};

struct KeptStep {
    const char* name;
    std::function<void(KeptScene&)> change;
    bool put_back;  // whether the copy stands in for drawing
};

TEST(KeptDrawing, PutsBackOnlyWhatDrawingAgainWouldWrite) {
    const KeptStep kept_steps[] = {
        {"first run", [](KeptScene&) {}, false},
        {"told alike once", [](KeptScene&) {}, false},
        {"told alike twice", [](KeptScene&) {}, true},
        {"a mask's bytes changed in place", [](KeptScene& s) { s.mask[40] = 3; }, false},
        {"alike again", [](KeptScene&) {}, false},
        {"and again", [](KeptScene&) {}, true},
        {"another ink", [](KeptScene& s) { s.ink = Rgba::from_rgb_hex(0x40c0fe); }, false},
        {"a narrower inner clip", [](KeptScene& s) { s.inner = {0, 0, kWidth, 85}; }, false},
        {"told alike", [](KeptScene&) {}, false},
        {"still alike", [](KeptScene&) {}, true},
        {"other pixels beneath", [](KeptScene& s) { s.beneath = 2; }, false},
        {"a picture", [](KeptScene& s) { s.picture = true; }, false},
        {"the picture again", [](KeptScene&) {}, false},
        {"and again", [](KeptScene&) {}, false},
    };
    KeptScene scene;
    KeptDrawing kept;
    for (const KeptStep& step : kept_steps) {
        step.change(scene);
        Canvas canvas(kWidth, kHeight);  // nothing of the run before: all must come from the copy
        lay_beneath(canvas, scene.beneath);
        int runs = 0;
        canvas.draw_kept(kept, kBox, scene.beneath, [&] {
            ++runs;
            scene.draw(canvas);
        });
        canvas.settle();
        EXPECT_EQ(runs == 1, step.put_back) << step.name;

        Canvas fresh(kWidth, kHeight);
        lay_beneath(fresh, scene.beneath);
        {
            const Canvas::ClipScope clip(fresh, kBox);
            scene.draw(fresh);
        }
        EXPECT_TRUE(std::ranges::equal(canvas.pixels(), fresh.pixels())) << step.name;
    }
}

// A run under a clip that cuts the box (a frame drawn in part) is drawn plainly, and the copy
// stands for the next whole run.
TEST(KeptDrawing, DrawsPlainlyWhereTheClipCutsTheBox) {
    KeptScene scene;
    KeptDrawing kept;
    const PixelBox part{0, 0, kWidth, 60};
    // Whether the run is cut, and how often the drawing runs: a dry run, and the drawing itself
    // unless the copy stands in.
    const std::pair<bool, int> kept_runs[] = {{false, 2}, {false, 2}, {true, 1}, {false, 1}};
    for (const auto& [cut, want_runs] : kept_runs) {
        Canvas canvas(kWidth, kHeight), fresh(kWidth, kHeight);
        lay_beneath(canvas, 1);
        lay_beneath(fresh, 1);
        int runs = 0;
        {
            const Canvas::ClipScope clip(canvas, cut ? part : PixelBox{0, 0, kWidth, kHeight});
            canvas.draw_kept(kept, kBox, 1, [&] {
                ++runs;
                scene.draw(canvas);
            });
        }
        const Canvas::ClipScope clip(fresh, cut ? part.intersect(kBox) : kBox);
        scene.draw(fresh);
        EXPECT_TRUE(std::ranges::equal(canvas.pixels(), fresh.pixels())) << "cut " << cut;
        EXPECT_EQ(runs, want_runs) << "cut " << cut;
    }
    EXPECT_FALSE(kept.pixels.empty());
}

}  // namespace
}  // namespace kwz::ui
