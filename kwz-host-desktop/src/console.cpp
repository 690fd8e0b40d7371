#include "kwz-host-desktop/src/console.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>

#include "kwz-core/src/process.h"
#include "kwz-host-desktop/src/services.h"

namespace kwz::host::console {
namespace {

using update::InstallOffer;
using update::ManualOffer;

// The downloaded update put where the next start finds it: the AppImage is already
// replaced, a portable copy swaps its program now, the installer is started now.
std::expected<void, update::UpdateError> put_in_place(const update::RestartPlan& plan) {
    if (const auto* swap = std::get_if<update::SwapExe>(&plan)) return update::swap_in(*swap);
    if (std::holds_alternative<update::RunInstaller>(plan)) return update::apply_update_and_restart(plan, {});
    return {};
}

// Ctrl+C, a closed terminal or a plain kill while an update downloads cancel it, so that
// its partial file goes, and end the desktop tool running for the menu entry with its whole
// group (it runs in a group of its own, which the terminal's signals do not reach); the
// program then ends by that signal all the same.
std::atomic<bool> cancelled_by_signal{false};
volatile std::sig_atomic_t cancelling_signal = 0;
constexpr int cancelling_signals[] = {SIGINT, SIGTERM, SIGHUP};

void cancel_on_signal(int signal) {
    cancelling_signal = signal;
    cancelled_by_signal.store(true);
    core::process::stop_all();
}

// The handlers for as long as it lives; the ones before come back after it. A signal the
// program was started to ignore (nohup, a background job) stays ignored.
class CancelOnSignals {
public:
    CancelOnSignals() {
        struct sigaction action {};
        action.sa_handler = cancel_on_signal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(cancelling_signals); ++i) {
            ::sigaction(cancelling_signals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN) ::sigaction(cancelling_signals[i], &action, nullptr);
        }
    }
    ~CancelOnSignals() {
        for (size_t i = 0; i < std::size(cancelling_signals); ++i) ::sigaction(cancelling_signals[i], &old_[i], nullptr);
    }
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;

private:
    struct sigaction old_[std::size(cancelling_signals)] {};
};

// Ends the program by the signal that cancelled its download, as that signal would have.
void end_by_cancelling_signal(std::ostream& out, std::ostream& err) {
    const int signal = cancelling_signal;
    if (signal == 0) return;
    out.flush();
    err.flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int install(const update::UpdaterConfig& config, const InstallOffer& offer, std::ostream& out, std::ostream& err) {
    out << update::format_version(offer.version) << " is available: downloading " << offer.entry.name << '\n'
        << std::flush;
    const CancelOnSignals handlers;
    const std::atomic<bool>& cancel = cancelled_by_signal;
    uint64_t last_printed = 0;
    auto plan = update::download_and_install(config, offer.entry, cancel, [&](uint64_t done, uint64_t total) {
        cli::print_progress(last_printed, done, total, out);
    });
    if (plan) {
        if (auto placed = put_in_place(*plan); !placed) plan = std::unexpected(placed.error());
    }
    if (!plan) {
        err << "sonderquay: the update was not installed: " << update::update_error_text(plan.error()) << '\n';
        return 1;
    }
    out << "installed and verified (" << update::restart_plan_text(*plan) << "); it runs from the next start\n";
    return 0;
}

int integration_action(services::DesktopServices& desktop, const std::string& action, std::ostream& out,
                       std::ostream& err) {
    out << update::install_kind_label(desktop.install.kind) << " installation\n" << std::flush;
    const uint8_t status = desktop.menu_entry_status();
    desktop.menu_status = status;
    if (action == "status") {
        constexpr std::string_view lines[] = {"not applicable here", "not in the app menu", "in the app menu"};
        constexpr int codes[] = {11, 10, 0};
        out << lines[status] << '\n';
        return codes[status];
    }
    if (status == services::menu_not_applicable) {
        err << "sonderquay: this installation has no app-menu entry to change\n";
        return 11;
    }
    const bool add = action == "add";
    if (auto changed = desktop.set_menu_entry(add); !changed) {
        err << "sonderquay: " << changed.error() << '\n';
        return 1;
    }
    out << (add ? "added to the app menu\n" : "removed from the app menu\n");
    return 0;
}

}  // namespace

int run_update_now(const CliOptions& options, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
    const std::string address = services::manifest_address(options.update_manifest);
    std::vector<std::string> restart_args;
    std::ranges::copy_if(args, std::back_inserter(restart_args), [](const std::string& a) { return a != "--update-now"; });
    const update::UpdaterConfig config = services::updater_config(address, std::move(restart_args));
    // What killed updates left, as a window's start removes it: no later update may keep it.
    update::clean_update_leftovers(config.install_kind);
    out << "sonderquay " << version_text << " (" << update::install_kind_label(config.install_kind.kind)
        << "), manifest " << address << '\n'
        << std::flush;
    const auto outcome = update::check_for_update(config);
    std::error_code ec;
    int code = 1;
    if (!outcome) {
        err << "sonderquay: could not check for updates: " << update::update_error_text(outcome.error()) << '\n';
    } else if (const auto* up = std::get_if<update::UpToDate>(&*outcome)) {
        out << "up to date (latest is " << update::format_version(up->version) << ")\n";
        code = 10;
    } else if (const auto* manual = std::get_if<ManualOffer>(&std::get<update::UpdateOffer>(*outcome))) {
        out << update::format_version(manual->version) << " is available. " << manual->message
            << (manual->link ? " " + *manual->link : "") << '\n';
        code = 11;
    } else {
        code = install(config, std::get<InstallOffer>(std::get<update::UpdateOffer>(*outcome)), out, err);
    }
    std::filesystem::remove(config.download_dir, ec);  // only when nothing was left in it
    end_by_cancelling_signal(out, err);
    return code;
}

int run_integration(const CliOptions& options, const std::string& action, std::ostream& out, std::ostream& err) {
    int code = 0;
    {
        const CancelOnSignals handlers;
        services::DesktopServices desktop(
            services::updater_config(services::manifest_address(options.update_manifest), {}),
            services::ServicesSystem::of_this_system(false));
        code = integration_action(desktop, action, out, err);
        for (const std::string& note : desktop.take_notes()) err << "sonderquay: " << note << '\n';
    }
    end_by_cancelling_signal(out, err);
    return code;
}

}  // namespace kwz::host::console