#pragma once
// The player view's parts: the picture layer and its letterbox rule, the control bar and
// the subtitles, each drawn by Ui::draw_player in its frame order.
#include "kwz-ui/src/view.h"
#include "kwz-core/src/picture.h"
#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// Where a picture of iw x ih is shown in a W x H window: fitted, centred, whole pixels.
Rect picture_rect(float W, float H, uint32_t iw, uint32_t ih);

// Repaints the whole picture layer: the picture on the page colour, or the night glow.
void draw_backdrop(Canvas& layer, const ui::ViewModel& view, const core::RgbaImage* picture);
// The night glow falling from just above the top centre, in the palette's colours.
RadialGradient night_glow();
void draw_night_glow(Canvas& layer);

// The frame around the window while a file is dragged over it.
void draw_drop_frame(Canvas& canvas, float W, float H, float scale);

// The control bar's top and bottom shades, drawn before anything else over the picture so
// that they dim none of it; then the bar itself.
void draw_chrome_shades(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout);
void draw_control_bar(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout);

void draw_subtitles(Ui& ui, Canvas& canvas, const ui::ViewModel& view, const ChromeLayout& layout);
// The top of the subtitles resting at the bottom (the plain block, styled blocks aligned to
// the bottom without a position); none when none show.
std::optional<float> bottom_subtitles_top(Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout);
// The status toast's base in the player view: above the bottom subtitles when they would
// reach up to it, so that a message such as "Subtitles: English" never covers the line.
float toast_base(Ui& ui, const ui::ViewModel& view, const ChromeLayout& layout);

namespace subtitle {
// Where styled blocks go on one frame: the picture's rectangle and the stacking offsets.
struct Placement {
    Rect picture;
    float above_controls = 0;  // where bottom blocks rest while the controls show
    float scale = 1;
    bool chrome_shown = false;  // the controls' visibility is above 0.05
    float top_offset = 0, bottom_offset = 0;
};
// The anchor (x by the alignment's column, top y) of a styled block `total` pixels high;
// moves the stacking offset of top and bottom blocks.
std::pair<float, float> block_anchor(const subs::CueStyle& style, Placement& place, float total);
// Plain text size in canvas pixels for a window height and scale.
float plain_size(float H, float scale);
// Lines of the plain path: paragraphs at line feeds, greedy fill at Unicode white space.
std::vector<std::string> plain_lines(FontSet& fonts, std::string_view text, float size, float limit);
// Where subtitles at the bottom rest while the controls show: 40 px below the shade's top,
// raised clear of the controls where those sit higher (the narrow layout's times row).
float above_controls(const ChromeLayout& layout);
// The bottom of the plain block.
float plain_bottom(float H, float scale, float above_controls, float chrome_visibility);
// A styled run's drawing size.
float run_size(int32_t size_milli, float ph, float scale);
}  // namespace subtitle

}  // namespace kwz::ui
