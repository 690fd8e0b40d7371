// A new video picture on the library's Now playing page, with nothing else changed, redraws
// only the picture's pixels and tells the window only those changed; so does the running clock
// for the player bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

struct PausedVideo {
    Fixture f;
    App app = make_app(true);  // no visualizer: the cover square has its shadow under the picture
    std::vector<ui::PixelBox> shown;  // the changed box of every frame presented
    uint32_t seed = 0;

    explicit PausedVideo(float scale) {
        f.host->scale = scale;
        f.host->keep_frame = true;
        f.host->present = [this](std::span<const uint8_t>, uint32_t, uint32_t, const ui::PixelBox& changed) {
            shown.push_back(changed);
        };
        f.frame(app);
        f.play(app, std::filesystem::path(KWZ_TEST_DATA) / "video.mp4");
        EXPECT_TRUE(frames_until([&] { return app.view.state == PlaybackState::Playing && f.host->picture.width == 160; }));
        f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Space)});
        EXPECT_TRUE(frames_until([&] { return app.view.state == PlaybackState::Paused; }));
        frames_until([] { return false; }, 100);  // a picture decoded meanwhile has arrived
        app.ui.set_library_open(true);
        app.ui.show_page(ui::page::now_playing);
        f.run(app, 1s);
        // A picture of another shape than the video's, and the frame after it, whose view
        // takes the new picture size, are drawn whole.
        new_picture(64, 48);
        EXPECT_EQ(shown.back(), whole());
        f.frame(app);
    }
    // Frames of 16 ms, each after a short wait in real time (the video decodes on other
    // threads), until `done` or `limit` frames; whether it was done.
    bool frames_until(const std::function<bool()>& done, int limit = 2500) {
        for (int i = 0; i < limit && !done(); ++i) {
            std::this_thread::sleep_for(2ms);
            f.frame(app);
        }
        return done();
    }
    ui::PixelBox whole() const { return {0, 0, f.host->width, f.host->height}; }
    // A frame with a new random picture of the size given.
    void new_picture(uint32_t w, uint32_t h) {
        std::mt19937 rng(++seed);
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        std::ranges::generate(pixels, [&] { return uint8_t(rng()); });
        f.host->picture = core::RgbaImage{std::move(pixels), 0, f.host->picture.serial + 1, w, h, {}};
        f.frame(app);
    }
    // The frame drawn whole again, with the same picture.
    std::vector<uint8_t> redrawn_whole() {
        app.redraw_needed = true;
        f.frame(app);
        EXPECT_EQ(shown.back(), whole());
        return f.host->last_frame;
    }
};

TEST(AppPictureFrames, APictureAloneRedrawsItsOwnPixelsAsAWholeFrameWould) {
    for (const float scale : {1.0f, 2.0f}) {
        PausedVideo v(scale);
        ASSERT_TRUE(v.app.view.has_video);
        ASSERT_TRUE(v.app.ui.library_shows_picture());
        // Pictures of the last one's shape land where it lay.
        for (int k = 0; k < 3; ++k) {
            const size_t presented = v.shown.size();
            v.new_picture(64, 48);
            ASSERT_EQ(v.shown.size(), presented + 1) << scale;
            ASSERT_TRUE(v.app.ui.video_box);
            EXPECT_EQ(v.shown.back(), *v.app.ui.video_box) << "scale " << scale << ", picture " << k;
            EXPECT_NE(v.shown.back(), v.whole());
            const std::vector<uint8_t> clipped = v.f.host->last_frame;
            ASSERT_TRUE(std::ranges::equal(v.app.frame_canvas.pixels(), clipped)) << "kept whole and up to date";
            EXPECT_TRUE(clipped == v.redrawn_whole()) << "scale " << scale << ", picture " << k;
        }
    }
}

TEST(AppPictureFrames, AnythingElseChangedDrawsTheWholeFrame) {
    PausedVideo v(1);
    // Another shape moves the picture: the whole frame, the right one.
    v.new_picture(48, 64);
    EXPECT_EQ(v.shown.back(), v.whole());
    std::vector<uint8_t> drawn = v.f.host->last_frame;
    EXPECT_TRUE(drawn == v.redrawn_whole());
    v.new_picture(48, 64);
    ASSERT_NE(v.shown.back(), v.whole());
    // A status line with the picture.
    v.app.ui.set_status("hello", v.f.us());
    v.new_picture(48, 64);
    EXPECT_EQ(v.shown.back(), v.whole());
    // Another page with a picture, and back.
    v.app.ui.show_page(ui::page::albums);
    v.new_picture(48, 64);
    EXPECT_EQ(v.shown.back(), v.whole());
    v.app.ui.show_page(ui::page::now_playing);
    v.new_picture(48, 64);
    EXPECT_EQ(v.shown.back(), v.whole());
    // A resize.
    v.f.host->width = 1000;
    v.new_picture(48, 64);
    EXPECT_EQ(v.shown.back(), v.whole());
    drawn = v.f.host->last_frame;
    EXPECT_TRUE(drawn == v.redrawn_whole());
}

TEST(AppPictureFrames, TheClockAloneRedrawsThePlayerBarAsAWholeFrameWould) {
    for (const float scale : {1.0f, 2.0f}) {
        for (const uint8_t page : {ui::page::albums, ui::page::now_playing}) {
            PausedVideo v(scale);
            v.app.ui.show_page(page);
            v.f.frame(v.app);
            v.f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Space)});
            // Frames until three have redrawn the bar alone while the clip plays.
            int bars = 0;
            for (int i = 0; i < 400 && bars < 3 && v.app.view.state != PlaybackState::Ended; ++i) {
                const size_t presented = v.shown.size();
                std::this_thread::sleep_for(2ms);
                v.f.frame(v.app);
                if (v.shown.size() == presented || v.shown.back() == v.whole()) continue;
                const ui::PixelBox box = v.shown.back();
                if (v.app.ui.video_box && box == *v.app.ui.video_box) continue;
                EXPECT_EQ(box.x0, 0u);
                EXPECT_EQ(box.x1, v.f.host->width);
                EXPECT_EQ(box.y1, v.f.host->height);
                EXPECT_GT(box.y0, v.f.host->height / 2);
                const std::vector<uint8_t> clipped = v.f.host->last_frame;
                ASSERT_TRUE(std::ranges::equal(v.app.frame_canvas.pixels(), clipped)) << "kept whole and up to date";
                // The same instant drawn whole, pictures held back.
                v.app.redraw_needed = true;
                v.f.frame(v.app, 0us);
                EXPECT_EQ(v.shown.back(), v.whole());
                EXPECT_TRUE(clipped == v.f.host->last_frame) << "scale " << scale << ", page " << int(page);
                ++bars;
            }
            EXPECT_EQ(bars, 3) << "scale " << scale << ", page " << int(page);
        }
    }
}

}  // namespace
}  // namespace kwz::app
