#pragma once
// The XDG folders that hold the menu entry, its icons and mimeapps.list.
#include <filesystem>
#include <optional>

namespace kwz::update {

// XDG_DATA_HOME when absolute, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> data_home();
// XDG_CONFIG_HOME when absolute, else $HOME/.config; none without either.
std::optional<std::filesystem::path> config_home();
// The folder of the mimeapps.list to edit: inside Flatpak the host's configuration folder
// (HOST_XDG_CONFIG_HOME when absolute, else $HOME/.config), otherwise config_home().
std::optional<std::filesystem::path> mimeapps_list_path(bool in_flatpak);

}  // namespace kwz::update
