#pragma once
// The audio panel: a modal card editing the five audio settings (crossfade and its length,
// automatic level, its target and what it levels by). It changes nothing itself: every
// change goes out as a command and the panel draws the view's copy of the settings.
#include <cstdint>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/view.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// a + b within lo..hi.
int32_t clamp_add_i32(int32_t a, int32_t b, int32_t lo, int32_t hi);

namespace audio_panel {

inline constexpr uint8_t closed = 2, open = 0, from_settings = 1, none = 255;

// Control kinds, which are also the focus positions 0 to 5; Back is never focused.
enum Kind : uint8_t { CrossfadeSwitch = 0, LengthSlider, LevelSwitch, TargetSlider, LevelBy, Done, Back };

struct Control {
    Rect hit;
    uint8_t kind = 0;
    Rect control;
    bool shown = true;  // its row lies in the body's visible band
};

// Canvas pixels; the row tops are moved by the body's scroll.
struct Layout {
    Rect panel;
    float cl = 0, iw = 0;
    Rect close;
    float r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0;
    std::vector<Control> controls;  // those of the rows that show
    float scroll = 0, max_scroll = 0;
    float body_top = 0, body_bottom = 0;

    bool shows(float top, float height) const;
};

Layout layout(Ui& ui);
// The kind of the last control whose hit rectangle holds the point; none (255) else.
uint8_t control_at(const std::vector<Control>& controls, float x, float y);
// The seconds (kind 1) or LUFS (kind 3) a pointer x means on that slider's track.
int32_t slider_value(uint8_t kind, const std::vector<Control>& controls, float x);
// What Space, Enter or a click does to a control.
void activate(Ui& ui, uint8_t kind, const ui::ViewModel& view, std::vector<ui::UiCommand>& out);
// One event while the panel is open.
std::vector<ui::UiCommand> handle_event(Ui& ui, const UiEvent& event, const ui::ViewModel& view, int64_t now);
void close(Ui& ui);

}  // namespace audio_panel

void draw_audio_panel(Ui& ui, Canvas& canvas, const ui::ViewModel& view);

}  // namespace kwz::ui
