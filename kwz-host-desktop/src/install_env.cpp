/*
 * Gathers signs of how the running program was installed from its executable link, two environment
 * variables and a marker file.
 */
#include "kwz-host-desktop/src/install_env.h"

#include <cstdlib>
#include <system_error>

namespace kwz::host {
namespace {

std::optional<std::string_view> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

InstallEnv probe_environment() {
    InstallEnv env;
    std::error_code ec;
    env.exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) env.exe.clear();
    if (auto appimage = non_empty_env("APPIMAGE")) env.appimage = std::filesystem::path(*appimage);
    // Either sign is enough; with ec passed, a failed lookup of the file counts as absent instead
    // of throwing.
    env.flatpak = non_empty_env("FLATPAK_ID") || std::filesystem::exists("/.flatpak-info", ec);
    return env;
}

}  // namespace kwz::host
