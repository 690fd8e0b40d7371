#pragma once
// What the services dialogs read of the host's desktop services, rebuilt once per frame,
// and the numbers that name the dialogs, their buttons and their switch rows.
#include <cstdint>
#include <optional>
#include <string>

#include "kwz-host-desktop/src/services.h"

namespace kwz::app {

using host::services::DefaultPlayerNote;
using host::services::UpdateView;

struct ServicesSnapshot {
    std::string version;
    std::string offered_version;  // the version last offered: available or ready to restart
    std::optional<DefaultPlayerNote> note;
    UpdateView update;
    bool has_services = false;
    bool can_update = false;  // this installation offers update checks
    bool offers_allowed = false;
    uint8_t menu_status = host::services::menu_not_applicable;
    friend bool operator==(const ServicesSnapshot&, const ServicesSnapshot&) = default;
};

// The open services dialog (`App::services_dialog`).
namespace dialog {
inline constexpr uint8_t none = 255;
inline constexpr uint8_t default_player_page = 0, default_player_offer = 1, update = 2, menu_offer = 3,
                         settings = 4, theme = 5, clear_history = 7;
}  // namespace dialog

// The action of a dialog's button row.
enum class SettingsAction : uint8_t {
    CheckForUpdates = 0,
    UpdateNow,
    CancelDownload,
    RestartNow,
    Close,
    SkipVersion,
    AddToMenu,
    NoThanks,
    ClearHistory,
    AudioSettings,
    Theme,
    DefaultPlayerPage,
    ToggleMenuEntry,
    CheckFromSettings,
    VizOrder,
    VizCycleTime,
    SetAsDefault,
    CheckAll,
    PreviewTheme,
    ApplyTheme,
    ResetTheme,
};

// The kind of a dialog's switch row.
enum class SettingsToggle : uint8_t { AutoCheck = 0, MenuEntry, Tooltips, VizCycle, PauseHistory, FileKind };

// The per-run flags of the offers; they only go from false to true, but for the pending check.
struct OfferFlags {
    bool auto_check_pending = false;
    bool auto_checked = false;
    bool menu_offer_considered = false;
    bool player_offer_considered = false;
};

// Seconds since 1970 by the system clock; 0 before 1970.
int64_t system_unix_seconds();

// "Sonderquay now opens 3 kinds of files": n, a space, then the singular word when n is 1.
std::string count_label(size_t n, std::string_view singular, std::string_view plural);

}  // namespace kwz::app
