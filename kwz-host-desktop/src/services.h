#pragma once
// The host's bridge to the updater and the desktop's integration: the update status the
// application shows, the app-menu entry, the default-player setup and the restart into an
// installed update.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-update/src/defaults/windows.h"
#include "kwz-update/src/integration/commands.h"
#include "kwz-update/src/lib/service.h"

namespace kwz::host::services {

inline constexpr std::string_view built_in_manifest = "https://updates.sonderquay.org/sonderquay/latest/sonderquay-latest.json";

// "--update-manifest" as typed (even empty), else a non-empty KWZ_UPDATE_MANIFEST_URL that
// is valid UTF-8, else the built-in address. Not checked here: the fetcher refuses what it
// cannot fetch.
std::string manifest_address(const std::optional<std::string>& option);

// Whether the system can read the path's metadata, following links.
bool path_exists(const std::filesystem::path& path);

// The updater's configuration for this process. A Windows copy's downloads go to a fresh
// private folder (0700) under the temporary folder, never to a fixed name others could plant;
// an AppImage downloads beside itself. A version or built-in key that does not load is a
// broken build and stops the program.
update::UpdaterConfig updater_config(std::string address, std::vector<std::string> args);

// The update status as the application shows it.
struct UpdateView {
    enum class Code : uint8_t {
        Idle = 0,
        Checking,
        UpToDate,
        Elsewhere,       // text: the notice
        Available,       // text: the version; advice (and extra) when this copy cannot install it
        Downloading,     // done, total
        Installing,
        ReadyToRestart,  // text: the installed version
        Failed,          // text: the sentence
    };
    Code code = Code::Idle;
    std::string text{};
    std::optional<std::string> advice{};
    std::optional<std::string> extra{};
    uint64_t done = 0, total = 0;
    friend bool operator==(const UpdateView&, const UpdateView&) = default;
};

UpdateView view_of_phase(const update::UpdatePhase& phase);

// What the app-menu entry means for this installation.
struct IntegrationTarget {
    enum class Kind : uint8_t { None, AppImage, Portable };
    Kind kind = Kind::None;
    std::filesystem::path path;       // the AppImage, or the portable executable
    std::filesystem::path data_home;  // AppImage only
};

struct DefaultPlayerNote {
    std::string text;
    bool sets_default_directly = false;
    friend bool operator==(const DefaultPlayerNote&, const DefaultPlayerNote&) = default;
};

// The outcome of a default-player registration: the system's own page was opened (a note
// to show), or the program is the default for `kinds` kinds of file.
struct DefaultPlayerDone {
    std::optional<std::string> note;
    size_t kinds = 0;
};

// The menu status byte: 0 not applicable, 1 absent, 2 present.
inline constexpr uint8_t menu_not_applicable = 0, menu_absent = 1, menu_present = 2;

// What the services reach of the system; tests hand in fakes. Only Windows has a registry
// and its helper programs: elsewhere they are absent and say so.
struct ServicesSystem {
    std::shared_ptr<update::CommandRunner> commands;
    std::shared_ptr<update::Registry> registry;
    std::shared_ptr<update::ProgramRunner> programs;
    std::function<void()> notify_associations_changed;

    // The window runs the cache tools on a thread of its own (`background`), so that it never
    // waits for one; the console actions wait for them, each within its time limit.
    static ServicesSystem of_this_system(bool background);
};

class DesktopServices {
public:
    // Builds the updater and refreshes an existing integration so that it names this copy.
    DesktopServices(update::UpdaterConfig config, ServicesSystem system);
    // The window's services.
    DesktopServices(std::string address, std::vector<std::string> args);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    UpdateView update_status() const;
    uint8_t menu_entry_status() const;
    std::optional<DefaultPlayerNote> default_player_note() const;
    std::expected<void, std::string> set_menu_entry(bool add);
    std::expected<DefaultPlayerDone, std::string> set_default_player(std::span<const std::string> kind_keys);
    std::expected<void, std::string> request_restart();
    // What the desktop's tools had to report since the last call, each a lower-case text.
    std::vector<std::string> take_notes() { return system_.commands->take_notes(); }

    update::InstallKind install;
    std::string version;
    std::optional<std::string> notice;
    IntegrationTarget target;
    update::Updater updater;
    std::shared_ptr<bool> restart = std::make_shared<bool>(false);
    std::optional<int64_t> menu_status_at;  // host clock, microseconds
    uint8_t menu_status = menu_not_applicable;
    bool elsewhere_check = false;

private:
    void refresh_integration();
    std::expected<void, std::string> set_portable_entry(bool add);
    update::WindowsSystem windows() const;

    ServicesSystem system_;
};

}  // namespace kwz::host::services
