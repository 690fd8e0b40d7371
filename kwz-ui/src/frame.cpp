// The whole-window frame of the library view and the home screen, until the library pages
// exist: the night glow, an empty side rail, a hint to open something, the drop frame and
// the status toast.
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {

void Ui::update_backdrop(Canvas& layer, const app::ViewModel&) { draw_night_glow(layer); }

void Ui::draw_frame(Canvas& canvas, const app::ViewModel& view) {
    const float W = float(width), H = float(height), s = scale;
    const float rail = (W < 860 * s ? 76 : 236) * s;
    canvas.fill_rect({0, 0, rail, H}, Paint::solid(color(Slot::Ink850).times(0.9f)), 1);
    if (view.state == app::PlaybackState::Idle) {
        const float cx = rail + (W - rail) / 2;
        const std::string_view heading = "Nothing is playing";
        const std::string_view hint = "Press O to open a file, or drop one on the window.";
        const float hw = fonts.measure(face_bold, heading, 22 * s, 0), tw = fonts.measure(face_regular, hint, 14 * s, 0);
        fonts.draw_text(canvas, face_bold, 22 * s, cx - hw / 2, H / 2 - 10 * s, heading, color(Slot::TextStrong), 1, 0);
        fonts.draw_text(canvas, face_regular, 14 * s, cx - tw / 2, H / 2 + 22 * s, hint, color(Slot::TextMuted), 1, 0);
    }
    if (file_hover) draw_drop_frame(canvas, W, H, s);
    draw_status_toast(*this, canvas, H - (W < 600 * s ? 152 : 96) * s - 52 * s, s, W);
}

}  // namespace kwz::ui
