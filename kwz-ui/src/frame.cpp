// The whole-window frame of the library view and the home screen, until the library pages
// exist: the night glow, an empty side rail, an open button on the home screen or a short
// now-playing card, the drop frame and the status toast.
#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/shortcut_page.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

float rail_width(float W, float s) { return (W < 860 * s ? 76 : 236) * s; }

void centred(Ui& ui, Canvas& canvas, uint8_t face, float size, float cx, float baseline, std::string_view text,
             Slot slot) {
    const float w = ui.fonts.measure(face, text, size, 0);
    ui.fonts.draw_text(canvas, face, size, cx - w / 2, baseline, text, color(slot), 1, 0);
}

}  // namespace

void Ui::draw_frame(Canvas& canvas, const ui::ViewModel& view) {
    const float W = float(width), H = float(height), s = scale;
    if (library_open && library_page == visualizer_page) {
        draw_visualizer_page(canvas, view);
        draw_status_toast(*this, canvas, H - (W < 600 * s ? 152 : 96) * s - 52 * s, s, W);
        return;
    }
    // Centred on the window, as the open button of the idle chrome is.
    const float rail = rail_width(W, s), cx = W / 2;
    canvas.fill_rect({0, 0, rail, H}, Paint::solid(color(Slot::Ink850).times(0.9f)), 1);
    if (view.state == ui::PlaybackState::Idle) {
        centred(*this, canvas, face_bold, 22 * s, cx, H / 2 - 40 * s, "Nothing is playing", Slot::TextStrong);
        centred(*this, canvas, face_regular, 14 * s, cx, H / 2 - 10 * s,
                "Press O to open a file, or drop one on the window.", Slot::TextMuted);
        const Rect button = player_chrome::layout(*this, view).find(region::choose_file)->rect;
        const bool hot = chrome_hover.kind == PointerHit::Kind::Region;
        canvas.fill_round_rect(button, button.h / 2, shimmer_paint(), 1);
        if (hot) canvas.fill_round_rect(button, button.h / 2, Paint::solid(color(Slot::White)), 0.14f);
        centred(*this, canvas, face_medium, 15 * s, button.x + button.w / 2, button.y + button.h / 2 + 0.36f * 15 * s,
                "Open a file", Slot::White);
    } else {
        const std::string title = fonts.elide(face_bold, 22 * s, view.title, W - rail - 64 * s);
        centred(*this, canvas, face_bold, 22 * s, cx, H / 2 - 40 * s, title, Slot::TextStrong);
        if (!view.artist.empty()) centred(*this, canvas, face_regular, 15 * s, cx, H / 2 - 12 * s, view.artist, Slot::TextBody);
        std::string time = format_clock(view.position);
        if (view.duration) time += " / " + format_clock(*view.duration);
        centred(*this, canvas, face_mono, 13 * s, cx, H / 2 + 18 * s, time, Slot::Cyan500);
        centred(*this, canvas, face_regular, 13 * s, cx, H / 2 + 48 * s, "Press B for the player.", Slot::TextDim);
    }
    if (file_hover) draw_drop_frame(canvas, W, H, s);
    draw_status_toast(*this, canvas, H - (W < 600 * s ? 152 : 96) * s - 52 * s, s, W);
    draw_menus(canvas, *this);
    draw_shortcuts_page(canvas, *this, {view.can_edit_tags, view.can_quit});
}

}  // namespace kwz::ui
