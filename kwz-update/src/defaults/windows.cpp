// The Windows registry layout, the shortcut script and the Default apps page.
#include "kwz-update/src/defaults/windows.h"

#include <array>
#include <cstdlib>

#include "kwz-core/src/text.h"
#include "kwz-update/src/integration/icons.h"

namespace kwz::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view applications_key = "Software\\Classes\\Applications\\sonderquay.exe";
constexpr std::string_view capabilities_key = "Software\\Sonderquay\\Capabilities";
// The parent of capabilities_key, so deleting this tree removes the capabilities as well.
constexpr std::string_view own_key = "Software\\Sonderquay";
constexpr std::string_view registered_apps_key = "Software\\RegisteredApplications";

// Registering and unregistering both walk this list. An extension dropped from it would keep the
// OpenWithProgids value that an earlier registration wrote.
constexpr std::array<std::string_view, 17> extensions = {".mp4", ".m4v", ".mkv", ".webm", ".mka", ".mp3",
                                                         ".flac", ".ogg", ".oga", ".opus", ".wav", ".m4a",
                                                         ".m4b", ".aac", ".m3u", ".m3u8", ".pls"};

// The paths arrive through environment variables rather than in the script text, so quotes or
// spaces in them need no escaping.
constexpr std::string_view shortcut_script =
    "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:SQ_LNK);$s.TargetPath=$env:SQ_EXE;"
    "$s.WorkingDirectory=Split-Path $env:SQ_EXE;$s.IconLocation=$env:SQ_EXE+',0';$s.Description='Sonderquay';"
    "$s.Save()";

std::string cat(std::string_view a, std::string_view b) {
    std::string out(a);
    out.append(b);
    return out;
}

std::string prog_id_key() { return cat("Software\\Classes\\", windows_prog_id()); }

std::string open_with_key(std::string_view extension) {
    return cat(cat("Software\\Classes\\", extension), "\\OpenWithProgids");
}

// Gives an empty text when there is nothing but white space. For "  a b\n" the first kept index is
// 2 and the last 4, so 4 - 2 + 1 = 3 characters remain.
std::string trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

}  // namespace

std::string windows_prog_id() { return cat(application_id, ".Media"); }


std::span<const std::string_view> registered_extensions() { return extensions; }

// Both parts are quoted so that a path with spaces stays one argument; Windows puts the opened
// file in place of %1. file_types_registered compares this exact text, so changing its form makes
// existing registrations read as stale.
std::string open_command(const fs::path& exe) {
    std::string command = "\"";
    command.append(core::utf8_lossy(exe.string())).append("\" \"%1\"");
    return command;
}

// Collects all rows first, 11 fixed ones and three for each of the 17 extensions, 62 in all, then
// writes them in order. The first failure ends it and leaves the earlier rows in place; running it
// again simply overwrites them.
std::expected<void, RegistryError> register_file_types(Registry& registry, const fs::path& exe) {
    const std::string command = open_command(exe);
    const std::string icon = core::utf8_lossy(exe.string()) + ",0";
    const std::string prog_id = windows_prog_id();
    const std::string prog_key = prog_id_key();
    const std::string app_key(applications_key);
    const std::string caps(capabilities_key);
    struct Row {
        std::string key, name, data;
    };
    std::vector<Row> rows = {
        {app_key, "FriendlyAppName", "Sonderquay"},
        {app_key + "\\shell\\open\\command", "", command},
        {app_key + "\\DefaultIcon", "", icon},
        {prog_key, "", "Media file (Sonderquay)"},
        {prog_key + "\\DefaultIcon", "", icon},
        {prog_key + "\\shell\\open\\command", "", command},
        {prog_key + "\\shell\\enqueue", "MUIVerb", "Add to Sonderquay queue"},
        {prog_key + "\\shell\\enqueue\\command", "", command},
        {caps, "ApplicationName", "Sonderquay"},
        {caps, "ApplicationDescription", "Plays video and music, with a library, a queue and a visualizer."},
        {std::string(registered_apps_key), "Sonderquay", caps},
    };
    for (std::string_view extension : extensions) {
        rows.push_back({caps + "\\FileAssociations", std::string(extension), prog_id});
        // OpenWithProgids names its handlers by value name, so the data stays empty.
        rows.push_back({open_with_key(extension), prog_id, ""});
        rows.push_back({app_key + "\\SupportedTypes", std::string(extension), ""});
    }
    for (const Row& row : rows) {
        if (auto set = registry.set_value(row.key, row.name, row.data); !set) return set;
    }
    return {};
}

// Judges by a single value, the open command below the applications key. If the program has moved,
// the recorded command no longer matches and is handed back with the Stale state.
RegistrationState file_types_registered(const Registry& registry, const fs::path& exe) {
    auto found = registry.get_value(cat(applications_key, "\\shell\\open\\command"), "");
    if (!found) return {};
    if (*found == open_command(exe)) return {RegistrationState::Kind::Current, {}};
    return {RegistrationState::Kind::Stale, std::move(*found)};
}

// The OpenWithProgids and RegisteredApplications keys are shared with other programs, so only our
// own value is removed from them; whole trees go only where the key is ours. Missing entries count
// as deleted, so a run that stopped at an error can be repeated.
std::expected<void, RegistryError> unregister_file_types(Registry& registry) {
    const std::string prog_id = windows_prog_id();
    for (std::string_view extension : extensions) {
        if (auto gone = registry.delete_value(open_with_key(extension), prog_id); !gone) return gone;
    }
    if (auto gone = registry.delete_value(registered_apps_key, "Sonderquay"); !gone) return gone;
    for (const std::string& key : {std::string(own_key), prog_id_key(), std::string(applications_key)}) {
        if (auto gone = registry.delete_tree(key); !gone) return gone;
    }
    return {};
}

std::optional<fs::path> start_menu_shortcut_path() {
    const char* appdata = std::getenv("APPDATA");
    // An empty variable is treated like a missing one, as it would otherwise give a relative path.
    if (!appdata || !*appdata) return std::nullopt;
    return fs::path(appdata) / "Microsoft/Windows/Start Menu/Programs/Sonderquay.lnk";
}

std::expected<void, std::string> make_start_menu_shortcut(ProgramRunner& runner, const fs::path& shortcut,
                                                          const fs::path& exe) {
    std::error_code ec;
    fs::create_directories(shortcut.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    const ProgramCall call{"powershell",
                           {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                            "-Command", std::string(shortcut_script)},
                           {{"SQ_LNK", shortcut.string()}, {"SQ_EXE", exe.string()}}};
    // Two kinds of failure follow: no exit at all means PowerShell could not be run, while a
    // nonzero code means that the script failed.
    auto exit = runner.run(call);
    if (!exit) return std::unexpected("could not run PowerShell to make the shortcut: " + exit.error().message());
    // Exit code 0 alone is not enough; the shortcut must also be there. Passing ec keeps exists
    // from throwing.
    if (exit->code == 0 && fs::exists(shortcut, ec)) return {};
    const std::string detail = trim(core::utf8_lossy(exit->error_output));
    return std::unexpected("PowerShell could not create the Start menu shortcut (exit code: " +
                           std::to_string(exit->code) + ")" + (detail.empty() ? "" : ": " + detail));
}

std::expected<void, std::string> open_default_apps_settings(ProgramRunner& runner) {
    // start takes a first quoted argument as a window title, so an empty one stands before the
    // address. The name after registeredAppUser has to match the value that register_file_types
    // writes under RegisteredApplications.
    auto exit = runner.run({"cmd", {"/C", "start", "", "ms-settings:defaultapps?registeredAppUser=Sonderquay"}, {}});
    if (!exit) return std::unexpected(exit.error().message());
    if (exit->code != 0) return std::unexpected("Windows would not open its settings");
    return {};
}

}  // namespace kwz::update
