#pragma once
// The player view as the drawing tests drive it: a test picture (or none), a view of it and a
// Ui sized to the canvas.
#include <string>
#include <vector>

#include "kwz-ui/src/player.h"

namespace kwz::ui::testing {

struct PlayerScene {
    PlayerScene(uint32_t w, uint32_t h, ui::PlaybackState state, bool video) : ui(false), canvas(w, h) {
        ui.set_size(w, h, 1);
        ui.now = 0;
        view.state = state;
        view.has_video = video;
        view.title = "Glimmerfen Nights — Track 04";
        view.duration = 240'000'000;
        view.position = 60'000'000;
        view.volume = 0.8f;
        view.speed = 1.0f;
        view.has_next = true;
        view.chapters = {{"Intro", 0}, {"Bridge", 120'000'000}};
        if (!video) {
            draw_backdrop(canvas, view, nullptr);
            return;
        }
        // Red across, green down, a blue cast throughout.
        std::vector<uint8_t> px(320 * 240 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            const size_t p = i / 4;
            px[i] = uint8_t(p % 320 * 255 / 320);
            px[i + 1] = uint8_t(p / 320 * 255 / 240);
            px[i + 2] = 160;
            px[i + 3] = 255;
        }
        show(std::move(px), 320, 240);
    }
    // Puts another RGBA picture on the picture layer.
    void show(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
        picture = core::RgbaImage{std::move(rgba), 0, 1, w, h, {}};
        view.picture_size = {w, h};
        draw_backdrop(canvas, view, &picture);
    }
    void draw() { ui.draw_player(canvas, view); }

    Ui ui;
    Canvas canvas;
    ui::ViewModel view;
    core::RgbaImage picture;
};

}  // namespace kwz::ui::testing
