#include "kwz-ui/src/failure.h"

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {

std::string_view failure_text(const ViewModel& view) {
    if (view.error) return *view.error;
    return "Sonderquay couldn't play this file, and the player didn't say why. Try opening it again, or pick another "
           "file.";
}

bool shows_picture_note_card(const ViewModel& view) {
    const bool settled = view.state == PlaybackState::Paused || view.state == PlaybackState::Playing ||
                         view.state == PlaybackState::Ended;
    return settled && view.has_video && view.picture_note;
}

bool keeps_picture_note(const Ui& ui, const ViewModel& view) {
    return ui.library_open || ui.home ? now_playing_shown(ui) : view.has_video;
}

std::optional<std::string_view> shown_failure(const Ui& ui, const ViewModel& view) {
    // A failure shows on every page; a missing picture only where the picture would be.
    if (view.state == PlaybackState::Failed) return failure_text(view);
    if (view.state == PlaybackState::Idle || !view.picture_note) return std::nullopt;
    const bool library = ui.library_open || ui.home;
    if (library ? now_playing_shown(ui) : shows_picture_note_card(view)) return *view.picture_note;
    return std::nullopt;
}

std::optional<float> draw_failure_line(Ui& ui, Canvas& canvas, const ViewModel& view, float base_y) {
    if (view.state != PlaybackState::Failed) return std::nullopt;
    const ToastLook look{1, color(Slot::Danger), icon::Error};
    return draw_toast_card(ui, canvas, base_y, ui.scale, float(ui.width), failure_text(view), look);
}

}  // namespace kwz::ui
