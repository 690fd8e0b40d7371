// A change of the library alone redraws the library page's box and tells the window only that
// box changed; a change the side rail shows draws the whole frame. While a library track plays,
// the steps of its playing indicator and the clock redraw their own pixels alone, as a whole
// frame would, unless a fading status line lies over the frame.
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
    // The frames until the favourites made on a thread have landed, however long the thread
    // takes on a loaded machine.
    const auto frames_after = [&](auto change) {
        const size_t presented = shown.size();
        change();
        f.run(app, 300ms);
        app.library.lists_build.wait();
        f.run(app, 100ms);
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

TEST(AppLibraryFrames, APlayingIndicatorsStepsRedrawItsPixelsAsAWholeFrameWould) {
    Fixture f;
    App app = make_app(false);  // the indicator moves
    std::vector<ui::PixelBox> shown;
    f.host->keep_frame = true;
    f.host->present = [&](std::span<const uint8_t>, uint32_t, uint32_t, const ui::PixelBox& changed) {
        shown.push_back(changed);
    };
    const std::filesystem::path song = f.file("song.wav");
    write_sine_wav(song, 6);
    app.library.roots = {{"dir:" + f.dir.string(), "songs", true}};
    app.library.tracks.push_back(library_track(1, 0, "song.wav", "Album", "Rock"));
    app.library.tracks[0].abs_path = song.string();
    app.library.next_id = 2;
    app.library.rebuild_index();
    app.library_loaded = true;
    app.ui.set_library_open(true);
    app.ui.show_page(ui::page::tracks);
    f.frame(app);
    app.play_entry(*f.host, app.queue.push(song.string(), "song", 1), f.us());
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    f.run(app, 1500ms);  // the status line it put up has gone
    ASSERT_FALSE(app.ui.status);
    ASSERT_TRUE(app.ui.playing_bars_box);
    const ui::PixelBox whole{0, 0, f.host->width, f.host->height};
    // Each frame drawn in parts against the same instant drawn whole; the parts' sizes.
    const auto partial_frames = [&](std::chrono::milliseconds span) {
        size_t bars = 0, clocks = 0;
        for (auto t = 0ms; t < span; t += 16ms) {
            const size_t presented = shown.size();
            f.frame(app);
            if (shown.size() == presented || shown.back() == whole) continue;
            for (size_t i = presented; i < shown.size(); ++i) {
                if (shown[i] == *app.ui.playing_bars_box) ++bars;
                else ++clocks;
            }
            const std::vector<uint8_t> parts = f.host->last_frame;
            app.redraw_needed = true;
            f.frame(app, 0us);
            EXPECT_EQ(shown.back(), whole);
            EXPECT_TRUE(parts == f.host->last_frame) << "at " << t.count() << " ms";
        }
        return std::pair(bars, clocks);
    };
    const auto [bars, clocks] = partial_frames(1s);
    EXPECT_GE(bars, 4u);
    EXPECT_GE(clocks, 2u);
    app.ui.set_status("Saved", f.us());
    EXPECT_EQ(partial_frames(1s), std::pair(size_t{0}, size_t{0})) << "the status line fades";
}

}  // namespace
}  // namespace kwz::app
