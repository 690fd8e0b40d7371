#pragma once
// The library page as the input and overlay tests drive it: a generated library, the Ui open
// on it at a size, the view model, a canvas and a clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/tests/lib_fixture.h"

namespace kwz::ui::testing {

struct LibraryScene {
    Generated g = generate_library(21, 14);
    Ui ui{true};
    ui::ViewModel view;
    Canvas canvas;
    FrameInputs inputs{g.context()};
    int64_t now = 10'000'000;

    explicit LibraryScene(uint32_t w = 1280, uint32_t h = 720, float scale = 1) : canvas(w, h) {
        Palette::builtin().apply_globals();
        ui.set_size(w, h, scale);
        ui.set_library_open(true);
    }
    // The library's first track playing, with `queued` rows named "<name> N" in the queue.
    void playing(const std::string& name, uint32_t queued) {
        view.state = ui::PlaybackState::Playing;
        view.duration = 200 * second;
        view.library_item = g.library.tracks[0].id;
        std::vector<ui::QueueRow> rows;
        for (uint32_t i = 0; i < queued; ++i)
            rows.push_back({name + " " + std::to_string(i), "", std::nullopt, 150 * second, 0, i + 1});
        view.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
        view.current_entry = 1;
    }
    void draw() {
        ui.now = now;
        inputs.library.job = g.context().job;
        ui.draw_frame(canvas, view, inputs);
    }
    HoverTarget hit(float x, float y) {
        std::vector<ui::UiCommand> out;
        lib_input::Ctx c(ui, view, g.context(), out);
        return lib_input::library_hit_test(c, x, y);
    }
    Rect region(uint64_t item) const {
        for (const auto& [n, r] : ui.row_regions)
            if (n == item) return r;
        ADD_FAILURE() << "row " << item << " not drawn";
        return {};
    }
};

}  // namespace kwz::ui::testing
