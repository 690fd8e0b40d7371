// A frame in which only the library changed may be drawn in the page's box alone: the side
// rail and the player bar are left as they are unless they show the change, or an overlay lies
// over them. Drawn so, its pixels are those of a whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kwz-ui/tests/lib_scene.h"

namespace kwz::ui {
namespace {

constexpr uint64_t kBarArt = 0xa11ce;

struct ChangeScene : testing::LibraryScene {
    Canvas layer{1280, 720};

    ChangeScene(float scale, uint8_t page) : LibraryScene(1280, 720, scale) {
        playing("Next", 3);
        view.cover = kBarArt;  // not in the cache yet: the bar shows the placeholder
        ui.show_page(page);
        ui.update_backdrop(layer, view, nullptr);
        frame();
    }
    // As the application draws a library frame: the backdrop, then the frame over it.
    void frame() {
        ui.copy_backdrop(layer, canvas);
        draw();
    }
    std::vector<uint8_t> pixels() const { return {canvas.pixels().begin(), canvas.pixels().end()}; }
};

uint32_t first_track(const ChangeScene& s) { return s.g.library.tracks.front().id; }

struct Change {
    const char* name;
    std::function<void(ChangeScene&)> make;
};

const Change page_changes[] = {
    {"a favourite", [](ChangeScene& s) { s.g.library.set_favorite(first_track(s), !s.g.library.is_favorite(first_track(s))); }},
    {"a play", [](ChangeScene& s) { s.g.library.record_play(first_track(s), testing::clock_now, 40'000, true); }},
    {"a title", [](ChangeScene& s) { s.g.library.apply_tag_edit(first_track(s), {.title = "Renamed"}); }},
};

TEST(LibraryChangeFrames, TheirPageBoxAloneRedrawsAWholeFramesPixels) {
    std::set<std::string> shown;  // the changes some page showed
    for (const float scale : {1.0f, 2.0f}) {
        for (const uint8_t page : {page::tracks, page::favorites, page::history, page::now_playing}) {
            for (const Change& change : page_changes) {
                ChangeScene s(scale, page);
                const std::vector<uint8_t> before = s.pixels();
                change.make(s);
                const std::optional<PixelBox> box = s.ui.library_alone_box(s.view, s.g.context());
                ASSERT_TRUE(box) << change.name;
                const Rect bar = s.ui.last_geometry->bar, rail = s.ui.last_geometry->rail;
                EXPECT_EQ(*box, covering_box({rail.w, 0, 1280 - rail.w, bar.y}, 1280, 720));
                {
                    const Canvas::ClipScope clip(s.canvas, *box);
                    s.frame();
                }
                const std::vector<uint8_t> boxed = s.pixels();
                s.frame();
                EXPECT_TRUE(boxed == s.pixels()) << change.name << ", page " << int(page) << ", scale " << scale;
                if (boxed != before) shown.insert(change.name);
            }
        }
    }
    for (const Change& change : page_changes) EXPECT_TRUE(shown.contains(change.name)) << change.name << " shown";
}

TEST(LibraryChangeFrames, AreDrawnWholeWhenTheRailTheBarOrAnOverlayMayShowThem) {
    const Change whole_changes[] = {
        {"a folder renamed", [](ChangeScene& s) { s.g.library.roots[1].label = "Movies"; }},
        {"a job started", [](ChangeScene& s) { s.g.job = JobStatus{"Scanning", 1, 10}; }},
        {"the bar's cover arrived",
         [](ChangeScene& s) { s.g.library.image_cache.insert(kBarArt, {std::vector<uint8_t>(8 * 8 * 3, 200), 8, 8}); }},
        {"a menu open", [](ChangeScene& s) {
             s.ui.open_menu(std::vector<MenuItem>(1), 300, 200, std::nullopt);
             s.frame();
             s.g.library.set_favorite(first_track(s), true);
         }},
        {"a status line", [](ChangeScene& s) {
             s.ui.set_status("Saved", s.now);
             s.frame();
             s.g.library.set_favorite(first_track(s), true);
         }},
    };
    for (const Change& change : whole_changes) {
        ChangeScene s(1, page::tracks);
        change.make(s);
        EXPECT_FALSE(s.ui.library_alone_box(s.view, s.g.context())) << change.name;
    }
    ChangeScene narrow(1, page::tracks);
    narrow.ui.set_size(500, 720, 1);
    narrow.frame();
    narrow.g.library.set_favorite(first_track(narrow), true);
    EXPECT_FALSE(narrow.ui.library_alone_box(narrow.view, narrow.g.context())) << "a narrow window's drawer";
}

}  // namespace
}  // namespace kwz::ui
