/*
 * Finds out how the running copy was installed. probe_environment collects the facts from the
 * environment and the file system; detect_install_kind judges them and reaches the disk only
 * through the functions passed in, so it can be run with made-up facts for any system. Two tables
 * turn the resulting kind into a label and a manifest key.
 */
#include "kwz-update/src/lib/install_env.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kwz::update {
namespace fs = std::filesystem;
namespace {

std::optional<std::string_view> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string_view(value);
}

// True when `path` is `prefix` or lies below it, compared component by component.
bool lies_under(const fs::path& path, const fs::path& prefix) {
    auto it = path.begin();
    // Whole components are compared, so /usr/binary/x is not under /usr/bin. An empty `path` fails
    // for any non-empty prefix.
    for (const auto& part : prefix) {
        if (it == path.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// The AppImage runtime starts the program from the image mounted at APPDIR; the root is
// never such a mount.
bool runs_from_appdir(const InstallEnv& env) {
    return env.appdir && !env.appdir->relative_path().empty() && !env.exe.empty() && lies_under(env.exe, *env.appdir);
}

}  // namespace

InstallEnv probe_environment() {
    InstallEnv env;
    std::error_code ec;
    env.exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) env.exe.clear();
    if (auto appimage = non_empty_env("APPIMAGE")) env.appimage = fs::path(*appimage);
    if (auto appdir = non_empty_env("APPDIR")) {
        // /proc/self/exe gives a path with its links resolved, so APPDIR is resolved too;
        // otherwise lies_under could miss a match.
        fs::path resolved = fs::weakly_canonical(fs::path(*appdir), ec);
        if (ec) resolved = fs::path(*appdir);
        // A final slash would add an empty last component, which would match nothing in the
        // executable's path.
        env.appdir = resolved.has_filename() ? resolved : resolved.parent_path();  // without a final slash
    }
    env.flatpak = non_empty_env("FLATPAK_ID") || fs::exists("/.flatpak-info", ec);
    return env;
}

bool is_appimage_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[11] = {};
    if (!in.read(head, sizeof head)) return false;
    // The first literal is split because \x7fE would be read as one longer hex escape.
    return std::string_view(head, 4) == "\x7f" "ELF" && std::string_view(head + 8, 3) == std::string_view("AI\x02", 3);
}

InstallKind detect_install_kind(const InstallEnv& env, const PathExists& path_exists,
                                const PathExists& is_appimage) {
    using K = InstallKind::Kind;
    switch (env.os) {
    case HostOs::Linux:
        if (env.flatpak) return {K::Flatpak, {}};
        // The variables alone prove nothing; when one of these tests fails, the copy is judged by
        // its folder like any other.
        if (env.appimage && runs_from_appdir(env) && path_exists(*env.appimage) && is_appimage(*env.appimage)) {
            return {K::AppImage, *env.appimage};
        }
        if (lies_under(env.exe, "/usr/bin")) return {K::SystemPackage, {}};
        return {K::Other, {}};
    case HostOs::Windows:
        if (env.exe.has_parent_path() && path_exists(env.exe.parent_path() / "unins000.exe")) {
            return {K::WindowsInstaller, {}};
        }
        return {K::Portable, env.exe};
    case HostOs::MacOs: return {K::MacApp, {}};
    case HostOs::Other: return {K::Other, {}};
    }
    return {K::Other, {}};
}

std::string_view install_kind_label(InstallKind::Kind kind) {
    constexpr std::string_view labels[] = {"AppImage", "Flatpak", "system package", "Windows installer",
                                           "portable", "macOS app", "other"};
    // Indexed by the enumerator's number, so the order here and in the keys below must follow
    // InstallKind::Kind: 0 is AppImage, 6 is Other.
    return labels[static_cast<size_t>(kind)];
}

std::string_view install_kind_files_key(InstallKind::Kind kind) {
    // An empty key makes the update check skip the lookup and give manual instructions.
    constexpr std::string_view keys[] = {"linux-appimage", "", "", "windows-installer", "windows-portable",
                                         "macos-dmg", ""};
    return keys[static_cast<size_t>(kind)];
}

}  // namespace kwz::update
