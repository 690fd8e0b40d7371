#pragma once
// Downloading, proving and putting a new version in place, and starting it afterwards.
#include <atomic>
#include <cstdint>
#include <span>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "kwz-update/src/fetch/fetcher.h"
#include "kwz-update/src/lib/check.h"

namespace kwz::update {

// Start this program file anew: the AppImage, already replaced.
struct RestartExe {
    std::filesystem::path exe;
    friend bool operator==(const RestartExe&, const RestartExe&) = default;
};
// Run the downloaded installer.
struct RunInstaller {
    std::filesystem::path path;
    friend bool operator==(const RunInstaller&, const RunInstaller&) = default;
};
// Put `new_exe` in the place of the running executable `current`, then start it.
struct SwapExe {
    std::filesystem::path new_exe;
    std::filesystem::path current;
    friend bool operator==(const SwapExe&, const SwapExe&) = default;
};

using RestartPlan = std::variant<RestartExe, RunInstaller, SwapExe>;

// "Restart { exe: \"/a\" }" and the like, paths quoted with \\, \", \t, \r and \n escaped.
std::string restart_plan_text(const RestartPlan& plan);

// The installer's switches, in this order, whatever the program was started with.
inline constexpr std::string_view installer_switches[] = {"/SP-", "/SILENT", "/CLOSEAPPLICATIONS",
                                                         "/RESTARTAPPLICATIONS"};

// Downloads the entry for this copy's install kind, proves it and prepares it; blocks for
// the whole download. Nothing of the running program changes on failure.
std::expected<RestartPlan, UpdateError> download_and_install(const UpdaterConfig& config, const FileEntry& entry,
                                                             const std::atomic<bool>& cancel,
                                                             const DownloadProgress& progress);

// Downloads to `destination` and proves size, SHA-256 and signature; on failure nothing
// remains at `destination`.
std::expected<void, UpdateError> download_verified(Fetcher& fetcher, const ReleaseKey& key, const FileEntry& entry,
                                                   const std::filesystem::path& destination,
                                                   const std::atomic<bool>& cancel, const DownloadProgress& progress);

// The largest program a portable release's zip may hold.
inline constexpr uint64_t program_size_limit = 536'870'912;

// The program file out of a portable release's zip, written to `destination`.
std::expected<void, UpdateError> extract_program_from_zip(const std::filesystem::path& zip,
                                                          const std::filesystem::path& destination,
                                                          uint64_t limit = program_size_limit);

// The swap of a portable copy without starting anything: `current` becomes ".old", `new_exe`
// takes its name; a failed second rename puts the old file back.
std::expected<void, UpdateError> swap_in(const SwapExe& plan);

// Carries the plan out and starts the new version (or the installer) without waiting for it.
std::expected<void, UpdateError> apply_update_and_restart(const RestartPlan& plan,
                                                          const std::vector<std::string>& args);

// Removes what an update left behind when its process ended: an AppImage's partial downloads
// of processes that no longer run, a portable copy's ".old" and ".new" programs. Failures are
// ignored.
void clean_update_leftovers(const InstallKind& kind);

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// An Io error whose text says "denied" becomes NoPermission naming the executable's folder.
UpdateError no_permission_if_denied(UpdateError error, const std::filesystem::path& exe);

// Starts `program` with the arguments and this process's environment less `drop`; the new
// process is not waited for.
std::expected<void, std::error_code> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::span<const std::string_view> drop = {});

}  // namespace kwz::update
