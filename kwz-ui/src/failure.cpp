/*
 * Chooses the sentence that tells the user why the open item failed or plays without picture or
 * sound, and draws the failure and sound lines as toast cards. The choosers read only the playback
 * state, the notes and the page in view; the draw functions pass the chosen text to
 * draw_toast_card. A failure goes before both notes, and the sound note waits until playback has
 * settled.
 */
#include "kwz-ui/src/failure.h"

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {

// The result may refer to text held by the view model, so use it before the model changes.
std::string_view failure_text(const ViewModel& view) {
    if (view.error) return *view.error;
    return "Sonderquay couldn't play this file, and the player didn't say why. Try opening it again, or pick another "
           "file.";
}

namespace {

bool settled(const ViewModel& view) {
    return view.state == PlaybackState::Paused || view.state == PlaybackState::Playing ||
           view.state == PlaybackState::Ended;
}

}  // namespace

bool shows_picture_note_card(const ViewModel& view) { return settled(view) && view.has_video && view.picture_note; }

std::optional<std::string_view> shown_sound_note(const ViewModel& view) {
    if (!settled(view) || !view.sound_note) return std::nullopt;
    return *view.sound_note;
}

// The condition groups as (library_open || home): only the player view goes by has_video.
bool keeps_picture_note(const Ui& ui, const ViewModel& view) {
    return ui.library_open || ui.home ? now_playing_shown(ui) : view.has_video;
}

std::optional<std::string_view> shown_failure(const Ui& ui, const ViewModel& view) {
    // A failure shows on every page; a missing picture only where the picture would be.
    // A missing sound on every page and over the picture.
    if (view.state == PlaybackState::Failed) return failure_text(view);
    if (view.state == PlaybackState::Idle) return std::nullopt;
    const bool library = ui.library_open || ui.home;
    // Now playing shows the picture note even before playback settles, the player view only on its
    // card. Elsewhere the picture note is passed over and the sound note gets its turn.
    if (view.picture_note && (library ? now_playing_shown(ui) : shows_picture_note_card(view))) return *view.picture_note;
    return shown_sound_note(view);
}

std::optional<float> draw_failure_line(Ui& ui, Canvas& canvas, const ViewModel& view, float base_y) {
    // Any state but Failed falls through to the sound note, so one call serves both lines.
    if (view.state != PlaybackState::Failed) return draw_sound_note_line(ui, canvas, view, base_y);
    const ToastLook look{1, color(Slot::Danger), icon::Error};
    return draw_toast_card(ui, canvas, base_y, ui.scale, float(ui.width), failure_text(view), look);
}

std::optional<float> draw_sound_note_line(Ui& ui, Canvas& canvas, const ViewModel& view, float base_y) {
    const auto note = shown_sound_note(view);
    if (!note) return std::nullopt;
    const ToastLook look{1, color(Slot::Violet400), icon::Muted};
    return draw_toast_card(ui, canvas, base_y, ui.scale, float(ui.width), *note, look);
}

}  // namespace kwz::ui
