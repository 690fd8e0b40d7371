#pragma once
// The program's entry in the desktop's application menu: the desktop entry file and icons
// under the XDG data home, written only while the program runs as an AppImage.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kwz-update/src/integration/commands.h"
#include "kwz-update/src/integration/files.h"

namespace kwz::update {

struct MenuEntryState {
    enum class Kind : uint8_t {
        Absent,   // no entry file readable as UTF-8 text
        Current,  // ours, naming this AppImage
        Stale,    // ours, naming another path (recorded; empty without an AppImage line)
        Foreign,  // another program's entry of the same name
    };
    Kind kind = Kind::Absent;
    std::string recorded;
    friend bool operator==(const MenuEntryState&, const MenuEntryState&) = default;
};

enum class RefreshOutcome : uint8_t { NothingNeeded, Rewritten };

// data home/applications/<application id>.desktop
std::filesystem::path menu_entry_path(const std::filesystem::path& data_home);

std::string escape_backslashes(std::string_view text);
// The path as one argument of a desktop entry's Exec key, quoted and escaped when it holds
// a reserved character, with "%" doubled so that it never reads as a field code.
std::string desktop_exec_argument(std::string_view text);
std::string desktop_entry_text(const std::filesystem::path& appimage);

// The state an entry file's text gives for this AppImage (the text already read as UTF-8).
MenuEntryState entry_state_of_text(std::string_view text, const std::filesystem::path& appimage);
MenuEntryState menu_entry_state(const std::filesystem::path& data_home, const std::filesystem::path& appimage);

IntegrationResult add_menu_entry(const std::filesystem::path& data_home, const std::filesystem::path& appimage,
                                 CommandRunner& runner);
// Takes our desktop id out of the mimeapps.list in `mimeapps_folder` (when one is given)
// before anything else: a list that cannot be changed leaves the entry and icons in place.
IntegrationResult remove_menu_entry(const std::filesystem::path& data_home, CommandRunner& runner,
                                    const std::optional<std::filesystem::path>& mimeapps_folder = std::nullopt);
// Rewrites an entry of ours that names another path (the AppImage has moved).
std::expected<RefreshOutcome, IntegrationError> refresh_menu_entry(const std::filesystem::path& data_home,
                                                                   const std::filesystem::path& appimage,
                                                                   CommandRunner& runner);

}  // namespace kwz::update
