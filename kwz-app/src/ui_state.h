#pragma once
// Stand-in for the interface state of the player screens and library pages, which are not
// built yet: the fields the application and the host read, the status line, a few keys, and
// a plain frame. The screens replace it with their own `Ui` of the same shape.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-app/src/command.h"
#include "kwz-app/src/view.h"
#include "kwz-core/src/input.h"
#include "kwz-core/src/picture.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::app {

inline constexpr int64_t status_duration_us = 1'400'000;
inline constexpr uint8_t visualizer_page = 10;

// The player slider being dragged, and the drag states of the library view.
enum class PlayerDrag : uint8_t { SeekBar = 0, Volume = 1, None = 2 };
enum class LibraryDrag : uint8_t { ScrollBar = 0, SeekBar = 1, Volume = 2, PressedRow = 3, None = 255 };

struct Ui {
    explicit Ui(bool reduce_motion) : reduce_motion(reduce_motion) {}

    std::optional<std::string> status;
    int64_t status_deadline = 0;  // host clock, microseconds
    bool redraw = false;

    bool library_open = false;
    uint8_t library_page = 0;
    bool detail_open = false;
    bool visualizer = true;  // shown on the Now playing and Visualizer pages
    bool idle_screen = false;
    float chrome = 1.0f;  // opacity of the player controls, 0 hidden to 1 shown
    uint32_t open_menus = 0;
    bool overlay_open = false;  // a dialog, prompt, full-window page or audio panel
    PlayerDrag player_drag = PlayerDrag::None;
    uint8_t player_hover = 0;  // the player control under the pointer, 0 none
    LibraryDrag library_drag = LibraryDrag::None;
    bool library_drag_moved = false;
    uint8_t library_hover = 0;  // the library target under the pointer, 0 none

    bool reduce_motion;
    bool tooltips = true;
    uint32_t width = 1280, height = 720;
    float scale = 1.0f;

    // The status text for 1.4 s from now, and a redraw.
    void set_status(std::string text, int64_t now);
    void set_library_open(bool open);
    void set_size(uint32_t w, uint32_t h, float s);
    // Ends the status line at its deadline; true when the frame must be drawn again.
    bool tick(int64_t now);
    // The commands of one event in the player view and in the library view.
    std::vector<UiCommand> handle_event(const core::InputEvent& event);
    std::vector<UiCommand> on_library_event(const core::InputEvent& event);

    void update_backdrop(ui::Canvas& canvas) const;
    void draw_frame(ui::Canvas& canvas) const;
    void draw_player(ui::Canvas& canvas) const;
};

// The player's background with the video picture fitted into it.
void draw_backdrop(ui::Canvas& canvas, const core::RgbaImage* picture);

}  // namespace kwz::app
