/*
 * Connects the updater and the desktop integration to the application. Construction takes the kind
 * of installation from the updater's configuration, derives the notice and the integration target
 * from it, and then refreshes an integration that already exists. Later calls branch on that kind
 * or target: queries turn updater phases and menu entry states into small values, while changes go
 * through the ServicesSystem handed in and report failure as text. A restart is only flagged here,
 * in a bool shared by pointer.
 */
#include "kwz-host-desktop/src/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/file_kinds.h"
#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/integration/icons.h"
#include "kwz-update/src/integration/menu_entry.h"
#include "kwz-update/src/integration/mimeapps.h"
#include "kwz-update/src/integration/xdg_folders.h"
#include "kwz-update/src/verify/release_key.h"

namespace kwz::host::services {
namespace fs = std::filesystem;
namespace {

using K = update::InstallKind::Kind;

constexpr std::string_view flatpak_notice = "Sonderquay from Flatpak is updated through Flatpak or your software store.";
constexpr std::string_view windows_note =
    "Windows does not let a program take over the defaults by itself. Sonderquay registers itself and opens "
    "Windows\u2019 Default apps page; choose Sonderquay there for the kinds of files you want.";
constexpr std::string_view windows_done =
    "Sonderquay is registered, and Windows\u2019 Default apps page is open. Choose Sonderquay for the kinds of "
    "files you ticked (Windows keeps the final say). You can close this.";

[[noreturn]] void broken_build(const std::string& what) {
    std::fprintf(stderr, "sonderquay: broken build: %s\n", what.c_str());
    std::abort();
}

fs::path private_download_folder() {
    std::error_code ec;
    // mkdtemp replaces the six X characters in this buffer, so on success the pattern itself has
    // become the folder's path. On failure the empty path tells the destructor that there is no
    // folder to remove.
    std::string pattern = (fs::temp_directory_path(ec) / "sonderquay-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// The Windows helpers do not exist on this system.
class AbsentPrograms final : public update::ProgramRunner {
public:
    std::expected<update::ProgramExit, std::error_code> run(const update::ProgramCall&) override {
        // Nothing is started: the shared Windows steps receive an ordinary error they can pass on.
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    }
};

std::string desktop_id() { return std::string(update::application_id) + ".desktop"; }

bool is_windows(K kind) { return kind == K::WindowsInstaller || kind == K::Portable; }

IntegrationTarget target_of(const update::InstallKind& install) {
    if (install.kind == K::AppImage) {
        // An AppImage without a data home falls through to the empty target, so its menu status is
        // "not applicable" and set_menu_entry refuses. An installed Windows copy gets the empty
        // target as well.
        if (auto home = update::data_home()) return {IntegrationTarget::Kind::AppImage, install.path, *home};
    }
    if (install.kind == K::Portable) return {IntegrationTarget::Kind::Portable, install.path, {}};
    return {};
}

std::string registry_text(const update::RegistryError& error) { return error.text; }

}  // namespace

std::string manifest_address(const std::optional<std::string>& option) {
    if (option) return *option;
    const char* variable = std::getenv("KWZ_UPDATE_MANIFEST_URL");
    // The lossy conversion alters invalid UTF-8, so the text equals the variable only when it was
    // valid to begin with. An unset, empty or invalid variable falls through to the built-in
    // address.
    if (variable && *variable && core::utf8_lossy(std::string_view(variable)) == variable) return variable;
    return std::string(built_in_manifest);
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    // A failure of any sort counts as absent, including a link whose target is gone or a folder
    // that may not be searched.
    return ::stat(path.c_str(), &info) == 0;
}

update::UpdaterConfig updater_config(std::string address, std::vector<std::string> args) {
    update::UpdaterConfig config;
    config.install_kind = update::detect_install_kind(update::probe_environment(), path_exists);
    const std::string user_agent = update::build_user_agent(version_text);
    config.manifest_url = std::move(address);
    // The version and the key are needed before an updater can exist, so a failure in either ends
    // the process instead of returning an error.
    auto version = update::parse_version(version_text);
    if (!version) broken_build("the version text does not parse");
    config.current_version = *version;
    auto key = update::load_release_key(update::builtin_release_key());
    if (!key) broken_build("the release key does not load: " + update::verify_error_text(key.error()));
    config.release_key = std::make_shared<const update::ReleaseKey>(std::move(*key));
    config.restart_args = std::move(args);
    config.fetcher = update::build_http_agent(user_agent);
    // Only a Windows copy downloads through the folder: nothing else leaves an empty one behind.
    if (is_windows(config.install_kind.kind)) config.download_dir = private_download_folder();
    return config;
}

UpdateView view_of_phase(const update::UpdatePhase& phase) {
    using C = UpdateView::Code;
    namespace p = update::phase;
    // One overload for each phase: std::visit does not compile when an alternative has none that
    // accepts it, so a new phase has to be mapped here.
    struct {
        UpdateView operator()(const p::Idle&) { return {}; }
        UpdateView operator()(const p::Checking&) { return {C::Checking}; }
        UpdateView operator()(const p::UpToDate&) { return {C::UpToDate}; }
        UpdateView operator()(const p::Available& a) {
            // A manual offer fills advice with its message and extra with its link. An install
            // offer leaves both empty, which is how the application can tell that this copy can
            // install the version itself.
            if (const auto* manual = std::get_if<update::ManualOffer>(&a.offer)) {
                return {C::Available, update::format_version(manual->version), manual->message, manual->link};
            }
            return {C::Available, update::format_version(std::get<update::InstallOffer>(a.offer).version)};
        }
        // The three empty braces stand for text, advice and extra, so that the byte counts land in
        // done and total. Reordering the members of UpdateView would break these positional lists.
        UpdateView operator()(const p::Downloading& d) { return {C::Downloading, {}, {}, {}, d.done, d.total}; }
        UpdateView operator()(const p::Installing&) { return {C::Installing}; }
        UpdateView operator()(const p::Installed& i) { return {C::ReadyToRestart, update::format_version(i.version)}; }
        UpdateView operator()(const p::Failed& f) { return {C::Failed, f.text}; }
    } map;
    return std::visit(map, phase);
}

ServicesSystem ServicesSystem::of_this_system(bool background) {
    std::shared_ptr<update::CommandRunner> commands;
    if (background) commands = std::make_shared<update::BackgroundCommands>();
    else commands = std::make_shared<update::SystemCommands>();
    return {std::move(commands), std::make_shared<update::MemoryRegistry>(), std::make_shared<AbsentPrograms>(), [] {}};
}

// Members are initialised in the order the class declares them, not the order written here.
// install must be copied before config is moved into updater, and notice and target read install,
// so it has to stay declared ahead of them. The refresh waits for the body because it uses
// system_, which is set last.
DesktopServices::DesktopServices(update::UpdaterConfig config, ServicesSystem system)
    : install(config.install_kind),
      version(version_text),
      notice(install.kind == K::Flatpak ? std::optional<std::string>(flatpak_notice) : std::nullopt),
      target(target_of(install)),
      updater(std::move(config)),
      system_(std::move(system)) {
    refresh_integration();
}

DesktopServices::DesktopServices(std::string address, std::vector<std::string> args)
    : DesktopServices(updater_config(std::move(address), std::move(args)), ServicesSystem::of_this_system(true)) {}

DesktopServices::~DesktopServices() {
    // The private download folder goes when nothing was left in it.
    std::error_code ec;
    // remove deletes a folder only when it is empty; with a file still inside, it fails into ec
    // and the folder stays.
    if (!updater.config().download_dir.empty()) fs::remove(updater.config().download_dir, ec);
}

update::WindowsSystem DesktopServices::windows() const {
    return {*system_.registry, *system_.programs, system_.notify_associations_changed};
}

void DesktopServices::refresh_integration() {
    if (target.kind == IntegrationTarget::Kind::AppImage) {
        (void)update::refresh_menu_entry(target.data_home, target.path, *system_.commands);
    } else if (target.kind == IntegrationTarget::Kind::Portable) {
        // Absent means the user never registered this copy or has undone it, so starting the
        // program must not register it. In any other state the registration is written again with
        // the current path.
        if (update::file_types_registered(*system_.registry, target.path).kind ==
            update::RegistrationState::Kind::Absent) {
            return;
        }
        (void)update::register_file_types(*system_.registry, target.path);
        // Only a shortcut that is still there is rewritten; one the user deleted does not come
        // back.
        if (auto shortcut = update::start_menu_shortcut_path(); shortcut && path_exists(*shortcut)) {
            (void)update::make_start_menu_shortcut(*system_.programs, *shortcut, target.path);
        }
        system_.notify_associations_changed();
    }
}

UpdateView DesktopServices::update_status() const {
    // The flag wins over whatever phase the updater is in, and stays in force until it is cleared
    // from outside.
    if (elsewhere_check) return {UpdateView::Code::Elsewhere, notice.value_or("")};
    return view_of_phase(updater.snapshot());
}

uint8_t DesktopServices::menu_entry_status() const {
    using S = update::MenuEntryState::Kind;
    switch (target.kind) {
    case IntegrationTarget::Kind::None: return menu_not_applicable;
    case IntegrationTarget::Kind::AppImage:
        switch (update::menu_entry_state(target.data_home, target.path).kind) {
        case S::Absent: return menu_absent;
        case S::Current:
        // A stale entry still counts as present, since it can be refreshed or removed. A foreign
        // one is reported as not applicable, so it is not offered for change.
        case S::Stale: return menu_present;
        case S::Foreign: return menu_not_applicable;
        }
        return menu_not_applicable;
    case IntegrationTarget::Kind::Portable: {
        const auto shortcut = update::start_menu_shortcut_path();
        const bool registered = update::file_types_registered(*system_.registry, target.path).kind !=
                                update::RegistrationState::Kind::Absent;
        // Either half is enough: with the shortcut deleted but the file types still registered the
        // answer is present, which keeps removal on offer for what is left.
        return (shortcut && path_exists(*shortcut)) || registered ? menu_present : menu_absent;
    }
    }
    return menu_not_applicable;
}

std::optional<DefaultPlayerNote> DesktopServices::default_player_note() const {
    switch (install.kind) {
    case K::AppImage: {
        // The stored status is used only while menu_status_at is set; otherwise the entry is
        // looked up now. set_menu_entry clears the time, so a change is not answered with the old
        // status.
        const uint8_t status = menu_status_at ? menu_status : menu_entry_status();
        // The empty text still carries the flag that the default is set directly, unlike nullopt,
        // which means there is no note at all.
        if (status == menu_present) return DefaultPlayerNote{"", true};
        return DefaultPlayerNote{"Sonderquay is added to the app menu first, so the system can find it.", true};
    }
    case K::WindowsInstaller:
    case K::Portable: return DefaultPlayerNote{std::string(windows_note), false};
    case K::MacApp: return DefaultPlayerNote{"macOS may ask you to confirm the change.", true};
    case K::Flatpak:
    case K::SystemPackage:
    case K::Other: break;
    }
    return std::nullopt;
}

std::expected<void, std::string> DesktopServices::set_portable_entry(bool add) {
    auto& registry = *system_.registry;
    const auto shortcut = update::start_menu_shortcut_path();
    // Starts out as success. If no shortcut path is known, the registration alone decides the
    // result.
    std::expected<void, std::string> done;
    if (add) {
        if (auto registered = update::register_file_types(registry, target.path); !registered) {
            done = std::unexpected(registry_text(registered.error()));
        } else if (shortcut) {
            done = update::make_start_menu_shortcut(*system_.programs, *shortcut, target.path);
        }
        // Undoes the registration when the shortcut could not be made, and clears what a failed
        // registration may have written, so a failed add does not leave half an integration. The
        // first error is the one returned.
        if (!done) (void)update::unregister_file_types(registry);
    } else if (auto gone = update::unregister_file_types(registry); !gone) {
        done = std::unexpected(registry_text(gone.error()));
    } else if (shortcut) {
        std::error_code ec;
        // remove returns false with no error for a shortcut that is already gone, so only a real
        // failure is reported. By then the file types are already unregistered and stay so.
        if (!fs::remove(*shortcut, ec) && ec && ec != std::errc::no_such_file_or_directory) {
            done = std::unexpected(io_error_text(ec));
        }
    }
    // Sent after failures too, because the registry may have been changed and changed back by
    // then.
    system_.notify_associations_changed();
    return done;
}

std::expected<void, std::string> DesktopServices::set_menu_entry(bool add) {
    // Cleared before the attempt, whatever its result: even a failed change may have altered the
    // entry.
    menu_status_at.reset();
    switch (target.kind) {
    case IntegrationTarget::Kind::None: return std::unexpected("this installation has no menu entry to change");
    case IntegrationTarget::Kind::Portable: return set_portable_entry(add);
    case IntegrationTarget::Kind::AppImage: break;
    }
    // Defaults naming an entry that is gone would leave those files without an application.
    auto done = add ? update::add_menu_entry(target.data_home, target.path, *system_.commands)
                    : update::remove_menu_entry(target.data_home, *system_.commands, update::mimeapps_list_path(false));
    // The integration's own text: a refusal's sentence, or the system's error naming the file.
    if (!done) return std::unexpected(done.error().text);
    return {};
}

std::expected<DefaultPlayerDone, std::string> DesktopServices::set_default_player(
    std::span<const std::string> kind_keys) {
    // These views point into the caller's strings, which must stay alive during the call.
    const std::vector<std::string_view> keys(kind_keys.begin(), kind_keys.end());
    const auto kinds = demux::file_kinds_for_keys(keys);
    if (kinds.empty()) return std::unexpected("no kind of file was chosen");
    if (is_windows(install.kind)) {
        // The running program is asked for rather than target.path, because an installed Windows
        // copy has no target.
        const fs::path exe = update::probe_environment().exe;
        if (exe.empty()) return std::unexpected("cannot find the running program");
        // Registration precedes opening the page, as Windows lists only registered programs there.
        // If the page then fails to open, the registration remains.
        if (auto registered = update::register_file_types(*system_.registry, exe); !registered) {
            return std::unexpected(registry_text(registered.error()));
        }
        system_.notify_associations_changed();
        if (auto opened = update::open_default_apps_settings(*system_.programs); !opened) {
            return std::unexpected(opened.error());
        }
        return DefaultPlayerDone{std::string(windows_done), kinds.size()};
    }
    if (install.kind == K::MacApp) return std::unexpected("this is not macOS");
    // The defaults name the desktop entry by its id, so an AppImage needs that entry in place
    // first. If a later step fails, the entry added here stays.
    if (target.kind == IntegrationTarget::Kind::AppImage && menu_entry_status() != menu_present) {
        if (auto added = set_menu_entry(true); !added) return std::unexpected(added.error());
    }
    std::vector<std::string> types;
    // One kind can bring several MIME types. Two kinds with three types each write six types
    // below, while the result reports kinds.size(), which is 2.
    for (const demux::FileKind* kind : kinds) types.insert(types.end(), kind->mime_types.begin(), kind->mime_types.end());
    const bool flatpak = update::probe_environment().flatpak;
    // The same flag picks the list's path and the function that writes it, so the two must change
    // together.
    const auto folder = update::mimeapps_list_path(flatpak);
    if (!folder) return std::unexpected("cannot find the configuration folder");
    auto written = flatpak ? update::write_mimeapps_list_direct(*folder, desktop_id(), types)
                           : update::write_mimeapps_list(*folder, desktop_id(), types);
    if (!written) return std::unexpected(written.error().text);
    // No note means the default is already set and the user has nothing more to choose, unlike the
    // Windows result above.
    return DefaultPlayerDone{std::nullopt, kinds.size()};
}

std::expected<void, std::string> DesktopServices::request_restart() {
    // Checked against a fresh snapshot, so the flag is raised only once an installation has
    // finished. This call does not restart anything itself.
    if (!std::holds_alternative<update::phase::Installed>(updater.snapshot())) {
        return std::unexpected("there is no installed update to start");
    }
    *restart = true;
    return {};
}

}  // namespace kwz::host::services
