#pragma once
// The player chrome: where every control lies for a window size, scale and playback state,
// what a point hits, and what presses, the keyboard focus and activations do.
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/view.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// Region kinds.
namespace region {
inline constexpr uint8_t play_pause = 0, back = 1, forward = 2, mute = 3, speed = 4, tracks = 5, playlist = 6,
                         open = 7, fullscreen = 8, choose_file = 9, previous = 10, next = 11, shuffle = 12,
                         repeat = 13, queue = 14, visualizer = 15, library = 16, favourite = 17;
}

struct ChromeRegion {
    uint8_t kind = 0;
    Rect rect;
};

struct ChromeLayout {
    std::vector<ChromeRegion> regions;  // hit testing and drawing follow this order
    Rect seek_hit, seek_track;
    Rect volume_track;  // all zero without a slider
    Rect card;
    std::optional<Rect> volume_hit;
    float scale = 1;
    float window_w = 0, window_h = 0;
    float shade_top = 0;
    float time_x = 0, time_y = 0;

    const ChromeRegion* find(uint8_t kind) const;
    // Just above the seek bar, the times and the buttons, in whole pixels.
    float controls_top() const;
};

// Half-open containment: x in [r.x, r.x + r.w), y likewise.
bool contains(const Rect& r, float x, float y);

namespace player_chrome {
ChromeLayout layout(const Ui& ui, const ui::ViewModel& view);
// The fraction of a track's width at x, clamped to 0..1 (widths below 1 count as 1).
float track_fraction(const Rect& track, float x);
}  // namespace player_chrome

PointerHit hit_test_player(const Ui& ui, float x, float y, const ChromeLayout& layout, ui::PlaybackState state);
void player_pointer_press(Ui& ui, float x, float y, core::input::Button button, int64_t now,
                          const ui::ViewModel& view, std::vector<ui::UiCommand>& out);
void move_chrome_focus(Ui& ui, bool backwards, const ui::ViewModel& view);
void activate_chrome_region(Ui& ui, uint8_t kind, const ui::ViewModel& view, const std::vector<ChromeRegion>& regions,
                            std::vector<ui::UiCommand>& out);

}  // namespace kwz::ui
