// A change of the library alone redraws the library page's box and tells the window only that
// box changed; a change the side rail shows draws the whole frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-app/tests/library_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

TEST(AppLibraryFrames, AChangeOfTheLibraryAloneRedrawsThePageBoxAsAWholeFrameWould) {
    Fixture f;
    App app = make_app(true);
    std::vector<ui::PixelBox> shown;  // the changed box of every frame presented
    f.host->keep_frame = true;
    f.host->present = [&](std::span<const uint8_t>, uint32_t, uint32_t, const ui::PixelBox& changed) {
        shown.push_back(changed);
    };
    fill_library(f, app);
    app.ui.set_library_open(true);
    app.ui.show_page(ui::page::favorites);
    f.run(app, 1s);
    const ui::PixelBox whole{0, 0, f.host->width, f.host->height};
    const ui::PixelBox page = ui::page_box(*app.ui.last_geometry);
    ASSERT_NE(page, whole);
    // The frames until the favourites made on a thread have landed.
    const auto frames_after = [&](auto change) {
        const size_t presented = shown.size();
        change();
        f.run(app, 300ms);
        return std::vector(shown.begin() + ptrdiff_t(presented), shown.end());
    };

    const std::vector<ui::PixelBox> boxes = frames_after([&] { app.library.set_favorite(3, true); });
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(std::ranges::all_of(boxes, [&](const ui::PixelBox& b) { return b == page; }));
    const std::vector<uint8_t> boxed = f.host->last_frame;
    ASSERT_TRUE(std::ranges::equal(app.frame_canvas.pixels(), boxed)) << "kept whole and up to date";
    app.redraw_needed = true;
    f.frame(app, 0us);
    EXPECT_EQ(shown.back(), whole);
    EXPECT_TRUE(boxed == f.host->last_frame);

    const std::vector<ui::PixelBox> renamed = frames_after([&] {
        app.library.roots[1].label = "bee";
        ++app.library.change_counter;
    });
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(renamed.front(), whole) << "the rail names the folder";
}

}  // namespace
}  // namespace kwz::app
