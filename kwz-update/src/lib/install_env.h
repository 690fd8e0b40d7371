#pragma once
// How the running copy of the program was installed, which decides how it may update.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kwz::update {

enum class HostOs : uint8_t { Linux = 0, Windows = 1, MacOs = 2, Other = 3 };

// The system this build runs on.
inline constexpr HostOs build_os = HostOs::Linux;

struct InstallEnv {
    std::filesystem::path exe;                      // empty when the system cannot tell
    std::optional<std::filesystem::path> appimage;  // from APPIMAGE when set and not empty
    std::optional<std::filesystem::path> appdir;    // from APPDIR, resolved, when set and not empty
    bool flatpak = false;
    HostOs os = build_os;
};

// Reads the environment and the file system afresh on every call; never fails.
InstallEnv probe_environment();

struct InstallKind {
    enum class Kind : uint8_t {
        AppImage = 0,  // path: the AppImage
        Flatpak = 1,
        SystemPackage = 2,
        WindowsInstaller = 3,
        Portable = 4,  // path: the executable
        MacApp = 5,
        Other = 6,
    };
    Kind kind = Kind::Other;
    std::filesystem::path path;
    friend bool operator==(const InstallKind&, const InstallKind&) = default;
};

using PathExists = std::function<bool(const std::filesystem::path&)>;

// A regular file with the ELF magic and the AppImage type-2 mark "AI\x02" at offset 8.
bool is_appimage_file(const std::filesystem::path& path);

// A copy is an AppImage only when it runs from the image's mount (the executable lies under
// APPDIR) and `is_appimage` confirms the AppImage path: every child of another AppImage
// inherits its APPIMAGE and APPDIR, and must not overwrite that program or claim its entry.
InstallKind detect_install_kind(const InstallEnv& env, const PathExists& path_exists,
                                const PathExists& is_appimage = is_appimage_file);

// The text the console prints for the kind ("AppImage", "system package", ...).
std::string_view install_kind_label(InstallKind::Kind kind);
// The manifest's `files` key for the kind; empty for kinds without a download.
std::string_view install_kind_files_key(InstallKind::Kind kind);

}  // namespace kwz::update
