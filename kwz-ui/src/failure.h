#pragma once
// What went wrong with the open item, shown where the user is: the error card in the player
// view, the sentence on the Now playing page and a line that stays over the other library
// pages while the failure stands; the note over a picture that can't be shown while the
// sound plays on; and the line that stays over the picture and the pages while the picture
// plays without its sound.
#include <optional>
#include <string_view>

#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// The failed item's sentence, or a general one when the player gave none.
std::string_view failure_text(const ViewModel& view);

// Whether the player view puts the picture note on a card over the missing picture: only
// while nothing else claims the middle (the spinner waits there while opening or buffering).
bool shows_picture_note_card(const ViewModel& view);

// Whether the window keeps the picture note in view in its face and page: the player view
// (on its card once playback settles) and the Now playing page do.
bool keeps_picture_note(const Ui& ui, const ViewModel& view);

// The missing sound's note, once playback settles: while it opens or buffers the item may
// still fail.
std::optional<std::string_view> shown_sound_note(const ViewModel& view);

// The failure or note the window shows for the open item in its face and page now.
std::optional<std::string_view> shown_failure(const Ui& ui, const ViewModel& view);

// The failure's line, or the missing sound's, over the library pages other than Now playing,
// ending 36 s below base_y; gives its top, or none when there is nothing to show.
std::optional<float> draw_failure_line(Ui& ui, Canvas& canvas, const ViewModel& view, float base_y);
// The missing sound's line alone, over the player view.
std::optional<float> draw_sound_note_line(Ui& ui, Canvas& canvas, const ViewModel& view, float base_y);

}  // namespace kwz::ui
