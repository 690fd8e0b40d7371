/*
 * Works out the user's XDG folders from environment variables alone; nothing is created or looked
 * up on disk. A lookup takes an absolute value of the named variable first and falls back to a
 * folder under HOME, so an empty result means that neither gave one.
 */
#include "kwz-update/src/integration/xdg_folders.h"

#include <cstdlib>

namespace kwz::update {
namespace fs = std::filesystem;

namespace {

// The XDG rules ignore relative folders: they would depend on the working directory.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> under_home(const char* relative) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home) / relative;
}

std::optional<fs::path> variable_or_home(const char* name, const char* relative) {
    if (auto folder = absolute_variable(name)) return folder;
    return under_home(relative);
}

}  // namespace

std::optional<fs::path> data_home() { return variable_or_home("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> config_home() { return variable_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> mimeapps_list_path(bool in_flatpak) {
    // Inside Flatpak XDG_CONFIG_HOME names the sandbox's own folder, so the host's variable is
    // read instead.
    return in_flatpak ? variable_or_home("HOST_XDG_CONFIG_HOME", ".config") : config_home();
}

}  // namespace kwz::update
