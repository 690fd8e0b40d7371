#pragma once
// What the running process can tell about how it was installed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kwz::host {

// The program's reverse-domain identifier: it names the desktop entry, the media-controls
// bus name and the Flatpak application.
inline constexpr std::string_view app_id = "org.sonderquay.Sonderquay";

enum class HostOs : uint8_t { Linux = 0, Windows = 1, MacOs = 2, Other = 3 };

struct InstallEnv {
    std::filesystem::path exe;                       // empty when the system cannot tell
    std::optional<std::filesystem::path> appimage;   // from APPIMAGE when set and not empty
    bool flatpak = false;
    HostOs os = HostOs::Linux;
};

// Reads the environment and the file system afresh on every call; never fails.
InstallEnv probe_environment();

}  // namespace kwz::host
