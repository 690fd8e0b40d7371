#pragma once
// The Windows integration: a Start-menu shortcut, the per-user file-type registration and
// the Default apps page. Written against interfaces so that every rule runs on any system.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kwz-update/src/defaults/registry.h"

namespace kwz::update {

// A helper program started with an argument vector, the environment plus `extra_env`,
// without a window, waited for.
struct ProgramCall {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;
    friend bool operator==(const ProgramCall&, const ProgramCall&) = default;
};

struct ProgramExit {
    int code = 0;
    std::string error_output;  // its standard error
};

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // The error when the program cannot be started.
    virtual std::expected<ProgramExit, std::error_code> run(const ProgramCall& call) = 0;
};

// What the Windows integration changes, and how it tells the shell that associations changed.
struct WindowsSystem {
    Registry& registry;
    ProgramRunner& runner;
    std::function<void()> notify_associations_changed;
};

// The registry's name for the program's media files: the application id + ".Media".
std::string windows_prog_id();
// The 17 registered extensions, with their dots, in registration order.
std::span<const std::string_view> registered_extensions();
// "\"<exe>\" \"%1\"".
std::string open_command(const std::filesystem::path& exe);

struct RegistrationState {
    enum class Kind : uint8_t { Absent, Current, Stale };
    Kind kind = Kind::Absent;
    std::string command;  // the command found, for Stale
    friend bool operator==(const RegistrationState&, const RegistrationState&) = default;
};

std::expected<void, RegistryError> register_file_types(Registry& registry, const std::filesystem::path& exe);
RegistrationState file_types_registered(const Registry& registry, const std::filesystem::path& exe);
// Leaves the extension keys and other programs' values in them.
std::expected<void, RegistryError> unregister_file_types(Registry& registry);

// APPDATA + "Microsoft/Windows/Start Menu/Programs/Sonderquay.lnk"; none without APPDATA.
std::optional<std::filesystem::path> start_menu_shortcut_path();
// Paths travel to PowerShell only through the environment, never inside the script.
std::expected<void, std::string> make_start_menu_shortcut(ProgramRunner& runner, const std::filesystem::path& shortcut,
                                                          const std::filesystem::path& exe);
std::expected<void, std::string> open_default_apps_settings(ProgramRunner& runner);

}  // namespace kwz::update
