#pragma once
// The one generic modal dialog: a card over a dimmed scrim with a title, wrapped paragraphs,
// an optional progress bar and text field, switch rows and buttons. The application decides
// what it says (the ServicesPanel of the view); this lays it out, draws it and turns input
// into commands. A card taller than the window keeps its header and scrolls its body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/view.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

using Dialog = ui::ServicesPanel;

namespace dialog {

inline constexpr size_t max_parts = 255;  // rows and buttons each

// Where everything lies, in canvas pixels; row, switch and button rectangles are already
// moved by the body's scroll.
struct Layout {
    Rect card;
    float cl = 0, iw = 0;
    float text_bottom = 0;  // logical units from the card's top
    float row_height = 0;   // logical units, after the shrink
    float full_height = 0;  // the card's height before it was clamped to the window
    float scroll = 0;       // pixels the body is moved up
    float max_scroll = 0;
    float body_top = 0, body_bottom = 0;  // the card's band the body shows in
    Rect close;
    std::optional<Rect> back;
    Rect progress, field;
    std::vector<Rect> rows, switches, buttons;

    // Wholly inside the body band: drawn and hit.
    bool shows(const Rect& r) const;
    // What the pointer can hover: the rows, the buttons, the Back button.
    std::vector<Rect> parts() const;
};

// Rows then buttons: (0, 0) .. (0, rows - 1), (1, 0) .. (1, buttons - 1).
std::vector<DialogTarget> focus_targets(size_t rows, size_t buttons);
// A row toggles, an enabled button in range acts, the Back button goes back.
void activate(const std::vector<ui::DialogButton>& buttons, DialogTarget target, std::vector<ui::UiCommand>& out);

// Lays the dialog out for the Ui's window and stores its wrapped paragraphs.
Layout layout(Ui& ui, const Dialog& dialog);
// Sets the default focus when the dialog's controls changed; true when they changed (another
// dialog stands there now).
bool sync_focus(Ui& ui, const Dialog& dialog);
// The focus synced and the dialog laid out, at every event and draw. The part under a resting
// pointer is found again when the parts moved (new lines, a resize, a scroll); another dialog
// hovers none of its parts until the pointer moves. Either way a tooltip showing waits for a
// new rest.
Layout settle(Ui& ui, const Dialog& dialog);
// One input event while the dialog shows; appends at most one command.
void handle_event(Ui& ui, std::vector<ui::UiCommand>& out, const UiEvent& event, int64_t now, const Dialog& dialog);
// The field's text as shown: the value's tail, at most 400 characters, that fits in `room`
// pixels at `size` (at least one character), and its width.
std::pair<std::string, float> field_tail(Ui& ui, std::string_view value, float size, float room);
// Forgets focus, hover, lines and scroll of a dialog that went away.
void reset(Ui& ui);

}  // namespace dialog

// The dialog of the view on top of the frame, or the reset of its state when there is none.
void draw_dialog(Ui& ui, Canvas& canvas, const ui::ViewModel& view);

}  // namespace kwz::ui
