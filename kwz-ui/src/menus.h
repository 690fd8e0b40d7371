#pragma once
// The player's menus, built from the view model at the moment one opens: the context menu,
// the playlist popup, the speed and audio-and-subtitles button menus and their submenus.
// Every key hint comes from the shortcut table.
#include <cstdint>
#include <vector>

#include "kwz-ui/src/view.h"
#include "kwz-ui/src/menu.h"

namespace kwz::ui {

std::vector<MenuItem> player_menu(const ui::ViewModel& view);
std::vector<MenuItem> playlist_menu(const ui::ViewModel& view);
std::vector<MenuItem> speed_menu(const ui::ViewModel& view);
std::vector<MenuItem> audio_track_menu(const ui::ViewModel& view);
std::vector<MenuItem> subtitle_menu(const ui::ViewModel& view);
std::vector<MenuItem> chapter_menu(const ui::ViewModel& view);
std::vector<MenuItem> audio_settings_menu(const ui::ViewModel& view);
std::vector<MenuItem> audio_and_subtitles_menu(const ui::ViewModel& view);

namespace menu {
// One entry of the Crossfade-length and Target-level submenus, ticked at the current value.
void push_seconds_item(std::vector<MenuItem>& list, uint8_t seconds, uint8_t current);
void push_level_item(std::vector<MenuItem>& list, int8_t lufs, int8_t current);
}  // namespace menu

}  // namespace kwz::ui
