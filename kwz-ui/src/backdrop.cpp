// The picture layer under the player view: the video picture letterboxed on the page
// colour, or the night glow when there is no picture.
#include <cmath>

#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {

// Scales by the smaller of the two side ratios, so the whole picture fits, and centres it on whole
// pixels. A 640 by 360 picture on a 1280 by 800 canvas has ratios 2 and 2.22, so it becomes 1280
// by 720 at x 0, y 40.
Rect picture_rect(float W, float H, uint32_t iw, uint32_t ih) {
    // A zero side would be a divisor below, so such a picture gets the whole canvas instead.
    if (iw == 0 || ih == 0) return {0, 0, W, H};
    const float sx = W / float(iw), sy = H / float(ih);
    const float s = std::isnan(sy) ? sx : std::min(sx, sy);
    const float dw = s * float(iw), dh = s * float(ih);
    return {std::floor((W - dw) / 2 + 0.5f), std::floor((H - dh) / 2 + 0.5f), std::floor(dw), std::floor(dh)};
}

RadialGradient night_glow() { return {gradient(Gradient::Night, 0, 0.45f, 1.0f), 120, 90, 50, -10}; }

void draw_night_glow(Canvas& layer) { layer.fill_radial_gradient(night_glow()); }

void draw_backdrop(Canvas& layer, const ui::ViewModel& view, const core::RgbaImage* picture) {
    // Idle shows the glow even when a picture is still passed in.
    if (!picture || picture->width == 0 || view.state == ui::PlaybackState::Idle) {
        draw_night_glow(layer);
        return;
    }
    const float W = float(layer.width()), H = float(layer.height());
    // The page colour goes down first, since the picture may leave bars uncovered.
    layer.fill_rect({0, 0, W, H}, Paint::solid(color(Slot::BgPage)), 1);
    if (picture->height == 0) return;
    const Rect rect = picture_rect(W, H, picture->width, picture->height);
    if (picture->holds_frame())
        layer.blit_frame(rect, picture->frame);
    else
        layer.blit_scaled(rect, picture->pixels, picture->width, picture->height);
}

}  // namespace kwz::ui
