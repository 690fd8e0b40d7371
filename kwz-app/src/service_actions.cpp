// The one entry for the services dialogs' buttons, and the buttons that drive the host's
// desktop services: update checks and installs, the app-menu entry, the default player,
// restart. Closing a dialog acknowledges a finished update check.
#include "kwz-app/src/lib.h"
#include "kwz-demux/src/file_kinds.h"

namespace kwz::app {
namespace {

using A = SettingsAction;
using C = UpdateView::Code;

// The actions listed here run even when the host has no services. An action missing from the list
// counts as needing them, and settings_action then drops it silently on such a host.
bool needs_services(A action) {
    switch (action) {
    case A::Close:
    case A::ClearHistory:
    case A::AudioSettings:
    case A::Theme:
    case A::VizOrder:
    case A::VizCycleTime:
    case A::PreviewTheme:
    case A::ApplyTheme:
    case A::ResetTheme: return false;
    default: return true;
    }
}

// The keys of the ticked rows of the file-kind table.
std::vector<std::string> ticked_keys(const std::vector<bool>& ticks) {
    std::vector<std::string> keys;
    // Tick i belongs to row i of FILE_KINDS, so both must keep the same order. The shorter length
    // bounds the loop, and rows without a tick count as not ticked.
    for (size_t i = 0; i < std::min(ticks.size(), demux::FILE_KINDS.size()); ++i) {
        if (ticks[i]) keys.emplace_back(demux::FILE_KINDS[i].key);
    }
    return keys;
}

}  // namespace

void App::close_services_dialog(host::DesktopHost& host) {
    // Runs while services_dialog still names the theme page; the next line forgets which dialog
    // was open.
    if (services_dialog == ServicesDialog::ThemePage) theme_ui::leave_theme_page(*this);
    services_dialog = ServicesDialog::None;
    panel_message.reset();
    const C code = services_snapshot.update.code;
    // Only a check that has ended is refreshed. Closing the dialog during a download or with a
    // restart pending leaves the updater alone.
    if (host.services && (code == C::UpToDate || code == C::Failed)) host.services->updater.refresh_snapshot();
}

// Runs the action behind a dialog row. An index past the current rows is ignored. For service
// actions the old message is cleared first, so one still there afterwards comes from this action,
// and the view is built last to show it along with any change of dialog.
void App::settings_action(host::DesktopHost& host, uint8_t index, int64_t now) {
    if (index >= row_actions.size()) return;
    const A action = row_actions[index];
    if (!needs_services(action)) return run_plain_action(host, action, now);
    if (!host.services) return;
    panel_message.reset();
    run_service_action(host, action, now);
    build_view(now);
}

void App::run_service_action(host::DesktopHost& host, A action, int64_t now) {
    auto& services = *host.services;
    switch (action) {
    case A::CheckForUpdates:
        // A check asked for by hand takes the place of the pending automatic one. The time is
        // saved when the check starts, whatever its result.
        offers.auto_check_pending = false;
        settings.last_check = unix_clock();
        start_update_check(services);
        save_app_settings(host);
        break;
    case A::UpdateNow: services.updater.start_install(); break;
    case A::CancelDownload: services.updater.cancel(); break;
    case A::RestartNow:
        if (auto asked = services.request_restart(); !asked) {
            panel_message = "Couldn't restart: " + asked.error() +
                            ". Close Sonderquay and open it again to start the new version.";
        }
        break;
    case A::SkipVersion:
        settings.skipped = services_snapshot.offered_version;
        save_app_settings(host);
        // Closing clears panel_message, so the outcome is told through the status line instead.
        // The other actions that close the dialog do the same.
        close_services_dialog(host);
        ui.set_status("Skipped. You can still update from the right-click menu.", now);
        break;
    case A::AddToMenu:
        // On failure the dialog stays open with the reason and the setting keeps its old value, so
        // the button can be pressed again.
        if (auto added = services.set_menu_entry(true); !added) {
            panel_message = "Couldn't add it: " + added.error() + ". You can try again from Settings.";
            break;
        }
        settings.integration = OfferState::Done;
        save_app_settings(host);
        close_services_dialog(host);
        ui.set_status("Added to the app menu", now);
        break;
    case A::NoThanks: {
        // Read before the dialog is closed, since closing resets services_dialog, and both the
        // setting to change and the status text depend on it.
        const bool player = services_dialog == ServicesDialog::DefaultPlayerPage ||
                            services_dialog == ServicesDialog::DefaultPlayerOffer;
        (player ? settings.default_player : settings.integration) = OfferState::Never;
        save_app_settings(host);
        close_services_dialog(host);
        ui.set_status(player ? "You can set it later in Settings." : "You can add it later in Settings.", now);
        break;
    }
    case A::DefaultPlayerPage:
        focus_action = action;
        // Each opening of the page starts from the default ticks; earlier choices are not kept.
        kind_ticks = default_kind_ticks();
        services_dialog = ServicesDialog::DefaultPlayerPage;
        break;
    case A::ToggleMenuEntry: toggle_menu_entry(host, now); break;
    case A::CheckFromSettings:
        focus_action = action;
        check_for_updates(host, now);
        // Must come after check_for_updates, which sets the flag to false. That call has already
        // built the view, but settings_action builds it again with the flag set.
        update_from_settings = true;
        break;
    case A::SetAsDefault: {
        const std::vector<std::string> keys = ticked_keys(kind_ticks);
        auto done = services.set_default_player(keys);
        if (!done) {
            panel_message = "Couldn't set it: " + done.error() +
                            ". You can set Sonderquay as the default yourself in your system's default-apps settings.";
            break;
        }
        settings.default_player = OfferState::Done;
        save_app_settings(host);
        // The choice is already saved as done. The dialog stays open only so the note can be read,
        // as closing it would clear the message.
        if (done->note) {
            panel_message = *done->note;
            break;
        }
        close_services_dialog(host);
        ui.set_status("Sonderquay now opens " +
                          count_label(std::max(keys.size(), done->kinds), "kind of file", "kinds of files"),
                      now);
        break;
    }
    case A::CheckAll: {
        // With even one row unticked, this ticks them all; only when every row is ticked does it
        // clear them. assign also sets the list to one tick per file kind, whatever its length
        // was.
        const bool all = std::ranges::all_of(kind_ticks, [](bool tick) { return tick; });
        kind_ticks.assign(demux::FILE_KINDS.size(), !all);
        break;
    }
    default: break;  // the actions without services are carried out beside the settings
    }
}

void App::check_for_updates(host::DesktopHost& host, int64_t now) {
    if (!host.services) return;
    panel_message.reset();
    update_from_settings = false;
    services_dialog = ServicesDialog::Update;
    // Asks the updater for its present state rather than using services_snapshot. If a check,
    // download or install is running, or a restart is due, the dialog just opens on it: no second
    // check starts and last_check stays as it was.
    const C code = host.services->update_status().code;
    if (code != C::Checking && code != C::Downloading && code != C::Installing && code != C::ReadyToRestart) {
        offers.auto_check_pending = false;
        settings.last_check = unix_clock();
        start_update_check(*host.services);
        save_app_settings(host);
    }
    build_view(now);
}

void App::toggle_menu_entry(host::DesktopHost& host, int64_t now) {
    if (!host.services) return;
    const uint8_t status = cached_menu_status(*host.services, now);
    if (status == host::services::menu_not_applicable) return;
    // Only an absent entry is added; any other status that gets this far means removal.
    const bool add = status == host::services::menu_absent;
    if (auto changed = host.services->set_menu_entry(add); !changed) {
        ui.set_status("Couldn't change the app menu (" + changed.error() +
                          "). Try again from Settings; if it keeps failing, your desktop may not allow apps to add "
                          "menu entries.",
                      now);
        return;
    }
    // Removing the entry records the same answer as declining the offer with NoThanks. A failed
    // change has returned above, so the setting follows only changes that succeeded.
    settings.integration = add ? OfferState::Done : OfferState::Never;
    save_app_settings(host);
    ui.set_status(add ? "Added to the app menu" : "Removed from the app menu", now);
}

}  // namespace kwz::app
