// The buttons of the services dialogs that need no desktop services (closing, the audio
// panel, the theme page and its preview, the visualizer's order and cycle time, clearing
// the history), every switch row, and dismissing a dialog. Changed settings are saved at once.
#include <array>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/services.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-ui/src/audio_panel.h"

namespace kwz::app {
namespace {

// The visualizer's cycle times in turn; any other stored value moves to 120 s.
uint16_t next_cycle_time(uint16_t seconds) {
    static constexpr std::array<uint16_t, 6> steps = {15, 30, 60, 120, 300, 600};
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == seconds) return steps[(i + 1) % steps.size()];
    return 120;
}

}  // namespace

void App::save_app_settings(host::DesktopHost& host) {
    write_record(host, "settings/app", settings.to_text());
}

void App::run_plain_action(host::DesktopHost& host, SettingsAction action, int64_t now) {
    using A = SettingsAction;
    switch (action) {
    case A::Close: close_services_dialog(host); break;
    case A::AudioSettings:
        services_dialog = ServicesDialog::None;
        focus_action = action;
        ui.open_audio_panel();
        if (ui.audio_panel != ui::audio_panel::closed) {
            ui.audio_panel = ui::audio_panel::from_settings;
            ui.keyboard_mode = true;
        }
        break;
    case A::Theme:
        focus_action = action;
        panel_message.reset();
        open_theme_page();
        break;
    case A::VizOrder:
        settings.viz_random = !settings.viz_random;
        save_app_settings(host);
        break;
    case A::VizCycleTime:
        settings.viz_secs = next_cycle_time(settings.viz_secs);
        save_app_settings(host);
        break;
    case A::ClearHistory:
        library.clear_history();
        save_history(host);
        close_services_dialog(host);
        ui.set_status("History cleared", now);
        break;
    case A::PreviewTheme: start_theme_preview(host); break;
    case A::ApplyTheme: return apply_theme(host, now);
    case A::ResetTheme: return reset_theme(host, now);
    default:
        // The actions of the desktop services run where those services are.
        return;
    }
    build_view(now);
}

void App::toggle_settings_row(host::DesktopHost& host, uint8_t index, int64_t now) {
    if (index >= toggle_rows.size()) return;
    panel_message.reset();
    const auto [kind, argument] = toggle_rows[index];
    switch (kind) {
    case SettingsToggle::AutoCheck: settings.auto_check = !settings.auto_check; break;
    case SettingsToggle::MenuEntry: toggle_menu_entry(host, now); break;
    case SettingsToggle::Tooltips: settings.tooltips = !settings.tooltips; break;
    case SettingsToggle::VizCycle:
        settings.viz_cycle = !settings.viz_cycle;
        viz_changed_at = now;  // the change interval starts again
        break;
    case SettingsToggle::HistoryPaused: settings.history_paused = !settings.history_paused; break;
    case SettingsToggle::FileKind:
        if (argument < kind_ticks.size()) kind_ticks[argument] = !kind_ticks[argument];
        break;
    }
    // The menu entry saves its own outcome; the file-kind ticks live until the dialog acts.
    if (kind != SettingsToggle::MenuEntry && kind != SettingsToggle::FileKind) save_app_settings(host);
    build_view(now);
}

void App::dismiss_services_dialog(host::DesktopHost& host, int64_t now) {
    if (!panel_message) {
        if (services_dialog == ServicesDialog::AppMenuOffer) {
            settings.integration = OfferState::Never;
            save_app_settings(host);
        } else if (services_dialog == ServicesDialog::DefaultPlayerOffer) {
            settings.default_player = OfferState::Never;
            save_app_settings(host);
        }
    }
    close_services_dialog(host);
    build_view(now);
}

}  // namespace kwz::app
