// The playlist-name prompt: a card over the dimmed library with its title, the name being
// typed in a glowing entry box with a blinking caret, and Create (or Rename) and Cancel. The
// card and buttons sit where the input's hit test looks for them.
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/widgets.h"

namespace kwz::ui {

void draw_name_prompt(Painter& p) {
    if (!p.ui.playlist_prompt) return;
    const PlaylistPrompt& prompt = *p.ui.playlist_prompt;
    const float s = p.s;
    const lib_input::PromptRects r = lib_input::prompt_rects(p.ui);
    const Rect& P = r.card;
    draw_modal_card(p.canvas, P, float(p.ui.width), float(p.ui.height), s);
    p.text(face_bold, 20 * s, P.x + 28 * s, P.y + 44 * s, prompt.rename ? "Rename playlist" : "Name your playlist",
           color(Slot::TextStrong), 1, -0.2f * s);

    const Rect F{P.x + 28 * s, P.y + 70 * s, 404 * s, 44 * s};
    p.canvas.draw_shadow(F, 12 * s, 0, 12 * s, color(Slot::Cyan500), 0.3f);
    p.canvas.fill_round_rect(F, 12 * s, Paint::solid(color(Slot::Ink900)), 1);
    p.canvas.stroke_round_rect(F, 12 * s, 2 * s, color(Slot::FocusRing), 1);
    const float cy = F.y + F.h / 2, x = F.x + 16 * s;
    float end = x;
    if (prompt.text.empty()) {
        p.text(face_regular, 15 * s, x, cy, "Playlist name", color(Slot::TextDim));
    } else {
        const std::string shown = p.elide(face_regular, 15 * s, prompt.text, F.w - 32 * s);
        p.text(face_regular, 15 * s, x, cy, shown, color(Slot::TextStrong));
        end = x + p.measure(face_regular, 15 * s, shown) + s;
    }
    if (caret_shown(p.ui.now)) p.canvas.fill_rect({end, cy - 10 * s, 1.5f * s, 20 * s}, Paint::solid(color(Slot::Cyan500)), 1);

    // Hover only: the prompt's buttons never show the pressed shrink.
    draw_round_button(p, {prompt.rename ? "Rename" : "Create", r.confirm, true, 16, 0},
                      p.ui.hover.kind == lib_input::hit::prompt_confirm, false);
    draw_round_button(p, {"Cancel", r.cancel, false, 15, 1}, p.ui.hover.kind == lib_input::hit::prompt_cancel, false);
}

}  // namespace kwz::ui
