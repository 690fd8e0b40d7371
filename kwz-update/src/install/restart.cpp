// Carrying out a restart plan once the program's window has closed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "kwz-update/src/install/install.h"

extern char** environ;

namespace kwz::update {
namespace fs = std::filesystem;
namespace {

// Compares whole names: dropping "OWD" removes "OWD=/tmp" but keeps "OWDX=1". An entry without "="
// is taken as a name in full, since substr accepts npos as its length.
bool dropped(const char* entry, std::span<const std::string_view> drop) {
    const std::string_view text(entry);
    const std::string_view name = text.substr(0, text.find('='));
    return std::ranges::find(drop, name) != drop.end();
}

std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string io_text(const std::error_code& ec) { return ec.message(); }

// Has to be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// Both arrays only borrow their pointers, from `name`, `args` and the environment, so these must
// stay unchanged until posix_spawn returns. Both need the closing null pointer. The path is used
// as given, without a search of PATH.
std::expected<void, std::error_code> start_program(const fs::path& program, const std::vector<std::string>& args,
                                                   std::span<const std::string_view> drop) {
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        if (!dropped(*entry, drop)) envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno.
    if (const int err = posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), envp.data()); err != 0) {
        return std::unexpected(std::error_code(err, std::generic_category()));
    }
    // Not waited for by anyone: a reaper keeps it from lingering as a zombie meanwhile.
    std::thread([pid] {
        int status = 0;
        // The loop repeats only when a signal interrupts the wait. The thread holds its own copy
        // of the pid because it outlives this call.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// Between the two renames no file bears the name `current`. An ".old" from an earlier update is
// removed first, and after success ".old" holds the previous program, which
// apply_update_and_restart needs if the new one does not start.
std::expected<void, UpdateError> swap_in(const SwapExe& plan) {
    const fs::path old = path_with_suffix(plan.current, ".old");
    ::unlink(old.c_str());
    if (::rename(plan.current.c_str(), old.c_str()) != 0) return std::unexpected(UpdateError::from_io(last_error()));
    if (::rename(plan.new_exe.c_str(), plan.current.c_str()) != 0) {
        // Saved before the rename back, which may set errno itself; the caller should learn why
        // the second rename failed.
        const std::error_code ec = last_error();
        ::rename(old.c_str(), plan.current.c_str());
        return std::unexpected(UpdateError::from_io(ec));
    }
    return {};
}

std::expected<void, UpdateError> apply_update_and_restart(const RestartPlan& plan,
                                                          const std::vector<std::string>& args) {
    if (const auto* restart = std::get_if<RestartExe>(&plan)) {
        // The AppImage runtime sets these for the image now running. The new image must not
        // inherit paths that belong to the old one.
        constexpr std::string_view appimage_variables[] = {"APPDIR", "ARGV0", "OWD", "APPIMAGE"};
        if (auto started = start_program(restart->exe, args, appimage_variables); !started) {
            return std::unexpected(
                UpdateError::io("cannot start " + restart->exe.string() + ": " + io_text(started.error())));
        }
        return {};
    }
    if (const auto* installer = std::get_if<RunInstaller>(&plan)) {
        // `args` is not used for the installer, which gets only its fixed switches.
        const std::vector<std::string> switches(std::begin(installer_switches), std::end(installer_switches));
        if (auto started = start_program(installer->path, switches); !started) {
            return std::unexpected(UpdateError::io("cannot start the installer: " + io_text(started.error())));
        }
        return {};
    }
    const auto& swap = std::get<SwapExe>(plan);
    if (auto swapped = swap_in(swap); !swapped) return swapped;
    // If the new program cannot be started, it is deleted and ".old" gets its name back, so the
    // previous version remains in place. This covers a failed start only, not a program that
    // starts and then exits.
    if (auto started = start_program(swap.current, args); !started) {
        const fs::path old = path_with_suffix(swap.current, ".old");
        ::unlink(swap.current.c_str());
        ::rename(old.c_str(), swap.current.c_str());
        return std::unexpected(UpdateError::io("cannot start the new version: " + io_text(started.error())));
    }
    return {};
}

std::string restart_plan_text(const RestartPlan& plan) {
    if (const auto* restart = std::get_if<RestartExe>(&plan)) return "Restart { exe: " + quoted(restart->exe) + " }";
    if (const auto* installer = std::get_if<RunInstaller>(&plan)) {
        return "RunInstaller { path: " + quoted(installer->path) + " }";
    }
    // Only SwapExe is left here, so std::get cannot throw for a plan that holds a value.
    const auto& swap = std::get<SwapExe>(plan);
    return "SwapExe { new: " + quoted(swap.new_exe) + ", current: " + quoted(swap.current) + " }";
}

}  // namespace kwz::update
