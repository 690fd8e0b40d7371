// The side rail of library frames: put back from the frame before while it would be drawn
// alike, and kept to its own box, never showing under the player bar's glass.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kwz-ui/tests/lib_scene.h"

namespace kwz::ui {
namespace {

// As the application draws library frames: the backdrop layer painted once, each frame
// starting from it.
struct RailScene : testing::LibraryScene {
    Canvas layer;

    RailScene(uint32_t w, uint32_t h, float scale) : LibraryScene(w, h, scale), layer(w, h) {
        ui.show_page(page::albums);
        ui.update_backdrop(layer, view, nullptr);
    }
    void frame() {
        ui.copy_backdrop(layer, canvas);
        draw();
    }
    // The same frame started from a plain copy of the layer, which the interface does not
    // know for its backdrop: everything is drawn.
    void drawn_whole() {
        canvas.copy_from(layer);
        draw();
    }
    std::vector<uint8_t> pixels() const { return {canvas.pixels().begin(), canvas.pixels().end()}; }
    // The backdrop painted again from a visualizer picture of one shade: the rail lets a
    // little of it through.
    void backdrop(uint8_t shade) {
        const std::vector<uint8_t> picture(8 * 8 * 4, shade);
        const BackdropPicture backdrop{picture, 8, 8};
        ui.update_backdrop(layer, view, &backdrop);
    }
};

struct RailChange {
    const char* name;
    std::function<void(RailScene&)> make;
};

const RailChange rail_changes[] = {
    {"nothing", [](RailScene&) {}},
    {"an entry hovered", [](RailScene& s) { s.ui.hover = HoverTarget{1, page::tracks}; }},
    {"the switch hovered", [](RailScene& s) { s.ui.hover = HoverTarget{2, 0}; }},
    {"another page", [](RailScene& s) { s.ui.show_page(page::history); }},
    {"the rail focused", [](RailScene& s) {
         s.ui.keyboard_mode = true;
         s.ui.focus_area = uint8_t(LibraryFocus::Rail);
         s.ui.rail_cursor = 3;
     }},
    {"a job started", [](RailScene& s) { s.g.job = JobStatus{"Scanning", 1, 10}; }},
    {"the job moved on", [](RailScene& s) { s.g.job->done = 7; }},
    {"a folder renamed", [](RailScene& s) { s.g.library.roots[0].label = "Vinyl rips"; }},
    {"Now playing over the visualizer's picture", [](RailScene& s) {
         s.ui.show_page(page::now_playing);
         s.backdrop(40);
     }},
    {"the visualizer's next picture", [](RailScene& s) { s.backdrop(200); }},
};

TEST(LibraryRail, KeptFromFrameToFrameItHasThePixelsOfDrawingItAgain) {
    for (const float scale : {1.0f, 2.0f}) {
        // Twins through the same changes, one frame for one frame.
        RailScene kept(1280, 720, scale), whole(1280, 720, scale);
        bool put_back = false;
        for (const RailChange& change : rail_changes) {
            change.make(kept);
            change.make(whole);
            for (int frame = 0; frame < 3; ++frame) {  // the third from the copy
                kept.frame();
                whole.drawn_whole();
            }
            put_back |= !kept.ui.kept_rail.pixels.empty();
            EXPECT_TRUE(whole.ui.kept_rail.pixels.empty());
            EXPECT_TRUE(kept.pixels() == whole.pixels()) << change.name << ", scale " << scale;
        }
        EXPECT_TRUE(put_back) << "scale " << scale;
    }
}

// At scale 2 the rail's content runs past its foot, and scrolls: what lies under the bar's
// glass stays the same wherever the rail is scrolled to.
TEST(LibraryRail, WhatRunsPastItsFootNeverShowsUnderThePlayerBar) {
    std::vector<uint32_t> under_bar[2];
    for (const bool scrolled : {false, true}) {
        RailScene s(1920, 1080, 2);
        s.ui.rail_scroll = scrolled ? 1e6f : 0;  // to the end
        s.frame();
        const LibraryGeometry& g = *s.ui.last_geometry;
        ASSERT_GT(g.rail_scroll_max, 0);
        for (uint32_t y = uint32_t(g.bar.y); y < 1080; ++y)
            for (uint32_t x = 0; x < uint32_t(g.rail.w); ++x)
                under_bar[scrolled].push_back(s.canvas.pixel(x, y).value);
    }
    EXPECT_TRUE(under_bar[0] == under_bar[1]);
}

}  // namespace
}  // namespace kwz::ui
